// Skipping over lines that cannot matter.
#pragma once

// Returns the first line start at or after `from` (itself a line start)
// whose first byte is "<" and whose second byte is `a` or `b` in either ASCII
// case (both given in lower case), or `end` when no line up to `end` starts
// so. Reads nothing at or past `end`.
const char *find_line_opening(const char *from, const char *end, char a, char b);
