#include "rules/six_decimal.h"

#include <charconv>
#include <cstring>
#include <system_error>

namespace {

// A six-decimal field taken apart: the digits before the point, and the six
// after it at `integer + integer_length + 1`.
struct SixDecimal {
    int negative;
    const char *integer;
    size_t integer_length;
};

} // namespace

static int is_digit(char c) {
    return c >= '0' && c <= '9';
}

static int is_blank(char c) {
    return c == ' ' || c == '\t';
}

static int all_digits(const char *from, const char *to) {
    for (; from < to; from++) {
        if (!is_digit(*from))
            return 0;
    }
    return 1;
}

static int parse(const char *field, size_t length, SixDecimal *number) {
    const char *at = field;
    const char *end = field + length;
    while (at < end && is_blank(*at))
        at++;
    number->negative = 0;
    if (at < end && (*at == '-' || *at == '+'))
        number->negative = *at++ == '-';
    // At least "d.dddddd" must remain, with the point seven bytes from the end.
    if (end - at < 8 || end[-7] != '.')
        return 0;
    if (!all_digits(at, end - 7) || !all_digits(end - 6, end))
        return 0;
    number->integer = at;
    number->integer_length = (size_t)(end - 7 - at);
    return 1;
}

// The value as the C library's atof reads it: correctly rounded.
static int value_of(const SixDecimal *number, double *value) {
    const char *end = number->integer + number->integer_length + 7;
    double parsed = 0;
    std::from_chars_result read = std::from_chars(number->integer, end, parsed);
    if (read.ec != std::errc() || read.ptr != end)
        return 0;
    *value = number->negative ? -parsed : parsed;
    return 1;
}

int read_six_decimal(const char *field, size_t length, double *value) {
    SixDecimal number;
    return parse(field, length, &number) && value_of(&number, value);
}

// The number in millionths: its digits without the point, leading zeros of
// the integer part dropped. Returns the count, or 0 when there are more than
// `room` of them.
static size_t millionths(const SixDecimal *number, char *digits, size_t room) {
    const char *integer = number->integer;
    size_t length = number->integer_length;
    while (length > 0 && *integer == '0') {
        integer++;
        length--;
    }
    if (length + 6 > room)
        return 0;
    memcpy(digits, integer, length);
    memcpy(digits + length, number->integer + number->integer_length + 1, 6);
    return length + 6;
}

int shorten_six_decimal(const char *field, size_t length, char text[NUMBER_TEXT_SIZE]) {
    SixDecimal number;
    if (!parse(field, length, &number))
        return 0;
    char digits[MILLIONTHS_DIGITS];
    size_t count = millionths(&number, digits, sizeof digits);
    if (count > 0 && format_millionths(number.negative, digits, count, text))
        return 1;
    double value;
    if (!value_of(&number, &value))
        return 0;
    format_number(value, text);
    return 1;
}
