// Shortens an arbitrary six-decimal text, by its digits where they decide,
// and checks the text against the printf conversions of its value.
#include "rules/number_format.h"
#include "rules/six_decimal.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

static void printf_reference(double value, char *text, size_t size) {
    int at = 0;
    double magnitude = value;
    if (value < 0) {
        text[at++] = '-';
        magnitude = -value;
    }
    if (magnitude == 0 || (magnitude < 1000000.0f && magnitude > 0.00001)) {
        snprintf(text + at, size - at, "%g", magnitude == 0 ? value : magnitude);
        return;
    }
    int exponent = (int)floor(log10(magnitude));
    int remainder = exponent % 3;
    exponent -= remainder < 0 ? remainder + 3 : remainder;
    double mantissa = pow(10.0f, -exponent) * magnitude;
    if (mantissa > 999.999) {
        mantissa *= 0.001;
        exponent += 3;
    }
    snprintf(text + at, size - at, "%ge%d", mantissa, exponent);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    double value;
    if (!read_six_decimal((const char *)data, size, &value))
        return 0;
    char text[NUMBER_TEXT_SIZE];
    char expected[64];
    if (!shorten_six_decimal((const char *)data, size, text))
        __builtin_trap();
    printf_reference(value, expected, sizeof expected);
    if (strcmp(text, expected) != 0) {
        fprintf(stderr, "%.17g: \"%s\" but printf gives \"%s\"\n", value, text, expected);
        __builtin_trap();
    }
    return 0;
}
