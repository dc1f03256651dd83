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

// Writes at `to` (room for NUMBER_TEXT_SIZE bytes; no NUL) what
// format_number writes for the field [field, field_end) when it is a
// six-decimal field whose value fits a double, and returns the text's end;
// else returns `to`, and the field keeps its bytes. The text comes from the
// field's digits where they decide it exactly, which is almost always, and
// from the value otherwise. Reads nothing outside the field.
char *put_six_decimal(const char *field, const char *field_end, char *to);

// put_six_decimal without the quick path for the common shape: from the
// field's digits where they decide its text, else from its value.
char *put_uncommon_six_decimal(const char *field, const char *field_end, char *to);

// put_six_decimal for a field of `length` bytes: returns the text's length,
// NUL-terminated in `text`, or 0.
int shorten_six_decimal(const char *field, size_t length, char text[NUMBER_TEXT_SIZE]);
