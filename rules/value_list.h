// Rewriting of an ini line's value list.
#pragma once

#include "text/line.h"
#include "text/output.h"

// Writes `line` to `out` with each six-decimal field of its value list
// shortened (1.500000 -> 1.5) and the field separators written as ", ". The
// key part (through the first "=" and one byte after it) and the line break
// are kept as they are. Returns 1 when a six-decimal field was rewritten, even
// to the same text, else 0. The line's bytes must stay in place until `out`
// is flushed or closed.
int rewrite_value_line(Line line, Output *out);

// 1 when rewrite_value_line would write `line` exactly as it is and return 0:
// no field is a six-decimal number and every field separator is ", ".
int value_line_unchanged(Line line);
