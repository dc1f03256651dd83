#include "rules/number_format.h"

#include <charconv>
#include <cmath>

// Prints as "%g" does (six significant digits, trailing zeros dropped, a
// two-digit exponent where one is needed) on every platform and C runtime.
static char *put_general(char *at, char *end, double value) {
    return std::to_chars(at, end, value, std::chars_format::general, 6).ptr;
}

static char *put_int(char *at, char *end, int value) {
    return std::to_chars(at, end, value).ptr;
}

// Largest multiple of 3 not above the exponent: 7 -> 6, -5 -> -6, -7 -> -9.
static int floor_to_multiple_of_3(int exponent) {
    int remainder = exponent % 3;
    if (remainder < 0)
        remainder += 3;
    return exponent - remainder;
}

char *format_number(double value, char text[NUMBER_TEXT_SIZE]) {
    char *at = text;
    char *end = text + NUMBER_TEXT_SIZE - 1;
    double magnitude = value;
    if (value < 0) {
        *at++ = '-';
        magnitude = -value;
    }
    // Zero of either sign goes to the plain form, which keeps a negative sign.
    // Infinities never come from a script; they too print plainly.
    if (magnitude == 0 || (magnitude < 1000000.0f && magnitude > 0.00001) ||
        !std::isfinite(magnitude)) {
        *put_general(at, end, magnitude == 0 ? value : magnitude) = '\0';
        return text;
    }
    int exponent = floor_to_multiple_of_3((int)std::floor(std::log10(magnitude)));
    double mantissa = std::pow(10.0f, -exponent) * magnitude;
    // 999.999, not 1000: a mantissa that would print as 1000 takes the next exponent.
    if (mantissa > 999.999) {
        mantissa *= 0.001;
        exponent += 3;
    }
    at = put_general(at, end, mantissa);
    *at++ = 'e';
    *put_int(at, end, exponent) = '\0';
    return text;
}
