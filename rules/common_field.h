// The short text of a six-decimal field of the common shape, made straight
// from its characters.
#pragma once

// Writes at `to` (room for NUMBER_TEXT_SIZE bytes, of which more than the
// text may be written) what format_number writes for the field that starts
// at `field`, when the field has the common shape: an optional "-", one to
// nine integer digits, the point and six digits, ending at a comma or at
// `end`. Returns the text's end and sets *field_end; returns null when the
// field has another shape or when its digits alone cannot decide its text
// (an exact tie, which the value's double decides). Reads nothing at or past
// `end`.
char *put_common_field(const char *field, const char *end, char *to,
                       const char **field_end);
