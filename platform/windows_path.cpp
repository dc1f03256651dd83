// The Windows spelling of the core's names (see windows_path.h).
#include "platform/windows_path.h"

#include "platform/platform.h"

#include <cstring>
#include <windows.h>

int starts_with(const wchar_t *text, const wchar_t *prefix) {
    return wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

// Writes the "\\?\" form of the full path of `given` into `out`: the form
// that lifts the plain names' limit of MAX_PATH characters. A full path
// "\\server\share\..." becomes "\\?\UNC\server\share\...".
static int long_form(const wchar_t *given, WidePath *out) {
    static wchar_t full[WIDE_PATH_MAX]; // one thread; too large for the stack twice
    DWORD length = GetFullPathNameW(given, WIDE_PATH_MAX, full, nullptr);
    if (length == 0 || length >= WIDE_PATH_MAX)
        return 0;
    const wchar_t *rest = full;
    const wchar_t *prefix = L"\\\\?\\";
    if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\"))
        prefix = L"";
    else if (starts_with(full, L"\\\\")) {
        prefix = L"\\\\?\\UNC\\";
        rest = full + 2;
    }
    size_t prefix_length = wcslen(prefix), rest_length = wcslen(rest);
    if (prefix_length + rest_length >= WIDE_PATH_MAX)
        return 0;
    wmemcpy(out->text, prefix, prefix_length);
    wmemcpy(out->text + prefix_length, rest, rest_length + 1);
    return 1;
}

// While the system makes the full path of a name, these stand for the '.'
// and ' ' that end a part of it, which it would drop: characters that no
// name holds.
static const wchar_t dot_mark = L'<';
static const wchar_t space_mark = L'>';

static int is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// Marks the run of '.' and ' ' that ends the part [part, end), unless the
// part is "." or "..". Returns 1 when it marked any.
static int mark_part_end(wchar_t *part, wchar_t *end) {
    if (part[0] == L'.' && (end - part == 1 || (end - part == 2 && part[1] == L'.')))
        return 0;
    int marked = 0;
    for (; end > part && (end[-1] == L'.' || end[-1] == L' '); end--, marked = 1)
        end[-1] = end[-1] == L'.' ? dot_mark : space_mark;
    return marked;
}

// Marks the '.' and ' ' that end each part of `path`. Returns 1 when it
// marked any; 0 when there were none, or when the path already holds a mark
// (it then names nothing and stays as it is).
static int mark_kept_ends(wchar_t *path) {
    if (wcschr(path, dot_mark) || wcschr(path, space_mark))
        return 0;
    int marked = 0;
    wchar_t *part = path[0] && path[1] == L':' ? path + 2 : path; // past a drive
    for (;;) {
        wchar_t *end = part;
        while (*end && !is_separator(*end))
            end++;
        marked |= mark_part_end(part, end);
        if (!*end)
            return marked;
        part = end + 1;
    }
}

static void unmark(wchar_t *path) {
    for (; *path; path++) {
        if (*path == dot_mark)
            *path = L'.';
        else if (*path == space_mark)
            *path = L' ';
    }
}

int holds_wildcard(const char *name) {
    return strpbrk(name + platform_pattern_root(name), "*?") != nullptr;
}

// Converts `name` as wide_path does, `literal` telling whether its parts'
// ends were marked, to the "\\?\" form of its full path.
static int long_path(WidePath *out, int literal) {
    static wchar_t given[WIDE_PATH_MAX];
    wmemcpy(given, out->text, wcslen(out->text) + 1);
    if (!long_form(given, out))
        return 0;
    if (literal)
        unmark(out->text);
    return 1;
}

// The name as UTF-16 in `out`, and whether the ends of its parts were
// marked (a name already in the "\\?\" or "\\.\" form is taken as it
// stands). Returns -1 for a name that is not UTF-8 or too long.
static int convert(const char *name, WidePath *out) {
    if (!MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, out->text,
                             WIDE_PATH_MAX))
        return -1;
    return !starts_with(out->text, L"\\\\?\\") && !starts_with(out->text, L"\\\\.\\") &&
           mark_kept_ends(out->text);
}

// A name whose parts end in '.' or ' ' (made on another system) keeps them
// only in the "\\?\" form, which the system takes as it stands.
int wide_path(const char *name, WidePath *out) {
    int literal = convert(name, out);
    if (literal < 0)
        return 0;
    if (!literal) {
        DWORD full_length = GetFullPathNameW(out->text, 0, nullptr, nullptr);
        if (full_length != 0 && full_length < MAX_PATH)
            return 1;
    }
    return long_path(out, literal);
}

int full_path(const char *name, WidePath *out) {
    int literal = convert(name, out);
    return literal >= 0 && long_path(out, literal);
}
