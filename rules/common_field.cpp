// A field of the common shape has at most fifteen significant digits, so its
// digits decide its text (see format_millionths) but for exact ties. The text
// is mostly a prefix of the field's own characters: those are copied a word
// at a time and the text's length found from them.
#include "rules/common_field.h"

#include "rules/digit_words.h"

#include <cstring>

static char *put_text(char *to, const char *text, size_t length) {
    memcpy(to, text, length);
    return to + length;
}

static int all_zeros(const char *digits, int count) {
    for (int i = 0; i < count; i++)
        if (digits[i] != '0')
            return 0;
    return 1;
}

// A value below 1: "0" and the point at `point`, then its six digits.
// Nothing to round: there are at most six significant digits.
static char *put_fraction(const char *point, char *to) {
    memcpy(to, point - 1, 8); // "0.dddddd": the byte before the point is a "0"
    int first, last;
    nonzero_span(point - 1, 2, 8, &first, &last);
    if (first < 0)
        return to + 1; // "0"
    if (first <= 5)    // above 0.0001: "%g" writes it plainly
        return to + last + 1;
    const char *six = point + 1;
    if (first == 7) { // at most 0.000009: engineering form
        to[0] = six[5];
        return put_text(to + 1, "e-6", 3);
    }
    if (six[4] == '1' && six[5] == '0') // exactly 0.00001: not above the plain range
        return put_text(to, "10e-6", 5);
    to[0] = six[4]; // "%g" of a value below 0.0001: one or two digits
    to[1] = '.';
    to[2] = six[5];
    return put_text(to + (six[5] == '0' ? 1 : 3), "e-05", 4);
}

// 1 when the digits after the sixth significant one, `next` and the
// `rest_count` at `rest`, are more than half a unit of the sixth; 0 when
// less; -1 for exactly half.
static int rounds_up(char next, const char *rest, int rest_count) {
    if (next != '5')
        return next > '5';
    return all_zeros(rest, rest_count) ? -1 : 1;
}

// A value from 1 to below 1000000 whose sixth significant digit is not a
// "9" that rounds up: its text is the field's own first bytes, `whole`
// integer digits (1 to 6, the first not "0"), the point and 6 - whole
// decimals, the last one raised when rounding up, trailing zeros and a bare
// point dropped. Returns null for the cases that carry or tie. Whether to
// round up follows the digits at random, so it is taken without a branch.
static char *put_plain(const char *integer, int whole, char *to) {
    memcpy(to, integer, 8);       // the field holds whole + 7 >= 8 bytes here
    int sixth = 6 - (whole == 6); // where the sixth significant digit is
    char next = integer[7];
    int up = next >= '5';
    if ((up & (integer[sixth] == '9')) ||
        (next == '5' && all_zeros(integer + 8, whole - 1)))
        return nullptr;
    to[sixth] = (char)(to[sixth] + up);
    int first, last; // the point is not "0" either
    nonzero_span(integer, 0, 7, &first, &last);
    int length = last == whole ? whole : last + 1;
    return to + (up ? sixth + 1 : length);
}

// A value from 1000000 up, with `whole` integer digits (7 to 9, the first
// not "0"): a mantissa of whole - 6 digits, the point and the rest of the
// six significant digits, built in one word, then "e6". Returns null where
// the digits alone do not settle the text cheaply (a tie, a carry, a
// mantissa that may rescale to "e9"), and where words are not laid out as
// the text.
static char *put_millions(const char *integer, int whole, const char *point, char *to) {
#if DIGIT_WORDS_LITTLE_ENDIAN
    int mantissa = whole - 6;
    char next = integer[6];
    int up = next >= '5';
    if ((up & (integer[5] == '9')) ||
        (next == '5' && all_zeros(integer + 7, whole - 7) && all_zeros(point + 1, 6)) ||
        (mantissa == 3 && memcmp(integer, "999999", 6) == 0))
        return nullptr;
    uint64_t six = (load_eight(integer) & 0xFFFFFFFFFFFF) + ((uint64_t)up << 40);
    uint64_t low = six & ((1ull << (8 * mantissa)) - 1);
    uint64_t text = low | ((uint64_t)'.' << (8 * mantissa)) |
                    (six >> (8 * mantissa) << (8 * (mantissa + 1)));
    memcpy(to, &text, 8);
    uint64_t nonzero = (text ^ zero_digits) & 0xFFFFFFFFFFFFFF; // the point is not "0"
    int last = (63 - __builtin_clzll(nonzero)) / 8;
    to += last == mantissa ? mantissa : last + 1;
    memcpy(to, "e6", 2);
    return to + 2;
#else
    (void)integer, (void)whole, (void)point, (void)to;
    return nullptr;
#endif
}

