// The portable walk over a value list: its commas are found eight bytes at a
// time in words (digit_words.h), and each six-decimal field is shortened by
// put_six_decimal (the common shape's word path, else the exact path). Where
// the processor has the vector unit and the bytes around a line may be read,
// the section rules give the line, or a run of lines, to the vector variant
// (value_vectors.cpp) instead.
#include "rules/value_list.h"

#include "rules/digit_words.h"
#include "rules/six_decimal.h"

#include <charconv>
#include <cstring>
#include <system_error>

// The most a line's rewriting can write: every field's text is at most
// NUMBER_TEXT_SIZE bytes where the field had at least eight, and every
// separator two bytes where the line had at least one.
static size_t most_written(Line line) {
    return 4 * line.length + NUMBER_TEXT_SIZE + 16;
}

static char *put_bytes(char *to, const char *from, const char *end) {
    size_t length = (size_t)(end - from);
    memcpy(to, from, length);
    return to + length;
}

// The key part, most often short: sixteen bytes copied at once where the
// line holds them (the room reserved for the line takes them too).
static char *put_key(char *to, Line line, const char *key_end) {
    size_t length = (size_t)(key_end - line.start);
    if (length <= 16 && line.length >= 16) {
        memcpy(to, line.start, 16);
        return to + length;
    }
    return put_bytes(to, line.start, key_end);
}

// The line break: CR LF, a lone LF or CR, or nothing on a last line.
static char *put_break(char *to, const char *text_end, const char *line_end) {
    if (line_end - text_end == 2) {
        memcpy(to, text_end, 2);
        return to + 2;
    }
    return put_bytes(to, text_end, line_end);
}

static int is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Where the field after the comma at `comma` starts: a blank or tab right
// after the comma belongs to the separator, which is written as ", ".
static const char *next_field(const char *comma, const char *text_end) {
    const char *at = comma + 1;
    return at < text_end && is_blank(*at) ? at + 1 : at;
}

// A flag (the byte's high bit) for each comma among the bytes from `at` to
// `text_end`, up to eight of them, the first byte on top. Reads nothing
// before `text_start` (the text's first byte) or at or past `text_end`.
static uint64_t comma_flags(const char *at, const char *text_start,
                            const char *text_end) {
    long count = text_end - at;
    uint64_t word;
    if (count >= 8) {
        word = load_word(at);
    } else if (text_end - text_start >= 8) { // the text's last eight, moved up
        word = load_word(text_end - 8) << 8 * (8 - count);
    } else {
        word = 0;
        for (long i = 0; i < count; i++)
            word |= (uint64_t)(unsigned char)at[i] << (56 - 8 * i);
    }
    return bytes_equal(word, ','); // the bytes moved in are 0, not commas
}

// The field [at, end) at `to`: shortened where it is a six-decimal number,
// its own bytes otherwise. Sets *rewritten when it was shortened.
static char *put_field(const char *at, const char *end, char *to, int *rewritten) {
    char *text_end = put_six_decimal(at, end, to);
    if (text_end != to) {
        *rewritten = 1;
        return text_end;
    }
    return put_bytes(to, at, end);
}

// The value of a short text as put_six_decimal writes it ("1.5", "-2e6",
// "1.1e-05"), a leading "+" allowed. Returns 0 where it reads as none.
static int read_text(const char *text, const char *end, double *value) {
    if (text < end && *text == '+')
        text++;
    std::from_chars_result read = std::from_chars(text, end, *value);
    return read.ec == std::errc() && read.ptr == end;
}

