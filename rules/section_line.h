// The handler the scanner calls for each content line of a section.
#pragma once

#include "text/line.h"
#include "text/output.h"

// Writes what replaces `line` (never a tag line) to `out`, possibly nothing.
// Returns 1 when a rule changed something, else 0. The line's bytes must
// stay in place until `out` is flushed or closed: they may be written from
// where they are.
int handle_section_line(Line line, Output *out);

// handle_section_line for a line inside [readable_start, readable_end), all
// of whose bytes may be read (the script): the rules may then read a little
// before and after the line, which lets them look at many bytes at once.
int handle_section_line_within(Line line, const char *readable_start,
                               const char *readable_end, Output *out);

// Handles the section lines from `from` (a line start inside
// [readable_start, readable_end), all of which may be read) on, as
// handle_section_line_within would one after another, for as long as it
// can do so quickly: it stops after a line that no rule changed (its first
// line, or the second of two in a row), and before a tag line or any line
// it leaves to the caller. Returns where it stopped
// (`from` when it took no line); sets *changed to 1 when a rule changed a
// line, else 0, and *last to the result of the last line it took (1 when it
// took none).
const char *handle_section_lines(const char *from, const char *readable_start,
                                 const char *readable_end, Output *out, int *changed,
                                 int *last);

// 1 when handle_section_line would write `line` (never a tag line) exactly as
// it is and return 0: no rule applies and its value list is written as it
// stands. Such a line can stay in the run of unchanged bytes. Where it
// returns 0 the line may still come out unchanged; only the handler knows.
int section_line_unchanged(Line line);
