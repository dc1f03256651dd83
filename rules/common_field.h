// The short text of a six-decimal field of the common shape, made straight
// from its characters. A field of the common shape has at most fifteen
// significant digits, so its digits decide its text (see format_millionths)
// but for exact ties. The field is read as two words, its digits found from
// flags of the bytes, and the text laid out by the position of its first
// significant digit (see field_layout.h): no step asks the digits which way
// to go. (Inline: it is the most of what the walk over a value list does.)
#pragma once

#include "rules/digit_words.h"
#include "rules/field_layout.h"

// Writes at `to` (room for NUMBER_TEXT_SIZE bytes, of which more than the
// text may be written) what format_number writes for the field
// [field, point + 7), whose point is at `point`, when the field has the
// common shape: an optional "-", one to nine integer digits, the point and
// six digits. Returns the text's end; returns null when the field has
// another shape or when its digits alone cannot decide its text (an exact
// tie, which the value's double decides; a carry out of the first digit; a
// mantissa of 999.999 that may rescale). Reads nothing outside the field.
inline char *put_common_field(const char *field, const char *point, char *to) {
    const char *end = point + 7;
    int negative = *field == '-';
    const char *digits = field + negative;
    // The window's sixteen bytes end with the field; `skipped` of them come
    // before its first integer digit (one to nine digits: 0 to 8 skipped).
    long length = end - digits;
    if ((unsigned long)(length - 8) > 8)
        return nullptr;
    int skipped = 16 - (int)length;
    // Window bytes 0 to 7 from the field's first eight digits, moved back to
    // their place (the bytes before the field come in as 0); bytes 8 to 15
    // are the field's last eight.
    uint64_t low = (load_word(digits) >> 4 * skipped) >> 4 * skipped;
    uint64_t high = load_word(end - 8);
    uint64_t in_field = ~top_bytes(skipped);
    uint64_t point_byte = byte_at(1, 0xFF);
    if ((other_than_digits(low) & in_field) | (other_than_digits(high) & ~point_byte))
        return nullptr;
    // A nonzero digit is a byte of the field whose offset from "0" is not 0
    // (after the test above, at most 9: no carry leaves a byte).
    uint64_t nonzero_low = ((low ^ ZERO_DIGITS) + LOW_SEVEN) & in_field & HIGH_BITS;
    uint64_t nonzero_high = ((high ^ ZERO_DIGITS) + LOW_SEVEN) & ~point_byte & HIGH_BITS;
    // One bit for each window byte that holds a nonzero digit (bit w for
    // byte w); the lowest is the first significant digit.
    unsigned nonzero = gather_flags(nonzero_low) | gather_flags(nonzero_high) << 8;
    int first = __builtin_ctz(nonzero | 0x10000); // ZERO_FIELD for none
    // 0.000010 is the one value whose first digit is not enough: "10e-6".
    first += (TEN_MILLIONTHS - 14) * ((nonzero == 0x4000) & (end[-2] == '1'));
    const FieldLayout &layout = field_layouts.of[first];
    // The window from the layout's first byte on, read from the field, then
    // the point put in where the layout moves it (the bytes after it step
    // back by one).
    uint64_t text = load_word(end - 16 + layout.read_at) << layout.read_shift;
    text = (text & layout.keep_in_place) |
           ((text >> 8) & ~layout.keep_in_place & ~layout.point_byte) | layout.point_char;
    return put_laid_out_field(text, layout, nonzero, end, negative, to);
}