static int may_belong_to_a_number(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The key part takes one byte after the "=", meant to be a blank. Where it
// is not (`key=100.000000`), the first field has lost that byte to the key
// part, and its text written after the byte must still read as the value
// the two make together: "-" + "1.5" does, as do "+" + "1.5", "0" + "1.5"
// and "1" + "0.5" for 10.500000, but "1" + "0" for 100.000000 does not.
// Where the two make no six-decimal number, a byte that may belong to a
// number would run into the text (`1 0.000001` as "11e-06"); any other
// byte (`x0.500000`) is text of its own. Returns 1 when the text [text,
// text_end) of the field [at, end) may be written after the byte; else 0,
// and the field keeps its bytes.
static int glued_text_keeps_value(const char *at, const char *end, const char *text,
                                  const char *text_end) {
    char whole[NUMBER_TEXT_SIZE];
    char *whole_end = put_six_decimal(at - 1, end, whole);
    if (whole_end == whole)
        return !may_belong_to_a_number(at[-1]);
    char glued[NUMBER_TEXT_SIZE + 1];
    size_t length = (size_t)(text_end - text);
    glued[0] = at[-1];
    memcpy(glued + 1, text, length);
    double written, meant;
    return read_text(glued, glued + 1 + length, &written) &&
           read_text(whole, whole_end, &meant) && written == meant;
}

// The first field [at, end) of a value list whose separator byte, at[-1],
// is not a blank: shortened as any field where that keeps its value (see
// glued_text_keeps_value), else its own bytes.
static char *put_glued_field(const char *at, const char *end, char *to, int *rewritten) {
    char *text_end = put_six_decimal(at, end, to);
    if (text_end != to && glued_text_keeps_value(at, end, to, text_end)) {
        *rewritten = 1;
        return text_end;
    }
    return put_bytes(to, at, end);
}

// The value list from `list` to `text_end` (the text starting at
// `text_start`), each field shortened where it is a six-decimal number and
// the separators written as ", ", straight into the copy's buffer at `to`,
// which has room for all of it. The commas are found eight bytes at a time.
// Returns the end and sets *rewritten when a field was shortened.
static char *put_value_list(const char *list, const char *text_start,
                            const char *text_end, char *to, int *rewritten) {
    const char *at = list;
    if (!is_blank(list[-1])) { // rare: the first field, glued to the key part
        const char *comma = find_byte(at, text_end, ',');
        if (!comma)
            return put_glued_field(at, text_end, to, rewritten);
        to = put_glued_field(at, comma, to, rewritten);
        to[0] = ',';
        to[1] = ' ';
        to += 2;
        list = at = next_field(comma, text_end);
    }
    for (const char *word = list; word < text_end; word += 8) {
        uint64_t commas = comma_flags(word, text_start, text_end);
        while (commas) {
            int i = first_flagged(commas);
            commas &= ~0ull >> (8 * i + 1); // the flags after it
            const char *comma = word + i;
            to = put_field(at, comma, to, rewritten);
            to[0] = ',';
            to[1] = ' ';
            to += 2;
            at = next_field(comma, text_end);
        }
    }
    return put_field(at, text_end, to, rewritten);
}

// The pieces written for a line, held against the line's own bytes as they
// go: where the next piece stands in the line, and whether any differed.
struct PieceCompare {
    Line line;
    size_t at;
    int differs;
};

// Writes a piece of the line's rewriting and compares it with the line's
// bytes at the same place (none once one piece differed: `at` may then run
// past the line's end).
static void write_piece(Output *out, PieceCompare *compare, const char *piece,
                        size_t length) {
    output_write(out, piece, length);
    if (!compare->differs)
        compare->differs = length > compare->line.length - compare->at ||
                           memcmp(piece, compare->line.start + compare->at, length) != 0;
    compare->at += length;
}

// The same, piece by piece through the output's checked writes, for a line
// too long for the buffer to take at once: the key part, from `line.start` to
// the value list at `at`, the fields and separators, and the break. Returns
// what rewrite_value_line returns.
static int write_long_line(Line line, const char *at, const char *text_end, Output *out) {
    PieceCompare compare = {line, 0, 0};
    write_piece(out, &compare, line.start, (size_t)(at - line.start));
    int rewritten = 0;
    int glued = !is_blank(at[-1]);
    for (;;) {
        char text[NUMBER_TEXT_SIZE];
        const char *comma = find_byte(at, text_end, ',');
        const char *field_end = comma ? comma : text_end;
        char *text_end_written = put_six_decimal(at, field_end, text);
        if (text_end_written != text &&
            (!glued || glued_text_keeps_value(at, field_end, text, text_end_written))) {
            rewritten = 1;
            write_piece(out, &compare, text, (size_t)(text_end_written - text));
        } else {
            write_piece(out, &compare, at, (size_t)(field_end - at));
        }
        if (field_end == text_end)
            break;
        write_piece(out, &compare, ", ", 2);
        at = next_field(field_end, text_end);
        glued = 0;
    }
    write_piece(out, &compare, text_end, (size_t)(line.start + line.length - text_end));
    return rewritten && (compare.differs || compare.at != line.length);
}

// Where the line's value list starts, past the first "=" and its one
// separator byte; null when there is no "=", or nothing after it. Stores
// where the line's text ends in *text_end.
static const char *value_list_start(Line line, const char **text_end) {
    *text_end = line.start + line_text_length(line);
    const char *equals = find_byte(line.start, *text_end, '=');
    return !equals || equals + 1 == *text_end ? nullptr : equals + 2;
}

int rewrite_value_line(Line line, Output *out) {
    const char *text_end;
    const char *at = value_list_start(line, &text_end);
    if (!at) {
        output_write_lasting(out, line.start, line.length);
        return 0;
    }
    char *written = output_reserve(out, most_written(line));
    if (!written)
        return write_long_line(line, at, text_end, out);
    char *to = put_key(written, line, at);
    int rewritten = 0;
    to = put_value_list(at, line.start, text_end, to, &rewritten);
    to = put_break(to, text_end, line.start + line.length);
    output_commit(out, to);
    return line_changed(rewritten, written, to, line);
}

// A six-decimal field has its point seven bytes before its end, at a comma
// or at the end of the text, with no comma between; a separator that is not
// ", " is rewritten.
int value_line_unchanged(Line line) {
    const char *text_end;
    const char *at = value_list_start(line, &text_end);
    for (; at && at < text_end; at++) {
        if (*at == ',' && (at + 1 == text_end || at[1] != ' '))
            return 0;
        if (*at == '.' && (text_end - at == 7 || (text_end - at > 7 && at[7] == ',')) &&
            !memchr(at + 1, ',', 6))
            return 0;
    }
    return 1;
}
