// The one-line failure messages of the file pass.
#pragma once

// Writes "<before><name><after>" to the standard error stream as one message,
// e.g. report_failure("Unable to open \"", path, "\".\n"). The name is shown
// as the user gave it, but for its control bytes, which would break the line
// or drive the terminal: those are shown as escapes ("\n", "\r", "\t", "\e",
// else "\xHH").
void report_failure(const char *before, const char *name, const char *after);
