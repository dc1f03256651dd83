// The Windows spelling of the core's names (see windows_path.h).
#include "platform/windows_path.h"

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

int wide_path(const char *name, WidePath *out) {
    if (!MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, out->text,
                             WIDE_PATH_MAX))
        return 0;
    DWORD full_length = GetFullPathNameW(out->text, 0, nullptr, nullptr);
    if (full_length != 0 && full_length < MAX_PATH)
        return 1;
    static wchar_t given[WIDE_PATH_MAX];
    wmemcpy(given, out->text, wcslen(out->text) + 1);
    return long_form(given, out);
}
