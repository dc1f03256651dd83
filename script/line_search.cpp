#include "script/line_search.h"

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
// Sixteen positions at a time: a line feed, then "<", then `a` or `b`. Most
// lines of a script fail the first two tests together, so the scan costs
// about what reading the bytes costs, without a call per line.
static const char *find_by_vectors(const char *from, const char *end, char a, char b) {
    const __m128i feed = _mm_set1_epi8('\n');
    const __m128i open = _mm_set1_epi8('<');
    const __m128i lower = _mm_set1_epi8(0x20);
    const __m128i want_a = _mm_set1_epi8(a);
    const __m128i want_b = _mm_set1_epi8(b);
    const char *at = from;
    for (; end - at >= 18; at += 16) {
        __m128i first = _mm_loadu_si128((const __m128i *)at);
        __m128i second = _mm_loadu_si128((const __m128i *)(at + 1));
        __m128i third = _mm_or_si128(_mm_loadu_si128((const __m128i *)(at + 2)), lower);
        __m128i hit =
            _mm_and_si128(_mm_cmpeq_epi8(first, feed), _mm_cmpeq_epi8(second, open));
        hit = _mm_and_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(third, want_a),
                                              _mm_cmpeq_epi8(third, want_b)));
        int mask = _mm_movemask_epi8(hit);
        if (mask)
            return at + __builtin_ctz((unsigned)mask) + 1;
    }
    // The rest: from the start of the line that holds `at`.
    const char *line = at;
    while (line > from && line[-1] != '\n')
        line--;
    return find_by_lines(line, end, a, b);
}
#endif

const char *find_line_opening(const char *from, const char *end, char a, char b) {
    if (from >= end || opens_with(from, end, a, b))
        return from;
#ifdef __SSE2__
    return find_by_vectors(from, end, a, b);
#else
    return find_by_lines(from, end, a, b);
#endif
}
