// Recognising and reading a number printed with six decimals.
#pragma once

#include <cstddef>

// Reads a field of the form: optional blanks, optional sign, digits, ".",
// exactly six digits, end of field. Returns 1 and stores its value, or 0 when
// the field has another form or its value does not fit a double.
int read_six_decimal(const char *field, size_t length, double *value);
