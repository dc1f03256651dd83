// The handler the scanner calls for each content line of a section.
#pragma once

#include "script/line.h"
#include "script/output.h"

// Writes what replaces `line` (never a tag line) to `out`, possibly nothing.
// Returns 1 when a rule changed something, else 0. The line's bytes must
// stay in place until `out` is flushed or closed: they may be written from
// where they are.
int handle_section_line(Line line, Output *out);

// 1 when handle_section_line would write `line` (never a tag line) exactly as
// it is and return 0: no rule applies and its value list is written as it
// stands. Such a line can stay in the run of unchanged bytes. Where it
// returns 0 the line may still come out unchanged; only the handler knows.
int section_line_unchanged(Line line);
