// The vector variant of the value list rewriting, for x86-64 processors with
// AVX2 (and BMI1/BMI2, which every such processor has). It writes what the
// portable walk writes: it lays a field's text out by the same layouts
// (field_layout.h), decides its rounding the same way and takes the rare
// roundings by the same step; only the looking is done many bytes at a time.
// Each step says what it computes.
#include "rules/value_vectors.h"

#ifdef VALUE_VECTORS

#include "rules/field_layout.h"
#include "rules/key_rules.h"
#include "rules/six_decimal.h"
#include "rules/value_list.h"

#include <cstdint>
#include <cstring>
#include <immintrin.h>

#define VECTORS __attribute__((target("avx2,bmi,bmi2")))

int value_vectors_usable() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2");
}

// What the vector path needs of each layout (see field_layout.h), in one
// block of 128 bytes: bit w of a mask stands for window byte w.
struct alignas(128) VectorLayout {
    signed char control[16]; // the window byte of each text byte (-128: none)
    char point[16];          // "." at the text's point
    char suffix[8];          // what follows the digits
    uint16_t cut_window;     // the digits that may end the text
    uint16_t after_seventh;  // the digits after the seventh significant one
    int8_t sixth;            // the window byte of the sixth and the seventh
    int8_t seventh;          //   significant digit (the point: no rounding)
    int8_t round_at;         // the text byte of the sixth (15: none)
    uint8_t nines_matter;    // a sixth digit "9" may also mean 999.999
    int8_t suffix_length;
    int8_t lengths[32]; // the text's length (see FieldLayout)
};

constexpr VectorLayout vector_layout(int at) {
    LayoutPlan plan = layout_plan(at);
    FieldLayout common = field_layout(at);
    VectorLayout layout = {};
    for (int i = 0; i < 16; i++) {
        int from = plan.moves_point && i == plan.point ? -1 : window_byte(plan, i);
        layout.control[i] = (signed char)(from < 0 || from > 15 ? -128 : from);
    }
    layout.point[plan.point] = '.';
    for (int i = 0; plan.suffix[i]; i++)
        layout.suffix[i] = plan.suffix[i];
    layout.cut_window = common.cut_window;
    layout.after_seventh = common.after_seventh;
    layout.sixth = common.sixth;
    layout.seventh = common.seventh;
    layout.round_at = common.round_at;
    layout.nines_matter = common.nines_matter;
    layout.suffix_length = common.suffix_length;
    for (int i = 0; i < 32; i++)
        layout.lengths[i] = common.lengths[i];
    return layout;
}

struct VectorLayouts {
    VectorLayout of[FIELD_LAYOUTS];
};

constexpr VectorLayouts all_vector_layouts() {
    VectorLayouts all = {};
    for (int at = 0; at < FIELD_LAYOUTS; at++)
        all.of[at] = vector_layout(at);
    return all;
}

static constexpr VectorLayouts vector_layouts = all_vector_layouts();

// The window bits of a field's digits, by its length counted from its
// first integer digit (8 to 16): from that digit on, but the point.
struct DigitBits {
    uint16_t of[17];
};

constexpr DigitBits all_digit_bits() {
    DigitBits all = {};
    for (int length = 8; length <= 16; length++)
        all.of[length] = (uint16_t)(0xFDFFu & (0xFFFFu << (16 - length)));
    return all;
}

static constexpr DigitBits digit_bits = all_digit_bits();

// A set of bytes: 1 for each byte in it.
struct ByteSet {
    uint8_t of[256];
};

// The bytes that, after a comma, belong to the separator.
constexpr ByteSet all_blanks() {
    ByteSet all = {};
    all.of[(unsigned char)' '] = 1;
    all.of[(unsigned char)'\t'] = 1;
    return all;
}

static constexpr ByteSet blanks = all_blanks();

// The first bytes of the lines a run leaves to its caller: a tag line's
// "<", and the first letter of the special keys in either case.
constexpr ByteSet all_leads() {
    ByteSet all = {};
    all.of[(unsigned char)'<'] = 1;
    for (int c = 0; c < 256; c++)
        all.of[c] |= (uint8_t)is_key_byte((char)c, 0);
    return all;
}

static constexpr ByteSet callers_leads = all_leads();

// The vectors the walk compares with, made once for a run of lines (hidden
// from the compiler, which would make them afresh for each field).
struct Constants {
    __m128i zero_digits; // "0" in every byte
    __m128i nines;       // 9
    __m256i feeds;       // line feeds
    __m256i equals;      // "="
    __m256i commas;      // ","
};

