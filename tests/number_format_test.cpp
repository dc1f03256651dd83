#include "rules/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

static std::string formatted(double value) {
    char text[NUMBER_TEXT_SIZE];
    return format_number(value, text);
}

TEST(NumberFormat, PrintsPlainOrEngineeringForm) {
    struct Case {
        double value;
        const char *text;
    } cases[] = {
        {0, "0"},
        {-0.0, "-0"}, // no sign of its own, so the plain form's "-0" stands
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {0.0001, "0.0001"},
        {123456.7, "123457"},
        {999999.9, "1e+06"}, // below the bound, but rounds up in the plain form
        {0.00002, "2e-05"},
        {1000000, "1e6"},
        {1500000, "1.5e6"},
        {12345678.9, "12.3457e6"},
        {25000000, "25e6"},
        {123456789, "123.457e6"},
        {999999000, "999.999e6"},
        {999999100, "0.999999e9"}, // above 999.999: rescaled, never "1000e6"
        {999999999, "1e9"},
        {1000000000000, "1e12"},
        {0.00001, "10e-6"}, // the lower bound itself is engineering form
        {0.000005, "5e-6"},
        {0.000001, "1e-6"},
        {0.000000123, "123e-9"},
        {-1500000, "-1.5e6"},
        {999999961690316250000000000000000000.0, "1e36"},
        {1e300, "1e300"},
        {1.7976931348623157e308, "179.769e306"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatted(c.value), c.text) << c.value;
}

// The reference scales by pow. glibc's pow rounds correctly, as the literal
// powers do; another runtime's may not, so there the literals stand in.
static double reference_pow10(int exponent) {
#ifdef __GLIBC__
    return pow(10.0f, exponent);
#else
    return power_of_ten(exponent);
#endif
}

// The reference: the printf conversions the format is defined by.
static std::string printf_reference(double value) {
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

TEST(NumberFormat, EqualsPrintfOverRandomSixDecimalValues) {
    std::mt19937_64 random(20261212);
    for (int i = 0; i < 300000; i++) {
        // Six-decimal texts of every length, as scripts hold them.
        int digits = 1 + (int)(random() % 40);
        std::string text;
        for (int d = 0; d < digits; d++)
            text += (char)('0' + random() % 10);
        text += '.';
        for (int d = 0; d < 6; d++)
            text += (char)('0' + random() % 10);
        double value = atof(text.c_str());
        if (random() % 2)
            value = -value;
        ASSERT_EQ(formatted(value), printf_reference(value)) << text;
    }
}

TEST(NumberFormat, EqualsPrintfNearEveryBoundary) {
    const double edges[] = {0.00001, 0.0001, 1, 999.999, 1000, 999999.5, 1000000};
    for (double edge : edges) {
        for (int scale = -12; scale <= 300; scale += 3) {
            double value = edge * pow(10.0, scale);
            for (int step = 0; step < 40; step++) {
                ASSERT_EQ(formatted(value), printf_reference(value)) << value;
                value = nextafter(value, 0.0);
            }
        }
    }
}

#ifdef __GLIBC__
// Six-decimal values are 0 or at least 0.000001, so they are scaled by 10^6
// at most. (glibc's pow(10, 210) is one ulp off; no script value needs it.)
TEST(NumberFormat, PowersOfTenForScriptValuesEqualPow) {
    for (int exponent = -306; exponent <= 6; exponent += 3)
        EXPECT_EQ(power_of_ten(exponent), pow(10.0, exponent)) << exponent;
}
#endif
