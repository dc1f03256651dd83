// The rules for content lines of dest and section elements. Lines that start
// with a special key (key_rules.h) are handled here; every other line has
// its value list rewritten, by the vector walk where the processor and the
// bytes around the line allow it, else by the portable walk.
#include "rules/key_rules.h"
#include "rules/section_line.h"
#include "rules/value_list.h"
#include "rules/value_vectors.h"

#include <cstring>

static void write_line(Line line, Output *out) {
    output_write_lasting(out, line.start, line.length);
}

// The line's text, without its line break (CR LF, a lone LF, or none on a
// last line), ends in the market good tail: only the break may follow it.
static int ends_with_market_good_tail(Line line) {
    size_t n = line_text_length(line);
    return n >= market_good_tail_length &&
           memcmp(line.start + n - market_good_tail_length, market_good_tail,
                  market_good_tail_length) == 0;
}

// The special key the line starts with, or null.
static const KeyRule *special_key(Line line) {
    if (line.length == 0 || !is_key_byte(line.start[0], 0))
        return nullptr;
    for (const KeyRule &each : key_rules)
        if (line.length > each.longer_than &&
            line_starts_with(line, each.key, each.length))
            return &each;
    return nullptr;
}

int section_line_unchanged(Line line) {
    const KeyRule *key = special_key(line);
    if (!key)
        return value_line_unchanged(line);
    return key->action == DROP_WITH_TAIL && !ends_with_market_good_tail(line);
}

// The special key's rule, or 2 for a line it leaves to the value list
// rewriting.
static int handle_special_key(Line line, Output *out) {
    const KeyRule *key = special_key(line);
    if (!key)
        return 2;
    switch (key->action) {
    case COMMENT_OUT:
        output_byte(out, ';');
        write_line(line, out);
        return 1;
    case DROP_WITH_TAIL:
        if (ends_with_market_good_tail(line))
            return 1;
        write_line(line, out);
        return 0;
    case DROP:
        return 1;
    }
    return 2;
}

int handle_section_line(Line line, Output *out) {
    int result = handle_special_key(line, out);
    return result != 2 ? result : rewrite_value_line(line, out);
}

int handle_section_line_within(Line line, const char *readable_start,
                               const char *readable_end, Output *out) {
    int result = handle_special_key(line, out);
    if (result != 2)
        return result;
#ifdef VALUE_VECTORS
    static const int vectors = value_vectors_usable();
    if (vectors && line.start - readable_start >= VECTOR_READ_BEFORE &&
        readable_end - (line.start + line.length) >= VECTOR_READ_AFTER) {
        int rewritten = rewrite_value_line_vectors(line, out);
        if (rewritten >= 0)
            return rewritten;
    }
#else
    (void)readable_start, (void)readable_end;
#endif
    return rewrite_value_line(line, out);
}

// Only value lines are taken a run at a time, and only by the vector walk,
// which leaves a line that may start with a special key to the caller.
const char *handle_section_lines(const char *from, const char *readable_start,
                                 const char *readable_end, Output *out, int *changed,
                                 int *last) {
    *changed = 0;
    *last = 1;
#ifdef VALUE_VECTORS
    static const int vectors = value_vectors_usable();
    if (vectors && from - readable_start >= VECTOR_READ_BEFORE)
        return rewrite_value_lines_vectors(from, readable_end, out, changed, last);
#else
    (void)readable_start, (void)readable_end, (void)out;
#endif
    return from;
}