VECTORS static inline Constants make_constants() {
    Constants c = {_mm_set1_epi8('0'), _mm_set1_epi8(9), _mm256_set1_epi8('\n'),
                   _mm256_set1_epi8('='), _mm256_set1_epi8(',')};
    __asm__(""
            : "+x"(c.zero_digits), "+x"(c.nines), "+x"(c.feeds), "+x"(c.equals),
              "+x"(c.commas));
    return c;
}

// Which way an exact tie of a field from 1 to 999999 rounds (its window's
// first significant digit at byte `first`, 3 to 8): its text is that of its
// value, the double nearest to its millionths N, which lies just above or
// below N / 10^6 and rounds that way. That double is N / 10^6 in double
// arithmetic (both exact, the quotient rounded once); it is m * 2^e, and
// m * 10^6 against N * 2^-e says on which side it lies. Returns 1 for up, 0
// for down, -1 where it is the tie itself (the exact path's).
VECTORS static int tie_rounds_up(const char *window, int first) {
    uint64_t millionths = 0;
    for (int w = first; w < 16; w++)
        if (w != WINDOW_POINT)
            millionths = millionths * 10 + (uint64_t)(window[w] - '0');
    double value = (double)millionths / 1e6;
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    // From 1 to 10^6: a normal double, 2^-52 <= 2^e <= 2^-33. Both sides in
    // 128 bits, as a high and a low word.
    unsigned shift = 1075 - (unsigned)(bits >> 52);
    unsigned long long scaled_high;
    uint64_t scaled_low = _mulx_u64((bits & 0xFFFFFFFFFFFFFull) | 0x10000000000000ull,
                                    1000000u, &scaled_high);
    uint64_t exact_high = millionths >> (64 - shift), exact_low = millionths << shift;
    if (scaled_high != exact_high)
        return scaled_high > exact_high;
    return scaled_low == exact_low ? -1 : scaled_low > exact_low;
}

// The rare roundings, in words (see round_through_nines), after the ties
// from 1 to 999999 are decided (see tie_rounds_up).
VECTORS __attribute__((noinline, cold)) static char *
round_rarely(__m128i window, __m128i text, int first, int up, int tie, char *to) {
    if (tie && first >= 3 && first <= 8) {
        char bytes[16];
        _mm_storeu_si128((__m128i *)bytes, window);
        up = tie_rounds_up(bytes, first);
        tie = up < 0;
    }
    uint64_t word = __builtin_bswap64((uint64_t)_mm_cvtsi128_si64(text));
    return round_through_nines(word, field_layouts.of[first], (uint64_t)up, tie, to);
}

// The common shape's text of the field [field, end), whose point is at
// end - 7, or null (see put_common_field). Reads the sixteen bytes before
// `end`, which may lie before the field.
VECTORS static inline char *put_common(const char *field, const char *end, char *to,
                                       const Constants &c) {
    int negative = *field == '-';
    long length = end - field - negative; // integer digits, the point and six
    if ((unsigned long)(length - 8) > 8)
        return nullptr;
    // The window: the sixteen bytes that end with the field, its point at
    // byte 9 and its first integer digit at byte 16 - length.
    __m128i window = _mm_loadu_si128((const __m128i *)(end - 16));
    // A bit for each window byte that is a digit (its offset from "0" at
    // most 9), and for each that is "0".
    __m128i offset = _mm_sub_epi8(window, c.zero_digits);
    unsigned digits = (unsigned)_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_min_epu8(offset, c.nines), offset));
    unsigned zeros = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(window, c.zero_digits));
    unsigned in_field = digit_bits.of[length];
    if (in_field & ~digits)
        return nullptr;
    // Bit w for each window byte w that holds a nonzero digit; the lowest is
    // the first significant digit.
    unsigned nonzero = in_field & ~zeros;
    int first = (int)_tzcnt_u32(nonzero | 0x10000); // ZERO_FIELD for none
    // 0.000010 is the one value whose first digit is not enough: "10e-6".
    // (Without a branch: where it is common, one would be mispredicted.)
    unsigned ten_millionths = nonzero | (unsigned)(end[-2] ^ '1') << 16; // 0x4000
    first += (TEN_MILLIONTHS - 14) * (ten_millionths == 0x4000);
    const VectorLayout &layout = vector_layouts.of[first];
    // The layout's bytes of the window with its point: the text.
    __m128i text = _mm_or_si128(
        _mm_shuffle_epi8(window, _mm_load_si128((const __m128i *)layout.control)),
        _mm_load_si128((const __m128i *)layout.point));
    // Rounding up adds one to the sixth significant digit; where that is a
    // "9", the carry runs on (rare: taken apart, with the ties).
    unsigned seventh = (unsigned char)end[layout.seventh - 16];
    unsigned up = (seventh + (256 - '5')) >> 8; // 1 from "5" on
    unsigned nine = end[layout.sixth - 16] == '9';
    unsigned tie = (seventh == '5') & ((nonzero & layout.after_seventh) == 0);
    *to = '-';
    to += negative;
    if ((nine & (up | layout.nines_matter)) | tie)
        return round_rarely(window, text, first, (int)up, (int)tie, to);
    // Rounded up, the text ends with the raised digit; else after the last
    // nonzero digit it keeps.
    int last = 31 - __builtin_clz((nonzero & layout.cut_window) | 1);
    int kept = layout.lengths[last + 16 * up];
    _mm_storeu_si128((__m128i *)to, text);
    to[layout.round_at] = (char)(to[layout.round_at] + up);
    memcpy(to + kept, layout.suffix, 8);
    return to + kept + layout.suffix_length;
}

