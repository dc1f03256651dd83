// The one-line failure messages of the file pass.
#pragma once

// Writes "<before><name><after>" to the standard error stream as one message,
// e.g. report_failure("Unable to open \"", path, "\".\n"). The name is shown
// as the user gave it.
void report_failure(const char *before, const char *name, const char *after);
