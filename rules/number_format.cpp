#include "rules/number_format.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

// The texts follow from double products and quotients rounded once, as
// double: an x87 unit without SSE2 would keep them wider and round them twice.
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD < 0 || FLT_EVAL_METHOD > 1
#error "doubles must be computed as doubles: on 32-bit x86 build with -msse2 -mfpmath=sse"
#endif

// 10^j for j = -324, -321, ..., 324, each the double nearest to it, as a
// correctly rounded pow gives it. Not every C runtime's pow rounds correctly
// (the text would then change with the platform), so the powers are literals.
static const double powers_of_ten[] = {
    0.0,      1e-321, 1e-318, 1e-315, 1e-312,   1e-309,   1e-306,   1e-303,   1e-300,
    1e-297,   1e-294, 1e-291, 1e-288, 1e-285,   1e-282,   1e-279,   1e-276,   1e-273,
    1e-270,   1e-267, 1e-264, 1e-261, 1e-258,   1e-255,   1e-252,   1e-249,   1e-246,
    1e-243,   1e-240, 1e-237, 1e-234, 1e-231,   1e-228,   1e-225,   1e-222,   1e-219,
    1e-216,   1e-213, 1e-210, 1e-207, 1e-204,   1e-201,   1e-198,   1e-195,   1e-192,
    1e-189,   1e-186, 1e-183, 1e-180, 1e-177,   1e-174,   1e-171,   1e-168,   1e-165,
    1e-162,   1e-159, 1e-156, 1e-153, 1e-150,   1e-147,   1e-144,   1e-141,   1e-138,
    1e-135,   1e-132, 1e-129, 1e-126, 1e-123,   1e-120,   1e-117,   1e-114,   1e-111,
    1e-108,   1e-105, 1e-102, 1e-99,  1e-96,    1e-93,    1e-90,    1e-87,    1e-84,
    1e-81,    1e-78,  1e-75,  1e-72,  1e-69,    1e-66,    1e-63,    1e-60,    1e-57,
    1e-54,    1e-51,  1e-48,  1e-45,  1e-42,    1e-39,    1e-36,    1e-33,    1e-30,
    1e-27,    1e-24,  1e-21,  1e-18,  1e-15,    1e-12,    1e-9,     1e-6,     1e-3,
    1e0,      1e3,    1e6,    1e9,    1e12,     1e15,     1e18,     1e21,     1e24,
    1e27,     1e30,   1e33,   1e36,   1e39,     1e42,     1e45,     1e48,     1e51,
    1e54,     1e57,   1e60,   1e63,   1e66,     1e69,     1e72,     1e75,     1e78,
    1e81,     1e84,   1e87,   1e90,   1e93,     1e96,     1e99,     1e102,    1e105,
    1e108,    1e111,  1e114,  1e117,  1e120,    1e123,    1e126,    1e129,    1e132,
    1e135,    1e138,  1e141,  1e144,  1e147,    1e150,    1e153,    1e156,    1e159,
    1e162,    1e165,  1e168,  1e171,  1e174,    1e177,    1e180,    1e183,    1e186,
    1e189,    1e192,  1e195,  1e198,  1e201,    1e204,    1e207,    1e210,    1e213,
    1e216,    1e219,  1e222,  1e225,  1e228,    1e231,    1e234,    1e237,    1e240,
    1e243,    1e246,  1e249,  1e252,  1e255,    1e258,    1e261,    1e264,    1e267,
    1e270,    1e273,  1e276,  1e279,  1e282,    1e285,    1e288,    1e291,    1e294,
    1e297,    1e300,  1e303,  1e306,  HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL,
    HUGE_VAL,
};
enum { LOWEST_POWER = -324, HIGHEST_POWER = 324 };

double power_of_ten(int exponent) {
    if (exponent < LOWEST_POWER)
        return 0.0;
    if (exponent > HIGHEST_POWER)
        return HUGE_VAL;
    return powers_of_ten[(exponent - LOWEST_POWER) / 3];
}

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