VECTORS char *put_common_field_vectors(const char *field, const char *point, char *to) {
    return put_common(field, point + 7, to, make_constants());
}

// A bit for each of the 32 bytes at `at` that equals `byte`.
VECTORS static inline unsigned bytes_equal32(const char *at, char byte) {
    __m256i bytes = _mm256_loadu_si256((const __m256i *)at);
    return (unsigned)_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(byte)));
}

// A bit for each of the 64 bytes in `first` and `second` that equals the
// byte in each of `wanted`.
VECTORS static inline uint64_t bits_equal(__m256i first, __m256i second, __m256i wanted) {
    return (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(first, wanted)) |
           (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(second, wanted))
               << 32;
}

// Copies the `length` bytes at `from` to `to`; up to 32 more bytes on both
// sides of the copy may be read and written.
VECTORS static inline char *put_bytes(char *to, const char *from, size_t length) {
    if (length <= 32)
        _mm256_storeu_si256((__m256i *)to, _mm256_loadu_si256((const __m256i *)from));
    else
        memcpy(to, from, length);
    return to + length;
}

// The field [at, end): its short text where it is a six-decimal number, else
// its own bytes. (The byte seven before its end is looked at first, also
// where it lies before a short field: the line allows that read.)
VECTORS static inline char *put_field(const char *at, const char *end, char *to,
                                      int *rewritten, const Constants &c) {
    if (end[-7] == '.') {
        char *text_end = put_common(at, end, to, c);
        if (!text_end) {
            text_end = put_uncommon_six_decimal(at, end, to);
            if (text_end == to)
                return put_bytes(to, at, (size_t)(end - at));
        }
        *rewritten = 1;
        return text_end;
    }
    return put_bytes(to, at, (size_t)(end - at));
}

// The fields that end at the commas of one block of the value list (bit i
// of `commas` for a comma at block + i), from the field at *at on; leaves
// *at at the field after the last comma. A blank or tab after a comma
// belongs to the separator, which is written as ", ".
VECTORS static inline char *put_fields(uint64_t commas, const char *block,
                                       const char **at, char *to, int *rewritten,
                                       const Constants &c) {
    for (; commas; commas = _blsr_u64(commas)) {
        const char *comma = block + _tzcnt_u64(commas);
        to = put_field(*at, comma, to, rewritten, c);
        memcpy(to, ", ", 2);
        to += 2;
        // (The text ends before a line break, which is not a blank.)
        *at = comma + 1 + blanks.of[(unsigned char)comma[1]];
    }
    return to;
}

// The value list [list, text_end) at `to`, sixty-four bytes of commas at a
// time.
VECTORS static inline char *put_value_list(const char *list, const char *text_end,
                                           char *to, int *rewritten, const Constants &c) {
    const char *at = list;
    for (const char *block = list; block < text_end; block += 64) {
        uint64_t commas = (uint64_t)bytes_equal32(block, ',') |
                          (uint64_t)bytes_equal32(block + 32, ',') << 32;
        if (text_end - block < 64) // only the text's
            commas = _bzhi_u64(commas, (unsigned)(text_end - block));
        to = put_fields(commas, block, &at, to, rewritten, c);
    }
    return put_field(at, text_end, to, rewritten, c);
}

// The most a line's rewriting writes: every field's text is at most
// NUMBER_TEXT_SIZE bytes where the field had eight, each separator two where
// the line had one; the copies may write 32 bytes past their end.
static size_t most_written(size_t length) {
    return 4 * length + NUMBER_TEXT_SIZE + 64;
}

