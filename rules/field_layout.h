// How the short text of a six-decimal field of the common shape is laid out,
// chosen by one number: where its first significant digit stands. Both ways
// of reading a field (eight bytes at a time, or in a vector) lay it out by
// these layouts and take the rare roundings here, so that they write the
// same bytes.
//
// The field is seen through a window of sixteen bytes that ends where the
// field ends: its point is at window byte 9, its integer digits end at byte
// 8 and its six decimals fill bytes 10 to 15. The first significant digit's
// window byte (0 to 15, never 9; ZERO_FIELD when every digit is "0",
// TEN_MILLIONTHS for exactly 0.000010) picks a layout, which says which
// window bytes make up the text, where its point goes, where it rounds, how
// short it may be cut and what follows it:
//
//   byte 0 to 2   1000000 and up: "ddd.ddd", "dd.dddd", "d.ddddd", then "e6";
//                 the seventh significant digit rounds the sixth
//   byte 3 to 8   1 to 999999: the field's own bytes from that digit on,
//                 rounded at the sixth significant digit
//   byte 10 to 13 0.0001 to 0.999999: "0." and the six decimals
//   byte 14       0.000011 to 0.000099: "d.d" then "e-05"
//   byte 15       0.000001 to 0.000009: "d" then "e-6"
//
// Trailing zeros, and a point left bare, are cut off. Three cases are left to
// the exact path: a rounding that carries out of the first digit (999999.5
// prints as "1e+06"), a seventh digit of exactly half a unit (a tie, which
// the value's double decides), and 999999xxx.xxxxxx, whose mantissa the
// double may rescale to "e9".
#pragma once

#include "rules/digit_words.h"

#include <cstdint>

enum { WINDOW_POINT = 9, ZERO_FIELD = 16, TEN_MILLIONTHS = 17, FIELD_LAYOUTS = 18 };

struct FieldLayout {
    // The text, made from the window.
    uint64_t keep_in_place; // text bytes before the point moved in (all: none moved in)
    uint64_t point_byte;    // 0xFF at the text's point
    uint64_t point_char;    // "." at the text's point
    uint64_t suffix;        // what follows the digits, first byte on top
    // 1 in the text byte of the sixth significant digit (0 where the layout
    // does not round), and that byte.
    uint64_t round_unit;
    int8_t round_at;
    // The window bytes of the sixth and the seventh significant digit (the
    // point where the layout does not round, which is neither "9" nor "5"
    // and up), and window bits of the digits after the seventh.
    int8_t sixth;
    int8_t seventh;
    uint16_t after_seventh;
    // The window bits of the digits that may end the text, and the text's
    // length: by the window byte of the last of them that is not "0" (0 to
    // 15), and rounded up (16 to 31).
    uint16_t cut_window;
    int8_t lengths[32];
    // 1 where a sixth significant digit "9" may also mean a mantissa of
    // 999.999, which may rescale to "e9": the text bytes that then are all
    // "9" leave the field to the exact path.
    uint8_t nines_matter;
    uint64_t nines_mask;
    uint64_t nines;
    // For rounding through nines (round_through_nines): the text bytes that
    // may end the text, and the least length.
    uint64_t cut_bytes;
    int8_t keep;
    int8_t suffix_length;
    // Where the eight bytes are read from that hold the text (at most eight
    // bytes into the window, within the field), and how far they are moved
    // up to start with it.
    int8_t read_at;
    int8_t read_shift;
};

// The description each layout is made from.
struct LayoutPlan {
    int first;       // window byte of the text's first byte
    int point;       // text byte of the point
    int moves_point; // the point is put in at `point` (else it is there)
    int last;        // the last text byte that may be kept
    int keep;        // bytes always kept
    int round_at;    // text byte of the sixth significant digit, or -1
    int seventh;     // window byte of the seventh significant digit
    const char *suffix;
};