// Rounds the `count` digits (at least 7) to six; 0 for an exact tie. Sets
// *carried when the rounding carried out of the first digit, which is then
// "1" with zeros after it.
static int round_six(char *digits, int count, int *carried) {
    *carried = 0;
    int up = rounds_up(digits[6], digits + 7, count - 7);
    if (up <= 0)
        return up == 0;
    int i = 5;
    while (i >= 0 && digits[i] == '9')
        digits[i--] = '0';
    if (i < 0) {
        digits[0] = '1';
        *carried = 1;
    } else {
        digits[i]++;
    }
    return 1;
}

// The first six of `digits` (16 bytes) with a point after `whole` of them
// (1 to 6), trailing zeros and a bare point dropped.
static char *put_with_point(const char *digits, int whole, char *to) {
    memcpy(to, digits, 8);
    to[whole] = '.';
    memcpy(to + whole + 1, digits + whole, 8);
    int first, last;
    nonzero_span(digits, 0, 6, &first, &last);
    return last >= whole ? to + last + 2 : to + whole;
}

// `whole` integer digits (1 to 9, the first not "0") and six decimals, in
// `digits` (16 bytes): the general case of rounding, and the engineering
// form from 1000000 on. Returns null for a tie or for a value that rounds
// to 1000000 ("1e+06").
static char *put_digits(char *digits, int whole, char *to) {
    int count = whole + 6, carried;
    if (whole <= 6) {
        if (!round_six(digits, count, &carried) || whole + carried > 6)
            return nullptr;
        return put_with_point(digits, whole + carried, to);
    }
    // A mantissa of one to three digits and "e6", or, above 999.999e6, "e9"
    // with a mantissa just below or at 1.
    int mantissa = whole - 6;
    if (mantissa == 3 && memcmp(digits, "999999", 6) == 0) {
        if (all_zeros(digits + 6, count - 6))
            return nullptr; // exactly 999.999e6: the double decides the rescaling
        if (!round_six(digits, count, &carried))
            return nullptr;
        return carried ? put_text(to, "1e9", 3) : put_text(to, "0.999999e9", 10);
    }
    if (!round_six(digits, count, &carried))
        return nullptr;
    to = put_with_point(digits, mantissa + carried, to);
    return put_text(to, "e6", 2);
}

char *put_common_field(const char *field, const char *point, char *to) {
    int negative = *field == '-';
    const char *integer = field + negative;
    long whole = point - integer;
    // All digits but the point; eight bytes from `integer` lie in the field.
    if (whole < 1 || whole > 9 || leading_digits(integer) < (whole < 8 ? whole : 8) ||
        !point_between_digits(point))
        return nullptr;
    int zeros = leading_zeros(integer, (int)whole);
    integer += zeros;
    whole -= zeros;
    *to = '-';
    to += negative;
    if (whole == 0)
        return put_fraction(point, to);
    char *text_end = whole <= 6 ? put_plain(integer, (int)whole, to)
                                : put_millions(integer, (int)whole, point, to);
    if (text_end)
        return text_end;
    char digits[16];
    memcpy(digits, integer, 8); // the field holds whole + 7 >= 8 bytes here
    digits[8] = integer[whole > 8 ? 8 : 0];
    memcpy(digits + whole, point + 1, 6);
    return put_digits(digits, (int)whole, to);
}