// The line break from `text_end` to `line_end` at `to`, CR LF most often.
static inline char *put_break(char *to, const char *text_end, const char *line_end) {
    size_t length = (size_t)(line_end - text_end);
    memcpy(to, text_end, 2);
    if (length != 2)
        memcpy(to, text_end, length);
    return to + length;
}

// The first "=" of the text [start, text_end), or null.
VECTORS static inline const char *find_equals(const char *start, const char *text_end) {
    for (const char *block = start; block < text_end; block += 32) {
        unsigned found = bytes_equal32(block, '=');
        if (found) {
            const char *equals = block + _tzcnt_u32(found);
            return equals < text_end ? equals : nullptr;
        }
    }
    return nullptr;
}

VECTORS int rewrite_value_line_vectors(Line line, Output *out) {
    if (line.length == 0 || line.start[line.length - 1] != '\n')
        return -1; // a last line: its end is not a break
    const char *text_end = line.start + line_text_length(line);
    const char *equals = find_equals(line.start, text_end);
    if (!equals || equals + 1 == text_end) {
        output_write_lasting(out, line.start, line.length);
        return 0;
    }
    if (!blanks.of[(unsigned char)equals[1]]) // a first field glued to the key
        return -1;
    const char *list = equals + 2;
    char *written = output_reserve(out, most_written(line.length));
    if (!written)
        return -1; // too long for the buffer: the portable walk takes it in parts
    char *to = put_bytes(written, line.start, (size_t)(list - line.start));
    int rewritten = 0;
    to = put_value_list(list, text_end, to, &rewritten, make_constants());
    to = put_break(to, text_end, line.start + line.length);
    output_commit(out, to);
    return line_changed(rewritten, written, to, line);
}

// The first line feed in [from, end), or null; reads up to 31 bytes past
// `end`.
VECTORS static inline const char *find_line_feed(const char *from, const char *end) {
    for (; from < end; from += 32) {
        unsigned feeds = bytes_equal32(from, '\n');
        if (feeds) {
            const char *feed = from + _tzcnt_u32(feeds);
            return feed < end ? feed : nullptr;
        }
    }
    return nullptr;
}

// The line [line, line + length) of at most 64 bytes, ending in a line feed,
// rewritten at `to` (room for most_written(64) bytes), given bits (bit i for
// line + i) of its "=" and its commas. Returns the end and sets *rewritten
// as rewrite_value_line returns; or null, having written nothing, for a line
// whose first field is glued to its key part (no blank after the "="),
// which rewrite_value_line takes.
VECTORS static inline char *put_short_line(const char *line, size_t length,
                                           uint64_t equals, uint64_t commas, char *to,
                                           int *rewritten, const Constants &c) {
    size_t text_length = length - 1;
    text_length -= text_length > 0 && line[text_length - 1] == '\r';
    equals = _bzhi_u64(equals, (unsigned)text_length);
    size_t list = _tzcnt_u64(equals) + 2;    // past the "=" and its one byte
    if (equals == 0 || list > text_length) { // no value list: the line as it is
        _mm256_storeu_si256((__m256i *)to, _mm256_loadu_si256((const __m256i *)line));
        _mm256_storeu_si256((__m256i *)(to + 32),
                            _mm256_loadu_si256((const __m256i *)(line + 32)));
        *rewritten = 0;
        return to + length;
    }
    if (!blanks.of[(unsigned char)line[list - 1]])
        return nullptr;
    int any = 0;
    char *written = to;
    to = put_bytes(to, line, list);
    const char *text_end = line + text_length;
    const char *at = line + list;
    commas = _bzhi_u64(commas, (unsigned)text_length) >> list << list;
    to = put_fields(commas, line, &at, to, &any, c);
    to = put_field(at, text_end, to, &any, c);
    to = put_break(to, text_end, line + length);
    *rewritten = line_changed(any, written, to, Line{line, length});
    return to;
}

