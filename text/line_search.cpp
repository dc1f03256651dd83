#include "text/line_search.h"

#include "text/line.h"

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

static int opens_with(const char *line, const char *end, char a, char b) {
    if (end - line < 2 || line[0] != '<')
        return 0;
    char second = (char)(line[1] | 0x20); // lower case for letters; "/" stays
    return second == a || second == b;
}

// Line by line, for the last bytes (and where no vector unit is known).
static const char *find_by_lines(const char *from, const char *end, char a, char b) {
    const char *line = from;
    while (line < end && !opens_with(line, end, a, b)) {
        const char *feed = (const char *)memchr(line, '\n', (size_t)(end - line));
        line = feed ? feed + 1 : end;
    }
    return line;
}

#ifdef __SSE2__
// Back to the start of the line that holds `at`, then line by line.
static const char *finish_by_lines(const char *from, const char *at, const char *end,
                                   char a, char b) {
    const char *line = at;
    while (line > from && line[-1] != '\n')
        line--;
    return find_by_lines(line, end, a, b);
}

// Of the lines after the line feeds at the set bits of `feeds` (bit i for
// at[i]), whose second byte is already known to fit, the first that starts
// with "<"; null when none does.
static const char *first_opening(const char *at, uint64_t feeds) {
    for (; feeds; feeds &= feeds - 1) {
        const char *line = at + __builtin_ctzll(feeds) + 1;
        if (*line == '<')
            return line;
    }
    return nullptr;
}

// Sixteen positions at a time: a line feed whose line's second byte is `a`
// or `b`; the "<" before it is checked on the few such lines. Most lines of
// a script fail the test, so the scan costs about what reading the bytes
// costs, without a call per line.
static const char *find_by_vectors(const char *from, const char *end, char a, char b) {
    const __m128i feed = _mm_set1_epi8('\n');
    const __m128i lower = _mm_set1_epi8(0x20);
    const __m128i want_a = _mm_set1_epi8(a);
    const __m128i want_b = _mm_set1_epi8(b);
    const char *at = from;
    for (; end - at >= 18; at += 16) {
        prefetch_next_page(at);
        __m128i first = _mm_loadu_si128((const __m128i *)at);
        __m128i third = _mm_or_si128(_mm_loadu_si128((const __m128i *)(at + 2)), lower);
        __m128i hit = _mm_and_si128(
            _mm_cmpeq_epi8(first, feed),
            _mm_or_si128(_mm_cmpeq_epi8(third, want_a), _mm_cmpeq_epi8(third, want_b)));
        const char *line = first_opening(at, (unsigned)_mm_movemask_epi8(hit));
        if (line)
            return line;
    }
    return finish_by_lines(from, at, end, a, b);
}

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LINE_SEARCH_AVX2 1

// The same, 64 positions at a time, where the processor has AVX2.
__attribute__((target("avx2"))) static const char *
find_by_wide_vectors(const char *from, const char *end, char a, char b) {
    const __m256i feed = _mm256_set1_epi8('\n');
    const __m256i lower = _mm256_set1_epi8(0x20);
    const __m256i want_a = _mm256_set1_epi8(a);
    const __m256i want_b = _mm256_set1_epi8(b);
    const char *at = from;
    for (; end - at >= 66; at += 64) {
        prefetch_next_page(at);
        uint64_t mask = 0;
        for (int half = 0; half < 2; half++) {
            const char *part = at + 32 * half;
            __m256i first = _mm256_loadu_si256((const __m256i *)part);
            __m256i third =
                _mm256_or_si256(_mm256_loadu_si256((const __m256i *)(part + 2)), lower);
            __m256i hit =
                _mm256_and_si256(_mm256_cmpeq_epi8(first, feed),
                                 _mm256_or_si256(_mm256_cmpeq_epi8(third, want_a),
                                                 _mm256_cmpeq_epi8(third, want_b)));
            mask |= (uint64_t)(uint32_t)_mm256_movemask_epi8(hit) << (32 * half);
        }
        const char *line = first_opening(at, mask);
        if (line)
            return line;
    }
    return finish_by_lines(from, at, end, a, b);
}
#endif
#endif

const char *find_line_opening(const char *from, const char *end, char a, char b) {
    if (from >= end || opens_with(from, end, a, b))
        return from;
#if defined(LINE_SEARCH_AVX2)
    static const int wide = __builtin_cpu_supports("avx2");
    if (wide)
        return find_by_wide_vectors(from, end, a, b);
    return find_by_vectors(from, end, a, b);
#elif defined(__SSE2__)
    return find_by_vectors(from, end, a, b);
#else
    return find_by_lines(from, end, a, b);
#endif
}