constexpr LayoutPlan layout_plan(int at) {
    // 1000000 and up: the mantissa has 3 - at integer digits.
    if (at <= 2)
        return {at, 3 - at, 1, 6, 3 - at, 6, at + 6, "e6"};
    // Below 1000000, from 1 on: 9 - at integer digits, in place.
    if (at <= 8)
        return {at, 9 - at, 0, 6, 9 - at, at == 3 ? 5 : 6, at == 3 ? 10 : at + 7, ""};
    if (at <= 13) // below 1: "0." and the decimals, nothing to round
        return {8, 1, 0, 7, 1, -1, 255, ""};
    if (at == 14)
        return {14, 1, 1, 2, 1, -1, 255, "e-05"};
    if (at == 15)
        return {15, 1, 1, 0, 1, -1, 255, "e-6"};
    if (at == ZERO_FIELD) // "0": the last integer digit alone
        return {8, 1, 0, 0, 1, -1, 255, ""};
    return {14, 2, 1, 1, 2, -1, 255, "e-6"}; // TEN_MILLIONTHS: "10e-6"
}

constexpr uint64_t byte_at(int index, unsigned value) {
    return (uint64_t)value << (56 - 8 * index);
}

constexpr uint64_t top_bytes_of(int count) {
    return count >= 8 ? ~0ull : ~(~0ull >> (8 * count));
}

constexpr uint64_t text_word(const char *text) {
    uint64_t word = 0;
    for (int i = 0; i < 8 && text[i]; i++)
        word |= byte_at(i, (unsigned char)text[i]);
    return word;
}

constexpr int text_length(const char *text) {
    int n = 0;
    while (text[n])
        n++;
    return n;
}

// The window byte that text byte `i` comes from.
constexpr int window_byte(LayoutPlan plan, int i) {
    return plan.moves_point && i > plan.point ? plan.first + i - 1 : plan.first + i;
}

constexpr FieldLayout field_layout(int at) {
    LayoutPlan plan = layout_plan(at);
    FieldLayout layout = {};
    layout.keep_in_place = plan.moves_point ? top_bytes_of(plan.point) : ~0ull;
    layout.point_byte = byte_at(plan.point, 0xFF);
    layout.point_char = byte_at(plan.point, '.');
    layout.suffix = text_word(plan.suffix);
    int rounds = plan.round_at >= 0;
    layout.round_unit = rounds ? byte_at(plan.round_at, 1) : 0;
    layout.round_at = (int8_t)(rounds ? plan.round_at : 15); // 15: past the text
    layout.sixth = (int8_t)(rounds ? window_byte(plan, plan.round_at) : WINDOW_POINT);
    layout.seventh = (int8_t)(rounds ? plan.seventh : WINDOW_POINT);
    for (int w = plan.seventh + 1; rounds && w < 16; w++)
        layout.after_seventh |= (uint16_t)(w == WINDOW_POINT ? 0 : 1u << w);
    int up_length =
        rounds && plan.round_at + 1 > plan.keep ? plan.round_at + 1 : plan.keep;
    for (int w = 0; w < 16; w++) {
        layout.lengths[w] = (int8_t)plan.keep;
        layout.lengths[16 + w] = (int8_t)up_length;
    }
    for (int i = 0; i <= plan.last; i++) {
        if (i == plan.point)
            continue;
        int w = window_byte(plan, i);
        layout.cut_window |= (uint16_t)(1u << w);
        layout.lengths[w] = (int8_t)(i + 1 > plan.keep ? i + 1 : plan.keep);
    }
    layout.nines_matter = at == 0;
    layout.nines_mask = at == 0 ? 0xFFFFFF00FFFFFF00ull : 0; // "999.999"
    layout.nines = at == 0 ? 0x3939390039393900ull : 1;
    layout.cut_bytes = top_bytes_of(plan.last + 1) & ~layout.point_byte;
    layout.keep = (int8_t)plan.keep;
    layout.suffix_length = (int8_t)text_length(plan.suffix);
    layout.read_at = (int8_t)(plan.first < 8 ? plan.first : 8);
    layout.read_shift = (int8_t)(plan.first < 8 ? 0 : 8 * (plan.first - 8));
    return layout;
}

