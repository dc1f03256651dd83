// Rewriting of an ini line's value list.
#pragma once

#include "script/line.h"
#include "script/output.h"

// Writes `line` to `out` with each six-decimal field of its value list
// shortened (1.500000 -> 1.5) and the field separators written as ", ". The
// key part (through the first "=" and one byte after it) and the line break
// are kept as they are. Returns 1 when a six-decimal field was rewritten, even
// to the same text, else 0. The line's bytes must stay in place until `out`
// is flushed or closed.
int rewrite_value_line(Line line, Output *out);

// rewrite_value_line for a line inside [readable_start, readable_end), all
// of whose bytes may be read: where enough of them lie around the line, the
// processor's vector unit (if it has one the tool uses) does the work.
int rewrite_value_line_within(Line line, const char *readable_start,
                              const char *readable_end, Output *out);

// Rewrites value lines from `from` on, as rewrite_value_line_within would
// one after another, where the processor's vector unit can take them
// quickly (see handle_section_lines). Returns where it stopped, `from` where
// it took no line.
const char *rewrite_value_lines_within(const char *from, const char *readable_start,
                                       const char *readable_end, Output *out,
                                       int *changed, int *last);

// 1 when rewrite_value_line would write `line` exactly as it is and return 0:
// no field is a six-decimal number and every field separator is ", ".
int value_line_unchanged(Line line);
