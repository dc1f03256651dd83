// Numbers printed with six decimals, and their short form.
#pragma once

#include "rules/number_format.h"

#include <cstddef>

// Reads a field of the form: optional blanks, optional sign, digits, ".",
// exactly six digits, end of field. Returns 1 and stores its value, or 0 when
// the field has another form or its value does not fit a double.
int read_six_decimal(const char *field, size_t length, double *value);

// For a field of that form, writes into `text` what format_number writes for
// its value, and returns 1; returns 0 for any other field. The text comes
// from the field's digits where they decide it exactly, which is almost
// always, and from the value otherwise.
int shorten_six_decimal(const char *field, size_t length, char text[NUMBER_TEXT_SIZE]);
