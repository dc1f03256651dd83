// Text looked at eight bytes at a time, in one 64-bit word. A word is read
// from the text in reading order whatever the machine's byte order: the
// text's first byte is the word's most significant one, so that shifting a
// word left moves later bytes forward, and carries run from the last byte
// towards the first, as in a decimal number. Every test here is exact for
// each byte on its own: no carry crosses from one byte into the next.
#pragma once

#include <cstdint>
#include <cstring>

// The eight bytes at `at`, the first in the top byte.
inline uint64_t load_word(const char *at) {
    unsigned char b[8];
    memcpy(b, at, 8);
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t word;
    memcpy(&word, b, 8);
    return __builtin_bswap64(word);
#elif defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    uint64_t word;
    memcpy(&word, b, 8);
    return word;
#else
    uint64_t word = 0;
    for (int i = 0; i < 8; i++)
        word = word << 8 | b[i];
    return word;
#endif
}

// Writes `word` as eight bytes at `at`, its top byte first.
inline void store_word(char *at, uint64_t word) {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
    memcpy(at, &word, 8);
#elif defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    memcpy(at, &word, 8);
#else
    for (int i = 7; i >= 0; i--, word >>= 8)
        at[i] = (char)(word & 0xFF);
#endif
}

// A word holding `byte` in each of its bytes.
constexpr uint64_t each_byte(unsigned byte) {
    return 0x0101010101010101ull * byte;
}

static const uint64_t HIGH_BITS = 0x8080808080808080ull;
static const uint64_t LOW_SEVEN = 0x7F7F7F7F7F7F7F7Full;
static const uint64_t ZERO_DIGITS = 0x3030303030303030ull; // "00000000"

// The high bit of each byte of `word` that is not a digit.
inline uint64_t other_than_digits(uint64_t word) {
    uint64_t offset = word ^ ZERO_DIGITS; // a digit becomes a byte below 10
    return (((offset & LOW_SEVEN) + each_byte(0x76)) | offset) & HIGH_BITS;
}

// The high bit of each byte of `word` that is not zero.
inline uint64_t nonzero_bytes(uint64_t word) {
    return (((word & LOW_SEVEN) + LOW_SEVEN) | word) & HIGH_BITS;
}

// The high bit of each byte of `word` that equals `byte`.
inline uint64_t bytes_equal(uint64_t word, unsigned byte) {
    return ~nonzero_bytes(word ^ each_byte(byte)) & HIGH_BITS;
}

// The word's top `count` bytes all ones, the rest zero (count 0 to 8).
inline uint64_t top_bytes(int count) {
    return ~((~0ull >> 4 * count) >> 4 * count);
}

// Which byte, counted from the first, holds the first (last) high bit of
// `flags`, which is not 0.
inline int first_flagged(uint64_t flags) {
    return __builtin_clzll(flags) >> 3;
}
inline int last_flagged(uint64_t flags) {
    return 7 - (__builtin_ctzll(flags) >> 3);
}

// The high bits of `flags` gathered into one byte: the first byte's flag
// becomes bit 0, the last one's bit 7.
inline unsigned gather_flags(uint64_t flags) {
    return (unsigned)(((flags >> 7) * 0x8040201008040201ull) >> 56);
}

inline int is_digit(char c) {
    return (unsigned)((unsigned char)c - '0') <= 9;
}
