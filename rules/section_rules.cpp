// The rules for content lines of dest and section elements. Special keys are
// handled here; every other line has its value list rewritten.
#include "rules/value_list.h"
#include "script/section_line.h"

#include <cstring>

// A market good with this tail is one the game must not be offered; the CR
// belongs to it, as the scripts are written with CR LF line breaks.
static const char market_good_tail[] = ", -1, 0, 0, 1, 1, 1\r";
static const size_t market_good_tail_length = sizeof market_good_tail - 1; // 20 bytes

static void write_line(Line line, Output *out) {
    output_write_lasting(out, line.start, line.length);
}

// The line without its final line feed; a CR before it stays.
static int ends_with_market_good_tail(Line line) {
    size_t n = line.length;
    if (line.start[n - 1] == '\n')
        n--;
    return n >= market_good_tail_length &&
           memcmp(line.start + n - market_good_tail_length, market_good_tail,
                  market_good_tail_length) == 0;
}

enum SpecialKey { NO_SPECIAL_KEY, MOVIE_FILE, MARKET_GOOD, FACTION_WEIGHT };

// Which special key the line starts with. Length thresholds count the line
// break: a key of ten bytes needs at least three more, the fourteen-byte key
// at least one.
static SpecialKey special_key(Line line) {
    char first = line.length > 0 ? (char)(line.start[0] | 0x20) : 0;
    if (first != 'm' && first != 'f') // what every special key starts with
        return NO_SPECIAL_KEY;
    if (line.length > 12 && line_starts_with(line, "movie_file", 10))
        return MOVIE_FILE;
    if (line.length > 12 && line_starts_with(line, "marketgood", 10))
        return MARKET_GOOD;
    if (line.length > 14 && line_starts_with(line, "faction_weight", 14))
        return FACTION_WEIGHT;
    return NO_SPECIAL_KEY;
}

int section_line_unchanged(Line line) {
    switch (special_key(line)) {
    case MOVIE_FILE:
    case FACTION_WEIGHT:
        return 0;
    case MARKET_GOOD:
        return !ends_with_market_good_tail(line);
    default:
        return value_line_unchanged(line);
    }
}

// The special keys, or 2 for a line they leave to the value list rewriting.
static int handle_special_key(Line line, Output *out) {
    switch (special_key(line)) {
    case MOVIE_FILE:
        output_byte(out, ';');
        write_line(line, out);
        return 1;
    case MARKET_GOOD:
        if (ends_with_market_good_tail(line))
            return 1;
        write_line(line, out);
        return 0;
    case FACTION_WEIGHT:
        return 1;
    default:
        return 2;
    }
}

int handle_section_line(Line line, Output *out) {
    int result = handle_special_key(line, out);
    return result != 2 ? result : rewrite_value_line(line, out);
}

int handle_section_line_within(Line line, const char *readable_start,
                               const char *readable_end, Output *out) {
    int result = handle_special_key(line, out);
    return result != 2
               ? result
               : rewrite_value_line_within(line, readable_start, readable_end, out);
}

// Only value lines are taken a run at a time: a line that may start with a
// special key is left to the caller.
const char *handle_section_lines(const char *from, const char *readable_start,
                                 const char *readable_end, Output *out, int *changed,
                                 int *last) {
    return rewrite_value_lines_within(from, readable_start, readable_end, out, changed,
                                      last);
}
