// Rewriting of an ini line's value list.
#pragma once

#include "text/line.h"
#include "text/output.h"

#include <cstring>

// Writes `line` to `out` with each six-decimal field of its value list
// shortened (1.500000 -> 1.5) and the field separators written as ", ". The
// key part (through the first "=" and one byte after it) and the line break
// are kept as they are. Returns 1 when a six-decimal field was rewritten and
// the line's written bytes differ from its own (see line_changed), else 0.
// The line's bytes must stay in place until `out` is flushed or closed.
int rewrite_value_line(Line line, Output *out);

// Whether a line whose six-decimal fields were `rewritten` changed, given
// the bytes [written, written_end) written for it: only where they differ
// from its own. A field already in its short form (0.123457) is written as
// it stands, so that a patched script is patched no further; separators
// alone never count. A line whose written length differs from its own has
// surely changed; only lines of the same length are compared byte for byte.
inline int line_changed(int rewritten, const char *written, const char *written_end,
                        Line line) {
    size_t length = (size_t)(written_end - written);
    return rewritten &&
           (length != line.length || memcmp(written, line.start, length) != 0);
}

// 1 when rewrite_value_line would write `line` exactly as it is and return 0:
// no field is a six-decimal number and every field separator is ", ".
int value_line_unchanged(Line line);
