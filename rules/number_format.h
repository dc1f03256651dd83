// The short text that replaces a six-decimal number.
#pragma once

#include <cstddef>

enum { NUMBER_TEXT_SIZE = 28 };

// Writes `value` as "%g" prints it when its magnitude is 0 or lies strictly
// between 0.00001 and 1000000, else in engineering form: a "%g" mantissa, "e"
// and an exponent that is a multiple of 3 (1.5e6, 10e-6). The text is
// NUL-terminated in `text`; returns `text`.
char *format_number(double value, char text[NUMBER_TEXT_SIZE]);

// The double nearest to 10^exponent, for exponent a multiple of 3 (0 below
// the doubles' range, infinity above it).
double power_of_ten(int exponent);

enum { MILLIONTHS_DIGITS = 15 };

// Writes into `text` what format_number writes for the value of `count`
// decimal digits read as millionths (digits x 10^-6), negated when `negative`
// (zero included, as "-0"), working on the digits alone. Returns 0 when the
// digits cannot decide the text exactly and the double must: more than
// MILLIONTHS_DIGITS of them, or a value exactly halfway between two texts.
int format_millionths(int negative, const char *digits, size_t count,
                      char text[NUMBER_TEXT_SIZE]);
