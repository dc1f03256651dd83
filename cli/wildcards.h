// The tool's own wildcard expansion, the same on every system: '*' and '?'
// in any part of a pattern, matched against the names the system lists.
#pragma once

#include "cli/argument_list.h"

// Adds `argument` to `list`, expanded when it holds '*' or '?' past its
// root and names nothing as it stands. Each part of the pattern is matched
// in the folders that the parts before it reached: '*' stands for any run of
// characters, '?' for one character, and every other character for itself
// (compared as the system compares names); "." and ".." are never matched,
// and neither is a name that starts with '.' where the system hides it,
// unless the part starts with '.' too. Only folders lead on to the next
// part, and a ".." part leads back only from an existing folder (also in the
// fixed folder before the first wildcard); a part without wildcards is taken
// as it stands, and a path that ends in one must exist. The matches are
// spelled as the pattern spells its fixed folder and separators, and sorted
// part by part: by their bytes, the separator below every other byte, so
// that the order is the same on every system. A pattern that matches nothing
// is added as it is. Returns 1, or 0 when out of memory (the list then holds
// some of the matches).
int wildcards_append(ArgumentList *list, const char *argument);

// 1 when the pattern part [part, part_end) matches the NUL-terminated
// `name`. Two pointers, going back only to just after the last '*': linear
// in the name for each '*', never exponential.
int wildcards_part_matches(const char *part, const char *part_end, const char *name);
