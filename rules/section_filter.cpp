// A line needs the rules' attention when it starts with "<" (a tag line) or
// with "mov", "mar" or "fac" in any case (a special key may follow), when a
// comma in it is followed by anything but a blank (the separator is
// rewritten), or when a point in it has a comma or a line break seven bytes
// on (a six-decimal field may end there). Any other line is written as it
// stands. The vector test looks for these bytes sixteen positions at a time
// and leaves a line it flags to the rules, which write it exactly, changed or
// not; the last bytes are tested line by line.
#include "rules/section_filter.h"

#include "script/line.h"
#include "script/section_line.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Line by line, exactly: for the last bytes, and where no vector unit is known.
static const char *find_by_lines(const char *from, const char *end) {
    const char *line = from;
    while (line < end) {
        const char *feed = find_byte(line, end, '\n');
        const char *next = feed ? feed + 1 : end;
        Line candidate = {line, (size_t)(next - line)};
        if (line[0] == '<' || !section_line_unchanged(candidate))
            return line;
        line = next;
    }
    return end;
}

#ifdef __SSE2__
// Bytes read around each position: the one before it and seven after it.
enum { LOOK_BEHIND = 1, LOOK_AHEAD = 7 };

static __m128i load(const char *at) {
    return _mm_loadu_si128((const __m128i *)at);
}

static __m128i equals(__m128i bytes, char c) {
    return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c));
}

// Of the sixteen positions at `at`: in *starts those that begin a line, and
// returned, those that call for a closer look.
static unsigned attention(const char *at, unsigned *starts) {
    const __m128i lower = _mm_set1_epi8(0x20);
    __m128i first = load(at);
    __m128i second = load(at + 1);
    __m128i first_lower = _mm_or_si128(first, lower);
    __m128i second_lower = _mm_or_si128(second, lower);
    __m128i third_lower = _mm_or_si128(load(at + 2), lower);
    __m128i seventh = load(at + LOOK_AHEAD);
    __m128i line_starts = equals(load(at - LOOK_BEHIND), '\n');
    __m128i special = _mm_or_si128(
        _mm_and_si128(equals(first_lower, 'm'),
                      _mm_or_si128(_mm_and_si128(equals(second_lower, 'o'),
                                                 equals(third_lower, 'v')),
                                   _mm_and_si128(equals(second_lower, 'a'),
                                                 equals(third_lower, 'r')))),
        _mm_and_si128(equals(first_lower, 'f'),
                      _mm_and_si128(equals(second_lower, 'a'), equals(third_lower, 'c'))));
    __m128i opening = _mm_and_si128(line_starts, _mm_or_si128(equals(first, '<'), special));
    __m128i comma = _mm_andnot_si128(equals(second, ' '), equals(first, ','));
    __m128i ends = _mm_or_si128(equals(seventh, ','),
                                _mm_or_si128(equals(seventh, '\r'), equals(seventh, '\n')));
    __m128i point = _mm_and_si128(equals(first, '.'), ends);
    *starts = (unsigned)_mm_movemask_epi8(line_starts);
    return (unsigned)_mm_movemask_epi8(_mm_or_si128(opening, _mm_or_si128(comma, point)));
}

// The start of the line that holds the flagged position `at + bit`: the last
// line start among the positions at `at` up to it, else found going back
// from `at`, but not before `from`, a line start.
static const char *line_holding(const char *from, const char *at, unsigned starts,
                                int bit) {
    unsigned before = bit == 31 ? starts : starts & ((2u << bit) - 1);
    if (before)
        return at + (31 - __builtin_clz(before));
    while (at > from && at[-1] != '\n')
        at--;
    return at;
}

// The last bytes, from the start of the line that holds `at`.
static const char *finish_by_lines(const char *from, const char *at, const char *end) {
    while (at > from && at[-1] != '\n')
        at--;
    return find_by_lines(at, end);
}

static const char *find_by_vectors(const char *from, const char *end) {
    const char *at = from;
    for (; end - at >= 16 + LOOK_AHEAD; at += 16) {
        unsigned starts;
        unsigned mask = attention(at, &starts);
        if (mask)
            return line_holding(from, at, starts, __builtin_ctz(mask));
    }
    return finish_by_lines(from, at, end);
}

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SECTION_FILTER_AVX2 1

#define WIDE __attribute__((target("avx2")))

WIDE static __m256i wide_load(const char *at) {
    return _mm256_loadu_si256((const __m256i *)at);
}

WIDE static __m256i wide_equals(__m256i bytes, char c) {
    return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(c));
}

// As attention, for the thirty-two positions at `at`.
WIDE static unsigned wide_attention(const char *at, unsigned *starts) {
    const __m256i lower = _mm256_set1_epi8(0x20);
    __m256i first = wide_load(at);
    __m256i second = wide_load(at + 1);
    __m256i first_lower = _mm256_or_si256(first, lower);
    __m256i second_lower = _mm256_or_si256(second, lower);
    __m256i third_lower = _mm256_or_si256(wide_load(at + 2), lower);
    __m256i seventh = wide_load(at + LOOK_AHEAD);
    __m256i line_starts = wide_equals(wide_load(at - LOOK_BEHIND), '\n');
    __m256i special = _mm256_or_si256(
        _mm256_and_si256(wide_equals(first_lower, 'm'),
                         _mm256_or_si256(_mm256_and_si256(wide_equals(second_lower, 'o'),
                                                          wide_equals(third_lower, 'v')),
                                         _mm256_and_si256(wide_equals(second_lower, 'a'),
                                                          wide_equals(third_lower, 'r')))),
        _mm256_and_si256(wide_equals(first_lower, 'f'),
                         _mm256_and_si256(wide_equals(second_lower, 'a'),
                                          wide_equals(third_lower, 'c'))));
    __m256i opening =
        _mm256_and_si256(line_starts, _mm256_or_si256(wide_equals(first, '<'), special));
    __m256i comma = _mm256_andnot_si256(wide_equals(second, ' '), wide_equals(first, ','));
    __m256i ends =
        _mm256_or_si256(wide_equals(seventh, ','), _mm256_or_si256(wide_equals(seventh, '\r'),
                                                                    wide_equals(seventh, '\n')));
    __m256i point = _mm256_and_si256(wide_equals(first, '.'), ends);
    *starts = (unsigned)_mm256_movemask_epi8(line_starts);
    return (unsigned)_mm256_movemask_epi8(
        _mm256_or_si256(opening, _mm256_or_si256(comma, point)));
}

WIDE static const char *find_by_wide_vectors(const char *from, const char *end) {
    const char *at = from;
    for (; end - at >= 32 + LOOK_AHEAD; at += 32) {
        unsigned starts;
        unsigned mask = wide_attention(at, &starts);
        if (mask)
            return line_holding(from, at, starts, __builtin_ctz(mask));
    }
    return finish_by_lines(from, at, end);
}
#endif

const char *find_section_line_to_handle(const char *from, const char *end) {
#if defined(SECTION_FILTER_AVX2)
    static const int wide = __builtin_cpu_supports("avx2");
    if (wide)
        return find_by_wide_vectors(from, end);
#endif
    return find_by_vectors(from, end);
}
#else
const char *find_section_line_to_handle(const char *from, const char *end) {
    return find_by_lines(from, end);
}
#endif
