// The short text of a six-decimal field of the common shape, made straight
// from its characters.
#pragma once

// Writes at `to` (room for NUMBER_TEXT_SIZE bytes, of which more than the
// text may be written) what format_number writes for the field
// [field, point + 7), whose point is at `point`, when the field has the
// common shape: an optional "-", one to nine integer digits, the point and
// six digits. Returns the text's end; returns null when the field has
// another shape or when its digits alone cannot decide its text (an exact
// tie, which the value's double decides). Reads nothing past the field.
char *put_common_field(const char *field, const char *point, char *to);
