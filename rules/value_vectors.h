// The value list rewriting done with the x86-64 vector unit (AVX2): the same
// bytes as the portable walk (value_list.cpp, common_field.h), found
// sixteen and thirty-two bytes at a time.
#pragma once

#include "text/line.h"
#include "text/output.h"

// (Building with ZURUVAR_PORTABLE_ONLY defined leaves the variant out, to
// measure or test the portable walk on such a processor.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(ZURUVAR_PORTABLE_ONLY)
#define VALUE_VECTORS 1

// How many bytes the vector walk reads before a line's start and after its
// end: the caller makes sure they may be read.
enum { VECTOR_READ_BEFORE = 16, VECTOR_READ_AFTER = 64 };

// 1 when the processor has what the vector walk needs.
int value_vectors_usable();

// rewrite_value_line for a line with VECTOR_READ_BEFORE readable bytes
// before it and VECTOR_READ_AFTER after it, on a processor where
// value_vectors_usable(). Returns -1, having written nothing, for a line it
// leaves to the portable walk: a last line with no line feed, a line whose
// first field is glued to its key part, a line too long for the buffer.
int rewrite_value_line_vectors(Line line, Output *out);

// Rewrites the section lines from `from` (a line start, VECTOR_READ_BEFORE
// readable bytes before it) on, one after another, as
// handle_section_line_within would, and stops after a line that did not
// change (its first line, or the second of two in a row) or before a line
// it leaves to the caller: a tag line, a line that
// may hold a special key, a line longer than 64 bytes, a line too near
// `readable_end`. Returns where it stopped; sets *changed to 1 when a line
// changed, else 0, and *last to the last line's result (1 when it took no
// line).
const char *rewrite_value_lines_vectors(const char *from, const char *readable_end,
                                        Output *out, int *changed, int *last);

// put_common_field for a field whose sixteen bytes before its end (point +
// 7) may all be read, on a processor where value_vectors_usable().
char *put_common_field_vectors(const char *field, const char *point, char *to);
#endif
