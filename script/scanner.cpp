#include "script/scanner.h"

#include "rules/section_filter.h"
#include "rules/section_line.h"
#include "text/line.h"
#include "text/line_search.h"

#include <cstring>

namespace {

enum ScanState { COPYING, SECTION, SKIPPING };

// The unread rest of the script.
struct Cursor {
    const char *next;
    size_t remaining;
};

} // namespace

static Line next_line(Cursor *cursor) {
    prefetch_next_page(cursor->next); // (each line start waits for the one before)
    Line line = {cursor->next, cursor->remaining};
    const char *feed = find_byte(cursor->next, cursor->next + cursor->remaining, '\n');
    if (feed)
        line.length = (size_t)(feed - cursor->next) + 1;
    cursor->next += line.length;
    cursor->remaining -= line.length;
    return line;
}

// Moves the cursor on to `to`, a line start ahead of it.
static void skip_to(Cursor *cursor, const char *to) {
    cursor->remaining -= (size_t)(to - cursor->next);
    cursor->next = to;
}

// Lines that cannot change the state or the bytes are passed over in one
// search: outside a section only "<d..." and "<s..." lines matter, in a
// removed block only "</...", in a section only tag lines and the lines that
// a rule changes. Where one section line after another changes, as in a
// list of numbers, the next is taken as it comes: its rules find out as
// soon as a search would.
static void skip_idle_lines(Cursor *cursor, ScanState state, int changing) {
    const char *end = cursor->next + cursor->remaining;
    if (state == COPYING)
        skip_to(cursor, find_line_opening(cursor->next, end, 'd', 's'));
    else if (state == SKIPPING)
        skip_to(cursor, find_line_opening(cursor->next, end, '/', '/'));
    else if (!changing)
        skip_to(cursor, find_section_line_to_handle(cursor->next, end));
}

static int is_section_opener(Line line) {
    return line_starts_with(line, "<dest>", 6) || line_starts_with(line, "<section>", 9);
}

static const char mission_data_line[] = "<data file=\"data\\missions\\mshipprops.ini\"";
static const size_t mission_data_length = sizeof mission_data_line - 1; // 41 bytes

static int is_mission_data_line(Line line) {
    return line.length > mission_data_length &&
           line_starts_with(line, mission_data_line, mission_data_length);
}

static int is_data_end_line(Line line) {
    return line_starts_with(line, "</data>", 7);
}

static int is_tag_line(Line line) {
    return line.length > 0 && line.start[0] == '<';
}

// The script's own bytes, which stay in place until the copy is closed.
static void write_bytes(const char *from, const char *to, Output *out) {
    if (to > from)
        output_write_lasting(out, from, (size_t)(to - from));
}

int scan_script(const char *bytes, size_t size, Output *out) {
    Cursor cursor = {bytes, size};
    const char *pending = bytes; // start of the bytes not yet written
    ScanState state = COPYING;
    int changed = 0;
    int changing = 0; // the last section line was changed

    for (;;) {
        skip_idle_lines(&cursor, state, changing);
        if (state == SECTION && changing) { // the rules may take a run of lines
            int any, last;
            const char *next =
                handle_section_lines(cursor.next, bytes, bytes + size, out, &any, &last);
            changed |= any;
            skip_to(&cursor, next);
            pending = next;
            changing = last;
            if (!changing)
                continue;
        }
        if (cursor.remaining == 0)
            break;
        Line line = next_line(&cursor);
        switch (state) {
        case COPYING: // a "<d" or "<s" line: the skip passed over the rest
            if (is_section_opener(line)) {
                state = SECTION;
            } else if (is_mission_data_line(line)) {
                write_bytes(pending, line.start, out);
                pending = line.start; // kept in case the block never ends
                state = SKIPPING;
            }
            break;
        case SKIPPING:
            if (is_data_end_line(line)) {
                changed = 1;
                pending = cursor.next;
                state = COPYING;
            }
            break;
        case SECTION: // the skip left unchanged lines in the run of bytes to copy
            if (is_tag_line(line)) {
                state = COPYING;
                changing = 0;
            } else {
                write_bytes(pending, line.start, out);
                changing = handle_section_line_within(line, bytes, bytes + size, out);
                changed |= changing;
                pending = cursor.next;
            }
            break;
        }
        if (output_done(out, changed))
            return changed; // a dry scan asks only whether anything changes
    }
    // A block with no data end line is written back whole: one missing closing
    // tag must not cut off the rest of the script.
    write_bytes(pending, cursor.next, out);
    return changed;
}

namespace {

// What the guarded scan needs: the view to read and the output to write.
struct ScanJob {
    const ScriptFile *script;
    Output *out;
};

} // namespace

static int run_scan(void *context) {
    ScanJob *job = (ScanJob *)context;
    return scan_script(job->script->view, (size_t)job->script->size, job->out);
}

int scan_mapped_script(const ScriptFile *script, Output *out, int *changed) {
    ScanJob job = {script, out};
    return platform_call_guarded(run_scan, &job, changed);
}
