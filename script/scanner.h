// Walks a mapped script line by line and writes the rewritten script.
#pragma once

#include "platform/platform.h"
#include "text/output.h"

#include <cstddef>

// Scans `size` bytes (size > 0) at `bytes`, writing the rewritten script to
// `out`: mission ship properties data blocks are dropped and each content
// line of a dest or section element goes to the section line handler.
// Returns 1 when anything was changed, else 0. Write errors are left in `out`.
// On a dry output (see output_start) the scan returns 1 at the first change.
int scan_script(const char *bytes, size_t size, Output *out);

// scan_script over the view of the open and mapped `script`, guarded: stores
// its result in *changed and returns 1, or returns 0 where reading the view
// faulted (another program cut the script short meanwhile).
int scan_mapped_script(const ScriptFile *script, Output *out, int *changed);
