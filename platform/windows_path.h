// How the Windows side spells a name: the core's UTF-8 names become the wide
// names the system's file functions take. Used by the Windows sources only.
#pragma once

#include <cwchar>

// A name as the wide file functions take it: room for the longest path the
// system knows and its "\\?\UNC\" prefix.
enum { WIDE_PATH_MAX = 32768 + 8 };
struct WidePath {
    wchar_t text[WIDE_PATH_MAX];
};

// 1 when `text` starts with `prefix`.
int starts_with(const wchar_t *text, const wchar_t *prefix);

// Converts the UTF-8 `name` for the wide file functions: as it is while its
// full path fits the plain form (so that device names and the system's own
// reading of the name stay as they were), else in the "\\?\" form of its
// full path. That form is also taken where a part of the name ends in '.'
// or ' ', which the plain form would drop, so that every name a folder
// lists can be opened. Returns 0 for a name that is not UTF-8 or too long,
// with `out` then holding nothing of use.
int wide_path(const char *name, WidePath *out);

// 1 when `name` holds '*' or '?' past its root: it names nothing, as no
// Windows name holds them, though the system would fold a part such as
// "*\.." away by its text and find a file all the same.
int holds_wildcard(const char *name);

// The same name in the "\\?\" form of its full path, whatever its length,
// each part's end kept as wide_path keeps it. Returns 0 as wide_path does.
int full_path(const char *name, WidePath *out);
