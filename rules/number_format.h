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

enum { MILLIONTHS_DIGITS = 15 };

// A decimal number in millionths: its digits from the first nonzero one,
// `count` of them (0 for zero), at most MILLIONTHS_DIGITS; the number is
// those digits read as an integer, times 10^-6.
struct Millionths {
    int negative;
    int count;
    char digits[MILLIONTHS_DIGITS];
};

// Writes into `text` what format_number writes for the number (a zero with
// `negative` set as "-0"), working on its decimal digits alone, and returns
// the text's length. Returns 0 when the digits cannot decide the text and the
// double must: for a value exactly halfway between two texts.
int format_millionths(const Millionths *number, char text[NUMBER_TEXT_SIZE]);
