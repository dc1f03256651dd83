// A line needs the rules' attention when it starts with "<" (a tag line) or
// with the first three bytes of a special key in any case ("mov", "mar",
// "fac": the key may follow; key_rules.h), when a comma in it is followed
// by anything but a blank (the separator is rewritten), or when a point in it
// has a comma or a line break seven bytes on (a six-decimal field may end
// there). Any other line is written as it stands. The vector test looks for
// these bytes many positions at a time: "<" and commas in the vector alone;
// points with a comma or a line break seven bytes on by a look at the six
// bytes between (a comma there ends the field before, as in "w1.3db, 0,");
// lines that start with a key's first byte (in the wide vector: and whose
// third byte is a key's third, which passes over "mass" and "fuse") by a
// look at their first three bytes. A line it
// flags goes to the rules, which write it exactly, changed or not; the last
// bytes are tested line by line.
#include "rules/section_filter.h"

#include "rules/digit_words.h"
#include "rules/key_rules.h"
#include "rules/section_line.h"
#include "text/line.h"

#include <cstring>

// Line by line, exactly: for the last bytes, and where no vector unit is known.
static const char *find_by_lines(const char *from, const char *end) {
    const char *line = from;
    while (line < end) {
        prefetch_next_page(line);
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
#include <emmintrin.h>

// Bytes read around each position: the one before it and seven after it.
enum { LOOK_BEHIND = 1, LOOK_AHEAD = 7 };

// What one look at a block of positions found, a bit for each position.
struct Attention {
    unsigned sure;   // a tag line's "<", a comma to rewrite
    unsigned points; // a point with a comma or a line break seven bytes on
    unsigned maybe;  // the start of a line that begins as a special key may
    unsigned starts; // the start of a line
};

// A line at `line` that begins with a special key's first three bytes, in
// either case (eight bytes are read: the block's look ahead allows them).
static int starts_special(const char *line) {
    uint64_t first_three = (load_word(line) | 0x2020200000000000ull) >> 40;
    for (const KeyRule &each : key_rules)
        if (first_three == key_prefix(each))
            return 1;
    return 0;
}

// A point at `point` with a comma or a line break seven bytes on may end a
// six-decimal field there only with no comma in the six bytes between.
static int ends_field(const char *point) {
    uint64_t between = load_word(point) & 0x00FFFFFFFFFFFF00ull;
    return bytes_equal(between, ',') == 0;
}

// The first position at `at` that needs the rules, or -1.
static int first_needing_rules(const char *at, Attention found) {
    // A point counts where it may end a field, a line starting with "m" or
    // "f" where its key may be special.
    int sure = found.sure ? __builtin_ctz(found.sure) : 32;
    for (unsigned doubt = found.points | found.maybe; doubt; doubt &= doubt - 1) {
        int bit = __builtin_ctz(doubt);
        if (bit > sure)
            break;
        if ((found.points >> bit & 1) ? ends_field(at + bit) : starts_special(at + bit))
            return bit;
    }
    return sure < 32 ? sure : -1;
}

static const char *line_start_before(const char *from, const char *at);

// The start of the line that holds position `at + bit`: the last line start
// among the positions at `at` up to it, else found going back from `at`, but
// not before `from`, a line start.
static const char *line_holding(const char *from, const char *at, unsigned starts,
                                int bit) {
    unsigned before = bit == 31 ? starts : starts & ((2u << bit) - 1);
    if (before)
        return at + (31 - __builtin_clz(before));
    return line_start_before(from, at);
}

// The start of the line that the block of positions at `at` flags, or null.
static inline const char *flagged_line(const char *from, const char *at,
                                       Attention found) {
    if ((found.sure | found.points | found.maybe) == 0)
        return nullptr;
    int bit = first_needing_rules(at, found);
    return bit < 0 ? nullptr : line_holding(from, at, found.starts, bit);
}

static __m128i load(const char *at) {
    return _mm_loadu_si128((const __m128i *)at);
}

// The start of the line that holds the byte before `at`: back to the byte
// after a line feed, but not before `from`, a line start. Sixteen bytes at a
// time where they lie after `from`.
static const char *line_start_before(const char *from, const char *at) {
    for (; at - from >= 16; at -= 16) {
        unsigned feeds = (unsigned)_mm_movemask_epi8(
            _mm_cmpeq_epi8(load(at - 16), _mm_set1_epi8('\n')));
        if (feeds)
            return at - 16 + (32 - __builtin_clz(feeds));
    }
    while (at > from && at[-1] != '\n')
        at--;
    return at;
}

// The last bytes, from the start of the line that holds `at`.
static const char *finish_by_lines(const char *from, const char *at, const char *end) {
    return find_by_lines(line_start_before(from, at), end);
}

static __m128i equals(__m128i bytes, char c) {
    return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c));
}

