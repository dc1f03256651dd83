#include "rules/six_decimal.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace {

// One field taken apart in a single pass over its bytes.
struct Field {
    const char *end;    // the comma that ends it, or the end of the text
    int is_number;      // it is a six-decimal field
    int negative;       // a "-" sign
    const char *digits; // the number's first digit
    const char *point;  // its ".": six digits follow
};

} // namespace

static int is_digit(char c) {
    return (unsigned)((unsigned char)c - '0') <= 9;
}

static int is_blank(char c) {
    return c == ' ' || c == '\t';
}

static const char *find_comma(const char *at, const char *end) {
    while (at < end && *at != ',')
        at++;
    return at;
}

// Six bytes in one word; the two high bytes are zero.
static uint64_t load_six(const char *at) {
    uint64_t word = 0;
    memcpy(&word, at, 6);
    return word;
}

static const uint64_t six_zeros = 0x303030303030; // "000000", in any byte order
static const uint64_t high_nibbles = 0xF0F0F0F0F0F0;

// The six digits after a point, tested in one word: a byte is a digit when
// its high nibble is 3, and still is after adding 6.
static int six_digits(const char *at) {
    uint64_t word = load_six(at);
    return ((word & high_nibbles) == six_zeros) &
           (((word + 0x060606060606) & high_nibbles) == six_zeros);
}

static void parse_field(const char *field, const char *end, Field *parsed) {
    const char *at = field;
    while (at < end && is_blank(*at))
        at++;
    parsed->negative = at < end && *at == '-';
    if (at < end && (*at == '-' || *at == '+'))
        at++;
    parsed->digits = at;
    while (at < end && is_digit(*at))
        at++;
    parsed->point = at;
    parsed->is_number = at > parsed->digits && end - at >= 7 && *at == '.' &&
                        six_digits(at + 1) && (end - at == 7 || at[7] == ',');
    parsed->end = parsed->is_number ? at + 7 : find_comma(at, end);
}

// The value as the C library's atof reads it: correctly rounded.
static int value_of(const Field *parsed, double *value) {
    const char *end = parsed->point + 7;
    double parsed_value = 0;
    std::from_chars_result read = std::from_chars(parsed->digits, end, parsed_value);
    if (read.ec != std::errc() || read.ptr != end)
        return 0;
    *value = parsed->negative ? -parsed_value : parsed_value;
    return 1;
}

int read_six_decimal(const char *field, size_t length, double *value) {
    Field parsed;
    parse_field(field, field + length, &parsed);
    return parsed.is_number && parsed.end == field + length && value_of(&parsed, value);
}

// The number in millionths from the field's digits: those before the point
// from the first nonzero one, then the six after it.
static int shorten_by_digits(const Field *parsed, char text[NUMBER_TEXT_SIZE]) {
    const char *integer = parsed->digits;
    while (integer < parsed->point && *integer == '0')
        integer++;
    size_t integer_digits = (size_t)(parsed->point - integer);
    if (integer_digits + 6 > MILLIONTHS_DIGITS)
        return 0;
    Millionths number;
    number.negative = parsed->negative;
    memcpy(number.digits, integer, integer_digits);
    memcpy(number.digits + integer_digits, parsed->point + 1, 6);
    number.count = (int)integer_digits + 6;
    if (integer_digits == 0) {
        int zeros = 0;
        while (zeros < 6 && number.digits[zeros] == '0')
            zeros++;
        memmove(number.digits, number.digits + zeros, (size_t)(6 - zeros));
        number.count -= zeros;
    }
    return format_millionths(&number, text);
}

const char *shorten_field(const char *field, const char *end, char text[NUMBER_TEXT_SIZE],
                          int *length) {
    Field parsed;
    parse_field(field, end, &parsed);
    *length = 0;
    if (!parsed.is_number)
        return parsed.end;
    *length = shorten_by_digits(&parsed, text);
    double value;
    if (*length == 0 && value_of(&parsed, &value))
        *length = (int)strlen(format_number(value, text));
    return parsed.end;
}

// The common shape, taken without a pass over a copy of its digits: an
// optional "-", one to nine integer digits, the point and six digits. Such a
// value has at most fifteen significant digits, so its digits decide its
// text but for the exact ties that the general path leaves to the double.

// How many of the six digits at `digits` run through the last nonzero one.
static int significant_of_six(const char *digits) {
    uint64_t nonzero = load_six(digits) ^ six_zeros; // a zero digit is a zero byte
    if (nonzero == 0)
        return 0;
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return (63 - __builtin_clzll(nonzero)) / 8 + 1; // the last digit is the high byte
#else
    int count = 6;
    while (digits[count - 1] == '0')
        count--;
    return count;
#endif
}

static int all_zeros(const char *digits, int count) {
    for (int i = 0; i < count; i++)
        if (digits[i] != '0')
            return 0;
    return 1;
}

static char *put_text(char *to, const char *text, size_t length) {
    memcpy(to, text, length);
    return to + length;
}

