// The number format as its definition states it, with the printf
// conversions "%g" and "%ge%d", log10 and pow: the reference the fast paths
// are held to, by the tests and the fuzz target.
#pragma once

#include "rules/number_format.h"

#include <cmath>
#include <cstdio>
#include <string>

// glibc's pow rounds correctly, as the tool's literal powers do; another
// runtime's may not, so there the literals stand in.
inline double reference_pow10(int exponent) {
#ifdef __GLIBC__
    return pow(10.0f, exponent);
#else
    return power_of_ten(exponent);
#endif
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
    int exponent = (int)floor(log10(magnitude));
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
