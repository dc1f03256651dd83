#include "rules/six_decimal.h"

#include "rules/common_field.h"
#include "rules/digit_words.h"

#include <charconv>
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

static int is_blank(char c) {
    return c == ' ' || c == '\t';
}

static const char *find_comma(const char *at, const char *end) {
    while (at < end && *at != ',')
        at++;
    return at;
}

static int six_digits(const char *at) {
    int other = 0;
    for (int i = 0; i < 6; i++)
        other |= !is_digit(at[i]);
    return !other;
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

// The general case: blanks before the number, a "+" sign, more than nine
// integer digits, and the exact ties of the common shape. Returns the
// text's length, or 0 when the field is not a six-decimal one.
static int shorten_field(const char *field, const char *field_end, char *text) {
    Field parsed;
    parse_field(field, field_end, &parsed);
    if (!parsed.is_number || parsed.end != field_end)
        return 0;
    int length = shorten_by_digits(&parsed, text);
    double value;
    if (length == 0 && value_of(&parsed, &value))
        length = (int)strlen(format_number(value, text));
    return length;
}

// A six-decimal field has its point seven bytes before its end: any other
// field is left as it stands without a closer look.
char *put_six_decimal(const char *field, const char *field_end, char *to) {
    if (field_end - field < 8 || field_end[-7] != '.')
        return to;
    char *text_end = put_common_field(field, field_end - 7, to);
    if (text_end)
        return text_end;
    return to + shorten_field(field, field_end, to);
}

char *put_uncommon_six_decimal(const char *field, const char *field_end, char *to) {
    if (field_end - field < 8 || field_end[-7] != '.')
        return to;
    return to + shorten_field(field, field_end, to);
}

int shorten_six_decimal(const char *field, size_t length, char text[NUMBER_TEXT_SIZE]) {
    char *text_end = put_six_decimal(field, field + length, text);
    *text_end = '\0';
    return (int)(text_end - text);
}
