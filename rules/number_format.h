// The short text that replaces a six-decimal number.
#pragma once

enum { NUMBER_TEXT_SIZE = 28 };

// Writes `value` as "%g" prints it when its magnitude is 0 or lies strictly
// between 0.00001 and 1000000, else in engineering form: a "%g" mantissa, "e"
// and an exponent that is a multiple of 3 (1.5e6, 10e-6). The text is
// NUL-terminated in `text`; returns `text`.
char *format_number(double value, char text[NUMBER_TEXT_SIZE]);

// The double nearest to 10^exponent, for exponent a multiple of 3 (0 below
// the doubles' range, infinity above it).
double power_of_ten(int exponent);
