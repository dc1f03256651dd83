// Walks a mapped script line by line and writes the rewritten script.
#pragma once

#include "text/output.h"

#include <cstddef>

// Scans `size` bytes (size > 0) at `bytes`, writing the rewritten script to
// `out`: mission ship properties data blocks are dropped and each content
// line of a dest or section element goes to the section line handler.
// Returns 1 when anything was changed, else 0. Write errors are left in `out`.
// On a dry output (see output_start) the scan returns 1 at the first change.
int scan_script(const char *bytes, size_t size, Output *out);
