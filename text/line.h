// A line of the mapped script, seen in place: never copied, never terminated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// `length` counts the bytes through the line feed; a last line may lack one.
struct Line {
    const char *start;
    size_t length;
};

// Starts fetching the bytes a page past `at`, so that a scan that finds each
// position from the one before is not kept waiting at every new page (the
// processor's own fetching stops at page ends). Only a hint: nothing is read,
// and the address is made as a number, never as a pointer past the script.
inline void prefetch_next_page(const char *at) {
    __builtin_prefetch((const void *)((uintptr_t)at + 4096));
}

// 1 when the eight bytes at `at` equal those at `key` (in lower case),
// ignoring ASCII case: each byte from "A" to "Z" is lowered, eight at once
// (no byte's sum below carries into the next).
inline int eight_match(const char *at, const char *key) {
    uint64_t bytes, want;
    memcpy(&bytes, at, 8);
    memcpy(&want, key, 8);
    const uint64_t each = 0x0101010101010101ull;
    uint64_t low = bytes & 0x7F * each;
    uint64_t upper = (low + 0x3F * each) & ~(low + 0x25 * each) & ~bytes & 0x80 * each;
    return (bytes | upper >> 2) == want;
}

// 1 when the line's first n bytes equal `key` (written in lower case),
// ignoring ASCII case. A line
// shorter than the key does not match; nothing past the line is read.
inline int line_starts_with(Line line, const char *key, size_t n) {
    if (line.length < n)
        return 0;
    if (n >= 8) { // eight bytes at a time, the last eight overlapping
        for (size_t i = 0; i + 8 < n; i += 8)
            if (!eight_match(line.start + i, key + i))
                return 0;
        return eight_match(line.start + n - 8, key + n - 8);
    }
    for (size_t i = 0; i < n; i++) {
        unsigned char a = (unsigned char)line.start[i];
        unsigned char b = (unsigned char)key[i];
        if (a >= 'A' && a <= 'Z')
            a = (unsigned char)(a + ('a' - 'A'));
        if (a != b)
            return 0;
    }
    return 1;
}

// The line's text without its line break: a final LF goes, and a CR before it
// (or a CR that ends a last line with no LF) goes with it.
inline size_t line_text_length(Line line) {
    size_t n = line.length;
    if (n > 0 && line.start[n - 1] == '\n')
        n--;
    if (n > 0 && line.start[n - 1] == '\r')
        n--;
    return n;
}

// The first `byte` in [from, end), or null. Lines are short: sixteen bytes
// are compared at a time in line, without the set-up of a library call.
inline const char *find_byte(const char *from, const char *end, char byte) {
#ifdef __SSE2__
    const __m128i want = _mm_set1_epi8(byte);
    for (; end - from >= 16; from += 16) {
        unsigned mask = (unsigned)_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)from), want));
        if (mask)
            return from + __builtin_ctz(mask);
    }
#endif
    return (const char *)memchr(from, byte, (size_t)(end - from));
}