static Attention attention(const char *at) {
    __m128i first = load(at);
    __m128i first_lower = _mm_or_si128(first, _mm_set1_epi8(0x20));
    __m128i seventh = load(at + LOOK_AHEAD);
    __m128i starts = equals(load(at - LOOK_BEHIND), '\n');
    __m128i tag = _mm_and_si128(starts, equals(first, '<'));
    __m128i comma = _mm_andnot_si128(equals(load(at + 1), ' '), equals(first, ','));
    __m128i ends = _mm_or_si128(
        equals(seventh, ','), _mm_or_si128(equals(seventh, '\r'), equals(seventh, '\n')));
    __m128i point = _mm_and_si128(equals(first, '.'), ends);
    static constexpr KeyBytes firsts = distinct_key_bytes(0);
    __m128i first_is_key = _mm_setzero_si128();
    for (int i = 0; i < firsts.count; i++)
        first_is_key = _mm_or_si128(first_is_key, equals(first_lower, firsts.of[i]));
    __m128i maybe = _mm_and_si128(starts, first_is_key);
    Attention found;
    found.sure = (unsigned)_mm_movemask_epi8(_mm_or_si128(tag, comma));
    found.points = (unsigned)_mm_movemask_epi8(point);
    found.maybe = (unsigned)_mm_movemask_epi8(maybe);
    found.starts = (unsigned)_mm_movemask_epi8(starts);
    return found;
}

static const char *find_by_vectors(const char *from, const char *end) {
    const char *at = from;
    for (; end - at >= 16 + LOOK_AHEAD; at += 16) {
        prefetch_next_page(at);
        const char *line = flagged_line(from, at, attention(at));
        if (line)
            return line;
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

// A bit for each byte of `bytes` that is one of those `set` holds at the
// places of their low four bits (-1 elsewhere): a byte equals its own entry
// only if it is one of them (a byte with its top bit set shuffles to 0,
// which it is not).
WIDE static __m256i wide_among(__m256i bytes, __m256i set) {
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(set, bytes), bytes);
}

// The same sixteen entries for both halves of a shuffle.
#define BOTH_HALVES(...) _mm256_setr_epi8(__VA_ARGS__, __VA_ARGS__)

WIDE static __m256i shuffle_set(const ShuffleSet &set) {
    return _mm256_loadu_si256((const __m256i *)set.of);
}

static constexpr ShuffleSet key_firsts = key_byte_shuffle(0);
static constexpr ShuffleSet key_thirds = key_byte_shuffle(2);

// As attention, for thirty-two positions; where none needs a closer look,
// `sure`, `points` and `maybe` are all 0 and `starts` is left unset. A
// point's line break or comma seven bytes on is found by one shuffle, and
// a line that may start with a special key by two: its first byte and its
// third are those of a key ("m" and "v" of "mov"...), in either case.
WIDE static Attention wide_attention(const char *at) {
    const __m256i ends =
        BOTH_HALVES(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, '\n', -1, ',', '\r', -1, -1);
    const __m256i lower = _mm256_set1_epi8(0x20);
    __m256i first = wide_load(at);
    __m256i starts = wide_equals(wide_load(at - LOOK_BEHIND), '\n');
    __m256i tag = _mm256_and_si256(starts, wide_equals(first, '<'));
    __m256i comma =
        _mm256_andnot_si256(wide_equals(wide_load(at + 1), ' '), wide_equals(first, ','));
    __m256i point = _mm256_and_si256(wide_equals(first, '.'),
                                     wide_among(wide_load(at + LOOK_AHEAD), ends));
    __m256i maybe = _mm256_and_si256(
        _mm256_and_si256(
            starts, wide_among(_mm256_or_si256(first, lower), shuffle_set(key_firsts))),
        wide_among(_mm256_or_si256(wide_load(at + 2), lower), shuffle_set(key_thirds)));
    __m256i sure = _mm256_or_si256(tag, comma);
    Attention found = {0, 0, 0, 0};
    if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(sure, point), maybe)) == 0)
        return found;
    found.sure = (unsigned)_mm256_movemask_epi8(sure);
    found.points = (unsigned)_mm256_movemask_epi8(point);
    found.maybe = (unsigned)_mm256_movemask_epi8(maybe);
    found.starts = (unsigned)_mm256_movemask_epi8(starts);
    return found;
}

WIDE static const char *find_by_wide_vectors(const char *from, const char *end) {
    const char *at = from;
    if (end - at >= 32 + LOOK_AHEAD) {
        const char *last = end - (32 + LOOK_AHEAD); // the last block's start
        for (; at <= last; at += 32) {
            prefetch_next_page(at);
            const char *line = flagged_line(from, at, wide_attention(at));
            if (line)
                return line;
        }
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
