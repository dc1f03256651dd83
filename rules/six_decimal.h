// Numbers printed with six decimals, and their short form.
#pragma once

#include "rules/number_format.h"

#include <cstddef>

// A six-decimal field: optional blanks, optional sign, digits, ".", exactly
// six digits, and the field ends (at a comma or at the end of the text).

// Reads a field that is all of [field, field + length). Returns 1 and stores
// its value, or 0 when the field has another form or its value does not fit
// a double.
int read_six_decimal(const char *field, size_t length, double *value);

// Takes the field that starts at `field` and runs to the first comma before
// `end`, or to `end`; returns where it ends. When it is a six-decimal field
// whose value fits a double, writes into `text` what format_number writes
// for that value and sets *length to the text's length; else sets it to 0.
// The text comes from the field's digits where they decide it exactly,
// which is almost always, and from the value otherwise. Reads nothing at or
// past `end`.
const char *shorten_field(const char *field, const char *end, char text[NUMBER_TEXT_SIZE],
                          int *length);

// As shorten_field, but the text is written at `to` (room for
// NUMBER_TEXT_SIZE bytes; no NUL) and the field's end stored in *field_end.
// Returns the end of the text: `to` itself when the field keeps its bytes.
// Fields of the common shape (at most nine integer digits) take a direct path.
char *put_short_field(const char *field, const char *end, char *to,
                      const char **field_end);

// put_short_field for a field that must be all of [field, field + length):
// returns the text's length, NUL-terminated in `text`, or 0.
int shorten_six_decimal(const char *field, size_t length, char text[NUMBER_TEXT_SIZE]);
