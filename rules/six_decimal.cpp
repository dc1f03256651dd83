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
    int integer_digits; // before the point, from the first nonzero one
    uint64_t integer;   // their value, when there are at most MILLIONTHS_DIGITS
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

// The six digits after a point, tested without a branch for each.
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
    while (at < end && *at == '0')
        at++;
    const char *significant = at;
    uint64_t integer = 0;
    for (; at < end && is_digit(*at); at++) {
        if (at - significant < MILLIONTHS_DIGITS)
            integer = integer * 10 + (uint64_t)(*at - '0');
    }
    parsed->point = at;
    parsed->integer_digits = (int)(at - significant);
    parsed->integer = integer;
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
    if (parsed->integer_digits + 6 > MILLIONTHS_DIGITS)
        return 0;
    Millionths number;
    number.negative = parsed->negative;
    number.count = 0;
    uint64_t fraction = 0;
    // (The count tests below always hold; they keep the bound in sight.)
    const char *at = parsed->point - parsed->integer_digits;
    for (; at < parsed->point && number.count < MILLIONTHS_DIGITS; at++)
        number.digits[number.count++] = *at;
    for (at = parsed->point + 1; at < parsed->point + 7; at++) {
        fraction = fraction * 10 + (uint64_t)(*at - '0');
        if ((number.count > 0 || *at != '0') && number.count < MILLIONTHS_DIGITS)
            number.digits[number.count++] = *at;
    }
    number.value = parsed->integer * 1000000 + fraction;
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

int shorten_six_decimal(const char *field, size_t length, char text[NUMBER_TEXT_SIZE]) {
    int shortened = 0;
    const char *end = shorten_field(field, field + length, text, &shortened);
    return end == field + length ? shortened : 0;
}