// "0." and the six fraction digits of a value below 1: nothing to round.
static char *put_fraction(const char *six, char *to) {
    int significant = significant_of_six(six);
    if (significant == 0) {
        *to = '0';
        return to + 1;
    }
    int zeros = 0;
    while (six[zeros] == '0')
        zeros++;
    if (zeros <= 3) { // above 0.0001: "%g" writes it plainly
        to[0] = '0';
        to[1] = '.';
        memcpy(to + 2, six, 6);
        return to + 2 + significant;
    }
    if (zeros == 5) { // at most 0.000009: engineering form
        to[0] = six[5];
        return put_text(to + 1, "e-6", 3);
    }
    if (six[4] == '1' && six[5] == '0') // exactly 0.00001: not above the plain range
        return put_text(to, "10e-6", 5);
    *to++ = six[4]; // "%g" of a value below 0.0001: one or two digits
    if (six[5] != '0') {
        *to++ = '.';
        *to++ = six[5];
    }
    return put_text(to, "e-05", 4);
}

// Rounds digits[0..5] of the `count` digits up when the rest is more than
// half a unit of the sixth; 0 for an exact half, which the double decides.
// *carried is set when the rounding carried out of the first digit (which is
// then "1" and the rest zeros).
static int round_six(char *digits, int count, int *carried) {
    *carried = 0;
    char next = digits[6];
    if (next < '5')
        return 1;
    if (next == '5' && all_zeros(digits + 7, count - 7))
        return 0;
    int i = 5;
    while (i >= 0 && digits[i] == '9')
        digits[i--] = '0';
    if (i < 0) {
        digits[0] = '1';
        *carried = 1;
    } else {
        digits[i]++;
    }
    return 1;
}

// The first six of `digits` (16 bytes) with a point after `whole` of them
// (1 to 6), trailing zeros and a bare point dropped. Writes up to 16 bytes
// at `to`, of which the text is the first.
static char *put_with_point(const char *digits, int whole, char *to) {
    memcpy(to, digits, 8);
    to[whole] = '.';
    memcpy(to + whole + 1, digits + whole, 8);
    int fraction = significant_of_six(digits) - whole;
    return fraction > 0 ? to + whole + 1 + fraction : to + whole;
}

// `whole` integer digits (1 to 9, no leading zero) and six fraction digits,
// `count` in all, in `digits` (16 bytes). Returns the text's end, or null
// when the general path must decide.
static char *put_whole(char *digits, int whole, int count, char *to) {
    int carried;
    if (whole <= 6) { // below 1000000: "%g"
        if (!round_six(digits, count, &carried) || whole + carried > 6)
            return nullptr; // a tie, or rounded up to 1e+06
        return put_with_point(digits, whole + carried, to);
    }
    // At least 1000000: a mantissa of one to three digits and "e6", or, above
    // 999.999e6, "e9" with a mantissa just below or at 1.
    int mantissa = whole - 6;
    if (mantissa == 3 && memcmp(digits, "999999", 6) == 0) {
        if (all_zeros(digits + 6, count - 6))
            return nullptr; // exactly 999.999e6: the double decides
        if (!round_six(digits, count, &carried))
            return nullptr;
        return carried ? put_text(to, "1e9", 3) : put_text(to, "0.999999e9", 10);
    }
    if (!round_six(digits, count, &carried))
        return nullptr;
    to = put_with_point(digits, mantissa + carried, to);
    return put_text(to, "e6", 2);
}

// The short text of a field of the common shape, written at `to` (which has
// room for NUMBER_TEXT_SIZE bytes); returns its end and sets *field_end, or
// returns null when the field has another shape or its text needs the
// general path.
static char *put_common_field(const char *field, const char *end, char *to,
                              const char **field_end) {
    const char *at = field;
    int negative = at < end && *at == '-';
    at += negative;
    const char *integer = at;
    while (at < end && is_digit(*at))
        at++;
    size_t whole = (size_t)(at - integer);
    if (whole == 0 || whole > 9 || end - at < 7 || *at != '.' || !six_digits(at + 1) ||
        (end - at > 7 && at[7] != ','))
        return nullptr;
    *field_end = at + 7;
    while (whole > 0 && *integer == '0') {
        integer++;
        whole--;
    }
    *to = '-';
    char *text = to + negative;
    if (whole == 0)
        return put_fraction(at + 1, text);
    // The field holds whole + 7 bytes from `integer`: eight can be read.
    char digits[16];
    memcpy(digits, integer, 8);
    digits[8] = integer[whole > 8 ? 8 : 0];
    memcpy(digits + whole, at + 1, 6);
    return put_whole(digits, (int)whole, (int)whole + 6, text);
}

char *put_short_field(const char *field, const char *end, char *to,
                      const char **field_end) {
    char *text_end = put_common_field(field, end, to, field_end);
    if (text_end)
        return text_end;
    int length = 0;
    *field_end = shorten_field(field, end, to, &length);
    return to + length;
}

int shorten_six_decimal(const char *field, size_t length, char text[NUMBER_TEXT_SIZE]) {
    const char *end = nullptr;
    char *text_end = put_short_field(field, field + length, text, &end);
    if (end != field + length)
        return 0;
    *text_end = '\0';
    return (int)(text_end - text);
}
