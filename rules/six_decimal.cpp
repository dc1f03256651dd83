#include "rules/six_decimal.h"

#include <charconv>
#include <system_error>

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

int read_six_decimal(const char *field, size_t length, double *value) {
    const char *at = field;
    const char *end = field + length;
    while (at < end && is_blank(*at))
        at++;
    int negative = 0;
    if (at < end && (*at == '-' || *at == '+'))
        negative = *at++ == '-';
    // At least "d.dddddd" must remain, with the point seven bytes from the end.
    if (end - at < 8 || end[-7] != '.')
        return 0;
    if (!all_digits(at, end - 7) || !all_digits(end - 6, end))
        return 0;
    double parsed = 0;
    std::from_chars_result read = std::from_chars(at, end, parsed);
    if (read.ec != std::errc() || read.ptr != end)
        return 0;
    *value = negative ? -parsed : parsed;
    return 1;
}
