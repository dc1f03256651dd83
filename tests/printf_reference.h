// The number format as its definition states it, with the printf
// conversions "%g" and "%ge%d": the reference the fast paths are held to, by
// the tests and the fuzz target. The decimal exponent and the powers of ten
// come from exact decimal arithmetic (printf's "%e" of the value, the
// correctly rounded reading of "1e<n>"), not from log10 and pow, which are
// a last bit off on some C runtimes and CPUs.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

// The double nearest to 10^exponent: 0 below the doubles' range, infinity
// above it.
inline double reference_pow10(int exponent) {
    std::string text = "1e" + std::to_string(exponent);
    double value = 0;
    std::from_chars_result read =
        std::from_chars(text.data(), text.data() + text.size(), value);
    if (read.ec == std::errc::result_out_of_range)
        return exponent > 0 ? HUGE_VAL : 0.0;
    return value;
}

// floor(log10(magnitude)) of a finite magnitude above 0, exactly: the
// exponent of its first significant digit. Forty digits never round a
// double up to the next power of ten.
inline int reference_decimal_exponent(double magnitude) {
    char text[64];
    snprintf(text, sizeof text, "%.40e", magnitude);
    const char *e = text;
    while (*e && *e != 'e')
        e++;
    return atoi(e + 1);
}

inline std::string printf_reference(double value) {
    char text[64];
    int at = 0;
    double magnitude = value;
    if (value < 0) {
        text[at++] = '-';
        magnitude = -value;
    }
    if (magnitude == 0 || (magnitude < 1000000.0f && magnitude > 0.00001)) {
        snprintf(text + at, sizeof text - at, "%g", magnitude == 0 ? value : magnitude);
        return text;
    }
    int exponent = reference_decimal_exponent(magnitude);
    int remainder = exponent % 3;
    exponent -= remainder < 0 ? remainder + 3 : remainder;
    double mantissa = reference_pow10(-exponent) * magnitude;
    if (mantissa > 999.999) {
        mantissa *= 0.001;
        exponent += 3;
    }
    snprintf(text + at, sizeof text - at, "%ge%d", mantissa, exponent);
    return text;
}