// The line [line, line + length) of 65 to 128 bytes, ending in a line feed,
// as put_short_line (null too for a field glued to the key part), given
// bits of its "=" and its commas in its first 64 bytes (`low`) and in the
// next 64 (`high`), and room for most_written(128) bytes.
VECTORS static inline char *put_medium_line(const char *line, size_t length,
                                            uint64_t equals_low, uint64_t equals_high,
                                            uint64_t commas_low, uint64_t commas_high,
                                            char *to, int *rewritten,
                                            const Constants &c) {
    size_t text_length = length - 1;
    text_length -= line[text_length - 1] == '\r';
    // (The text is at least 63 bytes long; its bytes among the next 64:)
    unsigned high_text = text_length > 64 ? (unsigned)(text_length - 64) : 0;
    equals_low = _bzhi_u64(equals_low, (unsigned)text_length);
    equals_high = _bzhi_u64(equals_high, high_text);
    size_t list =
        (equals_low ? _tzcnt_u64(equals_low) : 64 + _tzcnt_u64(equals_high)) + 2;
    if ((equals_low | equals_high) == 0 || list > text_length) {
        memcpy(to, line, 128);
        *rewritten = 0;
        return to + length;
    }
    if (!blanks.of[(unsigned char)line[list - 1]])
        return nullptr;
    int any = 0;
    char *written = to;
    to = put_bytes(to, line, list);
    const char *text_end = line + text_length;
    const char *at = line + list;
    // The commas in the value list: from `list` to the text's end.
    commas_low =
        list >= 64 ? 0 : _bzhi_u64(commas_low, (unsigned)text_length) >> list << list;
    commas_high = _bzhi_u64(commas_high, high_text);
    if (list > 64)
        commas_high = commas_high >> (list - 64) << (list - 64);
    to = put_fields(commas_low, line, &at, to, &any, c);
    to = put_fields(commas_high, line + 64, &at, to, &any, c);
    to = put_field(at, text_end, to, &any, c);
    to = put_break(to, text_end, line + length);
    *rewritten = line_changed(any, written, to, Line{line, length});
    return to;
}

// How much of the copy's buffer a run reserves at a time.
enum { RUN_ROOM = 16384 };

VECTORS const char *rewrite_value_lines_vectors(const char *from,
                                                const char *readable_end, Output *out,
                                                int *changed, int *last) {
    Constants c = make_constants();
    const char *line = from;
    int any = 0, result = 1, unchanged = 0;
    // The lines are written straight into the copy's buffer, reserved for
    // many lines at a time.
    char *to = output_reserve(out, RUN_ROOM);
    char *room_end = to + RUN_ROOM - most_written(128);
    // Each line is looked at once, 64 bytes from its start: its line feed,
    // its "=" and its commas, and where it is longer the next 64 bytes too;
    // a still longer line is taken on its own.
    while (readable_end - line >= 64 + VECTOR_READ_AFTER) {
        if (callers_leads.of[(unsigned char)line[0]])
            break; // a tag line, a line that may hold a special key: the caller's
        prefetch_next_page(line); // (each line start waits for the one before)
        __m256i first = _mm256_loadu_si256((const __m256i *)line);
        __m256i second = _mm256_loadu_si256((const __m256i *)(line + 32));
        uint64_t feeds = bits_equal(first, second, c.feeds);
        size_t length;
        char *written;
        if (to > room_end) {
            output_commit(out, to);
            to = output_reserve(out, RUN_ROOM);
            room_end = to + RUN_ROOM - most_written(128);
        }
        if (feeds) {
            length = _tzcnt_u64(feeds) + 1;
            written = put_short_line(line, length, bits_equal(first, second, c.equals),
                                     bits_equal(first, second, c.commas), to, &result, c);
        } else if (readable_end - line >= 128 + VECTOR_READ_AFTER &&
                   (feeds = bits_equal(_mm256_loadu_si256((const __m256i *)(line + 64)),
                                       _mm256_loadu_si256((const __m256i *)(line + 96)),
                                       c.feeds))) {
            __m256i third = _mm256_loadu_si256((const __m256i *)(line + 64));
            __m256i fourth = _mm256_loadu_si256((const __m256i *)(line + 96));
            length = 64 + _tzcnt_u64(feeds) + 1;
            written = put_medium_line(
                line, length, bits_equal(first, second, c.equals),
                bits_equal(third, fourth, c.equals), bits_equal(first, second, c.commas),
                bits_equal(third, fourth, c.commas), to, &result, c);
        } else {
            const char *feed =
                find_line_feed(line + 64, readable_end - VECTOR_READ_AFTER);
            if (!feed)
                break;
            length = (size_t)(feed + 1 - line);
            output_commit(out, to);
            int taken = rewrite_value_line_vectors(Line{line, length}, out);
            if (taken < 0)
                break; // the caller's, line by line; nothing was written
            result = taken;
            written = output_reserve(out, RUN_ROOM);
            room_end = written + RUN_ROOM - most_written(128);
        }
        if (!written)
            break; // a field glued to the key part: the caller's, line by line
        to = written;
        line += length;
        any |= result;
        // One unchanged line among changing ones is cheaper to take here
        // than to search past; a second in a row ends the run, as does one
        // that is the first line of the run.
        unchanged = (unchanged + 1) & (0 - !result);
        if (unchanged > (line - from > (long)length))
            break;
    }
    output_commit(out, to);
    *changed = any;
    *last = result;
    return line;
}

#endif