// The decimal exponent of a finite, positive magnitude, lowered to a multiple
// of 3. log10 gives it but for the last ulp, which not every runtime gets
// right; the powers settle it.
static int engineering_exponent(double magnitude) {
    int exponent = floor_to_multiple_of_3((int)std::floor(std::log10(magnitude)));
    while (exponent + 3 <= HIGHEST_POWER && power_of_ten(exponent + 3) <= magnitude)
        exponent += 3;
    while (exponent > LOWEST_POWER && power_of_ten(exponent) > magnitude)
        exponent -= 3;
    return exponent;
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
    int exponent = engineering_exponent(magnitude);
    double mantissa = power_of_ten(-exponent) * magnitude;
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

static char *put_digits(char *at, const char *digits, int count) {
    for (int i = 0; i < count; i++)
        *at++ = digits[i];
    return at;
}

// The "%g" text of the decimal d0.d1d2... x 10^exponent, whose digits are
// rounded to six already and carry no trailing zeros.
static char *put_general_digits(char *at, const char *digits, int count, int exponent) {
    if (exponent < -4 || exponent >= 6) {
        *at++ = digits[0];
        if (count > 1) {
            *at++ = '.';
            at = put_digits(at, digits + 1, count - 1);
        }
        *at++ = 'e';
        *at++ = exponent < 0 ? '-' : '+';
        int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10)
            *at++ = '0'; // at least two exponent digits
        return std::to_chars(at, at + 4, magnitude).ptr;
    }
    if (exponent < 0) {
        *at++ = '0';
        *at++ = '.';
        for (int zero = -1; zero > exponent; zero--)
            *at++ = '0';
        return put_digits(at, digits, count);
    }
    for (int i = 0; i <= exponent; i++)
        *at++ = i < count ? digits[i] : '0';
    if (count > exponent + 1) {
        *at++ = '.';
        at = put_digits(at, digits + exponent + 1, count - exponent - 1);
    }
    return at;
}

static int drop_trailing_zeros(const char *digits, int count) {
    while (count > 0 && digits[count - 1] == '0')
        count--;
    return count;
}

// Rounds to six significant digits, half away from zero, as "%g" rounds a
// value that is not exactly halfway, and drops trailing zeros. A carry out of
// the first digit raises the exponent. Returns the count of digits kept, or
// 0, changing nothing, for a value exactly halfway.
static int round_to_six(char *digits, int count, int *exponent) {
    int n = drop_trailing_zeros(digits, count);
    if (n <= 6)
        return n;
    char next = digits[6];
    if (next == '5' && n == 7)
        return 0;
    if (next >= '5') {
        int i = 5;
        while (i >= 0 && digits[i] == '9')
            digits[i--] = '0';
        if (i < 0) {
            digits[0] = '1';
            ++*exponent;
        } else {
            digits[i]++;
        }
    }
    return drop_trailing_zeros(digits, 6);
}

// The number's value: exact before the division, so correctly rounded.
static double magnitude_of(const Millionths *number) {
    uint64_t millionths = 0;
    for (int i = 0; i < number->count; i++)
        millionths = millionths * 10 + (uint64_t)(number->digits[i] - '0');
    return (double)millionths / 1000000.0;
}

// The text of a value with at most fifteen significant digits follows from
// those digits: the double nearest to it lies closer to it (within 6e-16 of
// it, after the scaling) than any halfway point between two six-digit texts,
// or than any power of ten, can lie without being it.
int format_millionths(const Millionths *number, char text[NUMBER_TEXT_SIZE]) {
    char *at = text;
    if (number->negative)
        *at++ = '-';
    if (number->count == 0) {
        *at++ = '0';
        *at = '\0';
        return (int)(at - text);
    }
    char digits[MILLIONTHS_DIGITS];
    memcpy(digits, number->digits, sizeof digits);
    int exponent = number->count - 7; // of the first digit: value = digits x 10^-6
    // 0.00001 < value < 1000000: at most twelve digits, and more than "10".
    int plain =
        number->count <= 12 &&
        (number->count > 2 || (number->count == 2 && memcmp(digits, "10", 2) != 0));
    int engineering = 0;
    if (!plain) {
        engineering = floor_to_multiple_of_3(exponent);
        // The rescaling test as format_number makes it, on the same double.
        if (power_of_ten(-engineering) * magnitude_of(number) > 999.999)
            engineering += 3;
        exponent -= engineering;
    }
    int kept = round_to_six(digits, number->count, &exponent);
    if (kept == 0)
        return 0;
    at = put_general_digits(at, digits, kept, exponent);
    if (!plain) {
        *at++ = 'e';
        at = put_int(at, text + NUMBER_TEXT_SIZE - 1, engineering);
    }
    *at = '\0';
    return (int)(at - text);
}
