// Windows side of the platform layer: the arguments, read from the wide
// command line, what their wildcard expansion asks of the system, and the
// messages.
#include "platform/platform.h"

#include "platform/windows_files.h"
#include "platform/windows_path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <windows.h>

#include <shellapi.h>

// The arguments come from the wide command line (platform_arguments), and the
// tool expands their wildcards itself: the runtime's own expansion of the
// ANSI arguments is not wanted.
extern "C" {
int _dowildcard = 0;
}

// A console shows wide characters; a file or a pipe gets the UTF-8 bytes,
// through the runtime's text stream, which ends the line in CR LF.
void platform_write_error(const char *message) {
    HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    if (stream == INVALID_HANDLE_VALUE || !GetConsoleMode(stream, &mode)) {
        fputs(message, stderr);
        fflush(stderr);
        return;
    }
    static wchar_t text[WIDE_PATH_MAX];
    int length = MultiByteToWideChar(CP_UTF8, 0, message, -1, text, WIDE_PATH_MAX);
    DWORD written;
    if (length > 1)
        WriteConsoleW(stream, text, (DWORD)length - 1, &written, nullptr);
}

// The UTF-8 form of a wide string, on the heap; null when out of memory.
static char *to_utf8(const wchar_t *wide) {
    int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    char *text = size > 0 ? (char *)malloc((size_t)size) : nullptr;
    if (text &&
        !WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, size, nullptr, nullptr)) {
        free(text);
        text = nullptr;
    }
    return text;
}

int platform_is_separator(char c) {
    return c == '\\' || c == '/';
}

// A "\\?\" or "\\.\" prefix (whose '?' is no wildcard), or a drive.
size_t platform_pattern_root(const char *pattern) {
    if (pattern[0] == '\\' && pattern[1] == '\\' &&
        (pattern[2] == '?' || pattern[2] == '.') && pattern[3] == '\\')
        return 4;
    int letter = (pattern[0] | 0x20) >= 'a' && (pattern[0] | 0x20) <= 'z';
    return letter && pattern[1] == ':' ? 2 : 0;
}

int platform_wildcards_match_dot_names(void) {
    return 1;
}

// A character as UTF-16, in `units` (room for two); returns how many units.
static int utf16(uint32_t c, wchar_t *units) {
    if (c < 0x10000) {
        units[0] = (wchar_t)c;
        return 1;
    }
    units[0] = (wchar_t)(0xD800 + ((c - 0x10000) >> 10));
    units[1] = (wchar_t)(0xDC00 + ((c - 0x10000) & 0x3FF));
    return 2;
}

// The system's own table of capitals, the one its file systems compare
// names by.
int platform_same_character(uint32_t a, uint32_t b) {
    if (a == b)
        return 1;
    if (a > 0x10FFFF || b > 0x10FFFF)
        return 0;
    wchar_t x[2], y[2];
    int x_length = utf16(a, x), y_length = utf16(b, y);
    return CompareStringOrdinal(x, x_length, y, y_length, TRUE) == CSTR_EQUAL;
}

// The system lists what "<folder>*" finds. Only the long names are given:
// the system's own search would also match the short 8.3 ones ("*.xml"
// finds "a.xmlx" through "A~1.XML").
int platform_list_folder(const char *folder, FolderNameCall each, void *context) {
    static char search[3 * WIDE_PATH_MAX]; // one thread; too large for the stack
    size_t length = strlen(folder);
    if (length + 2 > sizeof search)
        return 1;
    memcpy(search, folder, length);
    memcpy(search + length, "*", 2);
    WidePath wide;
    WIN32_FIND_DATAW entry;
    HANDLE find = wide_path(search, &wide) ? FindFirstFileW(wide.text, &entry)
                                           : INVALID_HANDLE_VALUE;
    if (find == INVALID_HANDLE_VALUE)
        return 1; // no such folder, or nothing in it
    int ok = 1;
    char name[4 * MAX_PATH];
    do {
        if (WideCharToMultiByte(CP_UTF8, 0, entry.cFileName, -1, name, sizeof name,
                                nullptr, nullptr))
            ok = each(context, name);
    } while (ok && FindNextFileW(find, &entry));
    FindClose(find);
    return ok;
}

static DWORD attributes_of(const char *path) {
    WidePath name;
    return !holds_wildcard(path) && wide_path(path, &name) ? GetFileAttributesW(name.text)
                                                           : INVALID_FILE_ATTRIBUTES;
}

// The folder is reached as the pass reaches a script's folder: by the walk,
// which follows a link on the way only by the rule.
int platform_folder_kind(const char *path) {
    if (holds_wildcard(path))
        return NOT_A_FOLDER;
    static WidePath folder;
    size_t length = folder_path(path, strlen(path), &folder);
    int refused = 0;
    HANDLE place =
        length ? walk_to_folder(folder.text, length, &refused) : INVALID_HANDLE_VALUE;
    if (place == INVALID_HANDLE_VALUE)
        return refused ? LINK_REFUSED : NOT_A_FOLDER;
    CloseHandle(place);
    return A_FOLDER;
}

int platform_name_exists(const char *path) {
    return attributes_of(path) != INVALID_FILE_ATTRIBUTES;
}

char **platform_arguments(int, char **, int *count) {
    int argc = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &argc);
    char **arguments = wide ? (char **)calloc((size_t)argc + 1, sizeof(char *)) : nullptr;
    int made = 0;
    while (arguments && made < argc && (arguments[made] = to_utf8(wide[made])) != nullptr)
        made++;
    if (wide)
        LocalFree(wide);
    if (arguments && made < argc) {
        platform_release_arguments(arguments);
        arguments = nullptr;
    }
    *count = made;
    return arguments;
}

void platform_release_arguments(char **arguments) {
    if (!arguments)
        return;
    for (char **each = arguments; *each; each++)
        free(*each);
    free(arguments);
}
