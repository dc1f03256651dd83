// Windows side of the platform layer: the arguments, read from the wide
// command line with their wildcards expanded, and the messages.
#include "platform/platform.h"

#include "platform/argument_list.h"
#include "platform/windows_path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <windows.h>

#include <shellapi.h>

// The arguments come from the wide command line (platform_expand_arguments),
// which expands the wildcards itself: the runtime's own expansion of the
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

static int is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

static int is_wildcard(wchar_t c) {
    return c == L'*' || c == L'?';
}

static int same_letter(wchar_t a, wchar_t b) {
    return a == b || towupper(a) == towupper(b);
}

// '*' and '?' of the pattern part [part, part_end) against a name, ignoring
// case as the file system does. The system's own search also matches the
// short 8.3 names ("*.xml" finds "a.xmlx" through "A~1.XML"); this test
// keeps only what the long name matches. Two pointers, going back only to
// just after the last star: linear in the name for each star, never
// exponential.
static int matches(const wchar_t *part, const wchar_t *part_end, const wchar_t *name) {
    const wchar_t *star = nullptr, *resume = nullptr;
    while (*name) {
        if (part < part_end && *part == L'*') {
            star = part++;
            resume = name;
        } else if (part < part_end && (*part == L'?' || same_letter(*part, *name))) {
            part++;
            name++;
        } else if (star) {
            part = star + 1;
            name = ++resume;
        } else {
            return 0;
        }
    }
    while (part < part_end && *part == L'*')
        part++;
    return part == part_end;
}

// Where the wildcards may start: past a "\\?\" or "\\.\" prefix, whose "?"
// is none.
static const wchar_t *pattern_body(const wchar_t *pattern) {
    return starts_with(pattern, L"\\\\?\\") || starts_with(pattern, L"\\\\.\\")
               ? pattern + 4
               : pattern;
}

static int has_wildcard(const wchar_t *from, const wchar_t *end) {
    for (; from < end; from++)
        if (is_wildcard(*from))
            return 1;
    return 0;
}

// The part of a pattern that names one fixed folder: through the last
// separator or drive colon before the first wildcard.
static size_t fixed_length(const wchar_t *pattern) {
    size_t length = 0;
    for (size_t i = (size_t)(pattern_body(pattern) - pattern); pattern[i]; i++) {
        if (is_wildcard(pattern[i]))
            break;
        if (is_separator(pattern[i]) || pattern[i] == L':')
            length = i + 1;
    }
    return length;
}

// Stores "<folder><name><separator>" in UTF-8 on the heap in *joined (no
// separator when it is L'\0'), or null when the path would be too long for
// any file. Returns 0 when out of memory.
static int join(const char *folder, const wchar_t *name, size_t name_length,
                wchar_t separator, char **joined) {
    static wchar_t wide[WIDE_PATH_MAX];
    *joined = nullptr;
    int folder_length = MultiByteToWideChar(CP_UTF8, 0, folder, -1, wide, WIDE_PATH_MAX);
    if (folder_length <= 0 || folder_length + name_length + 1 > WIDE_PATH_MAX)
        return 1;
    wchar_t *at = wmemcpy(wide + folder_length - 1, name, name_length) + name_length;
    if (separator)
        *at++ = separator;
    *at = L'\0';
    *joined = to_utf8(wide);
    return *joined != nullptr;
}

static int exists(const char *path) {
    WidePath name;
    return wide_path(path, &name) &&
           GetFileAttributesW(name.text) != INVALID_FILE_ATTRIBUTES;
}

// Adds to `into` what the pattern part [part, end) names in `folder`: with
// `separator` after it where more parts follow, and then only folders.
// Returns 0 when out of memory.
static int expand_part(const char *folder, const wchar_t *part, const wchar_t *end,
                       wchar_t separator, ArgumentList *into) {
    char *path = nullptr;
    if (!has_wildcard(part, end)) {
        if (!join(folder, part, (size_t)(end - part), separator, &path))
            return 0;
        if (!path || (!separator && !exists(path))) {
            free(path);
            return 1;
        }
        return argument_list_add(into, path);
    }
    WidePath search;
    if (!join(folder, L"*", 1, L'\0', &path))
        return 0;
    int ok = path && wide_path(path, &search);
    free(path);
    WIN32_FIND_DATAW entry;
    HANDLE find = ok ? FindFirstFileW(search.text, &entry) : INVALID_HANDLE_VALUE;
    if (find == INVALID_HANDLE_VALUE)
        return 1; // no such folder, or nothing in it
    do {
        const wchar_t *name = entry.cFileName;
        if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0 ||
            (separator && !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ||
            !matches(part, end, name))
            continue;
        ok = join(folder, name, wcslen(name), separator, &path);
        if (ok && path)
            ok = argument_list_add(into, path);
    } while (ok && FindNextFileW(find, &entry));
    FindClose(find);
    return ok;
}

static int compare_names(const void *a, const void *b) {
    return strcmp(*(char *const *)a, *(char *const *)b);
}

// Appends what `pattern` names, a wildcard in any of its parts, sorted by
// their UTF-8 bytes. Each part is matched in the folders that the parts
// before it matched, one part at a time; each match is spelled with the
// pattern's own fixed folder and separators. Returns 0 when out of memory.
static int append_matches(ArgumentList *list, const wchar_t *pattern, int *found) {
    int first = list->count;
    const wchar_t *part = pattern + fixed_length(pattern);
    ArgumentList folders = {nullptr, 0, 0};
    char *fixed = nullptr;
    int ok = join("", pattern, (size_t)(part - pattern), L'\0', &fixed) &&
             (!fixed || argument_list_add(&folders, fixed));
    while (ok && folders.count > 0) {
        const wchar_t *end = part;
        while (*end && !is_separator(*end))
            end++;
        ArgumentList next = {nullptr, 0, 0};
        ArgumentList *into = *end ? &next : list;
        for (int i = 0; ok && i < folders.count; i++)
            ok = expand_part(folders.items[i], part, end, *end, into);
        platform_free_arguments(folders.items);
        folders = next;
        part = *end ? end + 1 : end;
    }
    platform_free_arguments(folders.items);
    *found = list->count - first;
    qsort(list->items + first, (size_t)*found, sizeof(char *), compare_names);
    return ok;
}

// A pattern that names no file is expanded; a file whose name holds '?' or
// '*' cannot exist here, but the test is the same as on POSIX.
static int append_argument(ArgumentList *list, const wchar_t *argument) {
    if (has_wildcard(pattern_body(argument), argument + wcslen(argument))) {
        int found = 0;
        if (!append_matches(list, argument, &found))
            return 0;
        if (found > 0)
            return 1;
    }
    return argument_list_add(list, to_utf8(argument));
}

int platform_expand_arguments(int, char **, char ***expanded) {
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    ArgumentList list = {nullptr, 0, 0};
    int ok = argv && argc > 0;
    for (int i = 0; ok && i < argc; i++)
        ok = i == 0 ? argument_list_add(&list, to_utf8(argv[0]))
                    : append_argument(&list, argv[i]);
    if (argv)
        LocalFree(argv);
    return argument_list_finish(&list, ok, expanded);
}
