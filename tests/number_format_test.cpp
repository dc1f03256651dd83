#include "printf_reference.h"
#include "rules/common_field.h"
#include "rules/number_format.h"
#include "rules/six_decimal.h"
#include "rules/value_vectors.h"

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
            double value = edge * reference_pow10(scale);
            for (int step = 0; step < 40; step++) {
                ASSERT_EQ(formatted(value), printf_reference(value)) << value;
                value = nextafter(value, 0.0);
            }
        }
    }
}

// Every power the format scales by is the double nearest to it, also where
// a C runtime's pow is a last bit off.
TEST(NumberFormat, PowersOfTenAreTheNearestDoubles) {
    for (int exponent = -330; exponent <= 330; exponent += 3)
        EXPECT_EQ(power_of_ten(exponent), reference_pow10(exponent)) << exponent;
}

// Six-decimal texts built to sit where the digits alone could mislead: exact
// halfway points, runs of nines that carry, the edges of every decade and
// of the plain range, and integer parts too long for the exact path.
static std::string tricky_six_decimal(std::mt19937_64 &random) {
    auto random_digits = [&random](size_t count) {
        std::string digits;
        for (size_t d = 0; d < count; d++)
            digits += (char)('0' + random() % 10);
        return digits;
    };
    // What follows the sixth significant digit: nothing, a halfway point,
    // just either side of one, or more random digits.
    static const char *const tails[] = {"",   "5",  "50",   "5000",
                                        "49", "51", "4999", "5001"};
    size_t significant = 1 + random() % 16;
    std::string digits;
    switch (random() % 4) {
    case 0:
        digits = std::string(significant, '9');
        break;
    case 1:
        digits = "1" + std::string(significant - 1, '0');
        break;
    case 2:
        digits = random_digits(6) + tails[random() % 8];
        break;
    default:
        digits = random_digits(significant);
    }
    // Place the point so that six decimals remain, padding with zeros.
    size_t shift = random() % 26;
    std::string all = shift > 12 ? digits + std::string(shift - 12, '0') : digits;
    if (all.size() < 7)
        all = std::string(7 - all.size(), '0') + all;
    std::string text = all.substr(0, all.size() - 6) + "." + all.substr(all.size() - 6);
    return random() % 4 == 0 ? "-" + text : text;
}

TEST(SixDecimal, ShortFormEqualsTheValuesFormatOverTrickyTexts) {
    std::mt19937_64 random(1212);
    char text[NUMBER_TEXT_SIZE];
    for (int i = 0; i < 400000; i++) {
        std::string field = tricky_six_decimal(random);
        ASSERT_GT(shorten_six_decimal(field.data(), field.size(), text), 0) << field;
        double value = atof(field.c_str());
        ASSERT_EQ(std::string(text), printf_reference(value)) << field;
    }
}

// The quick paths for the common shape (words, and vectors where the
// processor has them) write the exact path's text wherever they take a
// field. The word path takes all of the common shape but ties, carries out
// of the first digit and mantissas that may rescale; the vector path also
// takes the ties from 1 to 999999 whose double lies to one side of them
// (first the ties whose double is the tie itself, which it leaves).
TEST(SixDecimal, TheQuickPathsWriteTheExactText) {
    static const char *const ties[] = {"1.015625",     "-3.140625",     "9.984375",
                                       "7.109375",     "123456.500000", "123457.500000",
                                       "-2.515625",    "1.234565",      "999999.500000",
                                       "99999.950000", "0.000010",      "-0.000010"};
    std::mt19937_64 random(2323);
    int taken = 0;
    for (int i = 0; i < 200000; i++) {
        std::string text =
            i < (int)(sizeof ties / sizeof *ties) ? ties[i] : tricky_six_decimal(random);
        // Sixteen bytes before the field, which the vector path may read.
        std::string buffer = std::string(16, '5') + text;
        const char *field = buffer.data() + 16, *end = field + text.size();
        char exact[NUMBER_TEXT_SIZE], quick[NUMBER_TEXT_SIZE];
        char *exact_end = put_uncommon_six_decimal(field, end, exact);
        char *quick_end = put_common_field(field, end - 7, quick);
        if (quick_end) {
            taken++;
            ASSERT_EQ(std::string(quick, quick_end), std::string(exact, exact_end))
                << text;
        }
#ifdef VALUE_VECTORS
        if (value_vectors_usable()) {
            char wide[NUMBER_TEXT_SIZE];
            char *wide_end = put_common_field_vectors(field, end - 7, wide);
            // (It also decides the ties of values from 1 to 999999.)
            ASSERT_TRUE(wide_end || !quick_end) << text;
            if (wide_end) {
                ASSERT_EQ(std::string(wide, wide_end), std::string(exact, exact_end))
                    << text;
            }
        }
#endif
    }
    EXPECT_GT(taken, 100000); // most fields of the common shape take the quick path
}

TEST(SixDecimal, ShortFormCases) {
    struct Case {
        const char *field;
        const char *text;
    } cases[] = {
        {"1.500000", "1.5"},
        {" -0.250000", "-0.25"},
        {"+2000000.000000", "2e6"},
        {"0.000010", "10e-6"},
        {"0.000011", "1.1e-05"},
        {"-0.000000", "-0"},
        {"000.000000", "0"},
        {"0012.500000", "12.5"},
        {"-00000000.000012", "-1.2e-05"},
        {"99999.999999", "100000"},
        {"9999999.999999", "10e6"},
        {"99999999.999999", "100e6"},
        {"999999.500000", "1e+06"},  // exactly halfway: the double decides (even)
        {"123456.500000", "123456"}, // halfway, rounds to even
        {"123457.500000", "123458"},
        {"999999000.000000", "999.999e6"},
        {"999999100.000000", "0.999999e9"},
        {"999999999.999999", "1e9"},
        {"994499500.000000", "994.5e6"}, // ties that a double rounding (x87) tips
        {"191752500000.000000", "191.753e9"},
        {"1234567890123456789.000000", "1.23457e18"},
        {"999999961690316250000000000000000000.000000", "1e36"},
    };
    char text[NUMBER_TEXT_SIZE];
    for (const Case &c : cases) {
        ASSERT_GT(shorten_six_decimal(c.field, strlen(c.field), text), 0) << c.field;
        EXPECT_STREQ(text, c.text) << c.field;
    }
    const char *others[] = {"1.50000",  ".500000",   "1.5000000",
                            "1,500000", "1.500000 ", "x"};
    for (const char *field : others)
        EXPECT_EQ(shorten_six_decimal(field, strlen(field), text), 0) << field;
}