struct FieldLayouts {
    FieldLayout of[FIELD_LAYOUTS];
};

constexpr FieldLayouts all_field_layouts() {
    FieldLayouts all = {};
    for (int at = 0; at < FIELD_LAYOUTS; at++)
        all.of[at] = field_layout(at);
    return all;
}

static constexpr FieldLayouts field_layouts = all_field_layouts();

// The rare ends of a field's text, at `to`: `text` is the layout's bytes of
// the window in reading order in one word, its point in place; `up` says
// whether it rounds up at the sixth significant digit, here perhaps a "9",
// whose carry runs back through nines and the point. Returns null for a tie
// and for a mantissa of 999.999 that may rescale, and where the carry
// leaves the first digit (999999.5 prints as "1e+06"): the exact path's.
// Else as put_laid_out_field.
inline char *round_through_nines(uint64_t text, const FieldLayout &layout, uint64_t up,
                                 int tie, char *to) {
    if (tie || (text & layout.nines_mask) == layout.nines)
        return nullptr;
    // Each digit plus 0xC6 (a "9" becomes 0xFF) and the point as 0xFF, so
    // that adding the unit carries through nines and the point alike.
    uint64_t biased = (text + each_byte(0xC6)) | layout.point_byte;
    uint64_t rounded = biased + (layout.round_unit & (0 - up));
    if (rounded < biased)
        return nullptr;
    // Back to digits: a byte that carried is 0, the others lose their 0xC6.
    rounded -= ((rounded & HIGH_BITS) >> 7) * 0xC6;
    rounded = ((rounded | ZERO_DIGITS) & ~layout.point_byte) | layout.point_char;
    // The text ends after its last nonzero digit, or after `keep` bytes.
    uint64_t digits = (rounded ^ ZERO_DIGITS) & layout.cut_bytes;
    uint64_t nonzero = ((digits + LOW_SEVEN) & HIGH_BITS) | HIGH_BITS << 56;
    int length = last_flagged(nonzero) + 1;
    length = length > layout.keep ? length : layout.keep;
    store_word(to, rounded);
    store_word(to + length, layout.suffix);
    return to + length + layout.suffix_length;
}

// Writes the field's text at `to` (room for NUMBER_TEXT_SIZE bytes, of which
// up to 17 are written) and returns its end, or null for the cases left to
// the exact path. `text` is the layout's bytes of the window in reading
// order, its point in place; `nonzero` has bit w set where window byte w is
// a nonzero digit; the field ends at `end` and has a "-" when `negative`.
// Rounding up is an addition to the sixth significant digit: only when
// that digit is a "9" does it carry, which is rare and taken apart.
inline char *put_laid_out_field(uint64_t text, const FieldLayout &layout,
                                unsigned nonzero, const char *end, int negative,
                                char *to) {
    char seventh = end[layout.seventh - 16];
    uint64_t up = seventh >= '5';
    int tie = (seventh == '5') & ((nonzero & layout.after_seventh) == 0);
    int nine = end[layout.sixth - 16] == '9';
    *to = '-';
    to += negative;
    if (tie | (nine & (up | layout.nines_matter)))
        return round_through_nines(text, layout, up, tie, to);
    text += layout.round_unit & (0 - up);
    // Rounded up, the text ends with the raised digit; else after the last
    // nonzero digit it keeps.
    int last = 31 - __builtin_clz((nonzero & layout.cut_window) | 1);
    int length = layout.lengths[last + 16 * (int)up];
    store_word(to, text);
    store_word(to + length, layout.suffix);
    return to + length + layout.suffix_length;
}
