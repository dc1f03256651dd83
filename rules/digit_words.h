// Digit characters tested and counted eight at a time, in one machine word
// loaded straight from the text (never assembled from smaller stores, which
// would stall the load). Byte i of the text is byte i of the word from its
// low end on a little-endian machine; elsewhere the bytes are looked at one
// by one.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define DIGIT_WORDS_LITTLE_ENDIAN 1
#else
#define DIGIT_WORDS_LITTLE_ENDIAN 0
#endif

inline int is_digit(char c) {
    return (unsigned)((unsigned char)c - '0') <= 9;
}

inline uint64_t load_eight(const char *at) {
    uint64_t word;
    memcpy(&word, at, 8);
    return word;
}

static const uint64_t zero_digits = 0x3030303030303030; // "00000000"

// The high bit of each byte of `word` that is not a digit. A carry out of
// such a byte may spoil the bytes after it, never the ones before.
inline uint64_t other_than_digits(uint64_t word) {
    uint64_t offset = word ^ zero_digits; // a digit becomes a byte below 10
    return ((offset + 0x7676767676767676) | offset) & 0x8080808080808080;
}

// How many of the eight bytes at `at` are digits before the first that is
// not (8 when all are).
inline int leading_digits(const char *at) {
#if DIGIT_WORDS_LITTLE_ENDIAN
    uint64_t other = other_than_digits(load_eight(at));
    return other ? __builtin_ctzll(other) / 8 : 8;
#else
    int count = 0;
    while (count < 8 && is_digit(at[count]))
        count++;
    return count;
#endif
}

// How many of the first `count` bytes at `at` (count <= 9; eight readable
// bytes at `at`, the first `count` digits) are leading "0"s.
inline int leading_zeros(const char *at, int count) {
#if DIGIT_WORDS_LITTLE_ENDIAN
    uint64_t nonzero = load_eight(at) ^ zero_digits; // a "0" is a zero byte
    int zeros = nonzero ? __builtin_ctzll(nonzero) / 8 : 8;
    if (zeros == 8 && count > 8 && at[8] == '0')
        zeros = 9;
    return zeros < count ? zeros : count;
#else
    int zeros = 0;
    while (zeros < count && at[zeros] == '0')
        zeros++;
    return zeros;
#endif
}

// 1 when the eight bytes at `point - 1` are a digit, the point and six
// digits.
inline int point_between_digits(const char *point) {
#if DIGIT_WORDS_LITTLE_ENDIAN
    uint64_t word = load_eight(point - 1);
    uint64_t as_digit = (word & ~(uint64_t)0xFF00) | 0x3000; // the point as a "0"
    return point[0] == '.' && other_than_digits(as_digit) == 0;
#else
    if (point[0] != '.' || !is_digit(point[-1]))
        return 0;
    for (int i = 1; i <= 6; i++)
        if (!is_digit(point[i]))
            return 0;
    return 1;
#endif
}

// Among bytes `from` to `to` - 1 of the eight at `at` (0 <= from < to <= 8),
// the index of the first and of the last one that is not "0", or -1 for
// both when all are "0".
inline void nonzero_span(const char *at, int from, int to, int *first, int *last) {
#if DIGIT_WORDS_LITTLE_ENDIAN
    uint64_t span = (~(uint64_t)0 << (8 * from)) & (~(uint64_t)0 >> (64 - 8 * to));
    uint64_t nonzero = (load_eight(at) ^ zero_digits) & span;
    *first = nonzero ? __builtin_ctzll(nonzero) / 8 : -1;
    *last = nonzero ? (63 - __builtin_clzll(nonzero)) / 8 : -1;
#else
    *first = *last = -1;
    for (int i = from; i < to; i++) {
        if (at[i] != '0') {
            if (*first < 0)
                *first = i;
            *last = i;
        }
    }
#endif
}
