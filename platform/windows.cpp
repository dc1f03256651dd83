// Windows side of the platform layer. The core's names are UTF-8; every call
// to the system goes through the wide functions, with the name converted by
// wide_path alone.
#include "platform/platform.h"

#include "platform/argument_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <windows.h>

#include <aclapi.h>
#include <shellapi.h>

// The arguments come from the wide command line (platform_expand_arguments),
// which expands the wildcards itself: the runtime's own expansion of the
// ANSI arguments is not wanted.
extern "C" {
int _dowildcard = 0;
}

static const intptr_t no_handle = PLATFORM_NO_HANDLE; // INVALID_HANDLE_VALUE

// What a rewritten script keeps of the old one's attributes.
static const DWORD kept_attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// A name as the wide file functions take it: room for the longest path the
// system knows and its "\\?\UNC\" prefix.
enum { WIDE_PATH_MAX = 32768 + 8 };
struct WidePath {
    wchar_t text[WIDE_PATH_MAX];
};

static int starts_with(const wchar_t *text, const wchar_t *prefix) {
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

// Converts the UTF-8 `name` for the wide file functions: as it is while its
// full path fits the plain form (so that device names and the system's own
// reading of the name stay as they were), else in the "\\?\" form of its
// full path. Returns 0 for a name that is not UTF-8 or too long.
static int wide_path(const char *name, WidePath *out) {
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

void script_file_init(ScriptFile *script) {
    script->lock = no_handle;
    script->handle = no_handle;
    script->mapping = no_handle;
    script->view = nullptr;
    script->size = 0;
    script->attributes = 0;
    script->owner = 0;
    script->group = 0;
}

// Read sharing only: while the script is open no one writes it, and no one
// links or replaces it, which keeps a second run from committing under this
// one. So no lock of its own is needed here.
int platform_open_script(const char *path, ScriptFile *script) {
    WidePath name;
    if (!wide_path(path, &name))
        return 0;
    HANDLE file = CreateFileW(name.text, GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info)) {
        CloseHandle(file);
        return 0;
    }
    script->handle = (intptr_t)file;
    script->attributes = info.dwFileAttributes & kept_attributes;
    return 1;
}

int platform_create_mapping(ScriptFile *script) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx((HANDLE)script->handle, &size) || size.QuadPart <= 0)
        return 0;
    if ((uint64_t)size.QuadPart > (uint64_t)PTRDIFF_MAX) // what the scan can measure
        return 0;
    HANDLE mapping =
        CreateFileMappingW((HANDLE)script->handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping)
        return 0;
    script->mapping = (intptr_t)mapping;
    script->size = (uint64_t)size.QuadPart;
    return 1;
}

int platform_map_view(ScriptFile *script) {
    void *view = MapViewOfFile((HANDLE)script->mapping, FILE_MAP_READ, 0, 0, 0);
    if (!view)
        return 0;
    script->view = (const char *)view;
    return 1;
}

void platform_unmap_view(ScriptFile *script) {
    if (script->view)
        UnmapViewOfFile(script->view);
    script->view = nullptr;
}

static void close_handle(intptr_t *handle) {
    if (*handle != no_handle)
        CloseHandle((HANDLE)*handle);
    *handle = no_handle;
}

void platform_close_mapping(ScriptFile *script) {
    close_handle(&script->mapping);
}

void platform_close_script(ScriptFile *script) {
    close_handle(&script->handle);
}

void platform_release_lock(ScriptFile *script) {
    close_handle(&script->lock);
}

// A script can be neither truncated nor shortened while it is mapped here, so
// reading the view does not fault.
int platform_call_guarded(GuardedCall call, void *context, int *result) {
    *result = call(context);
    return 1;
}

static int has_no_hard_links(DWORD error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_INVALID_PARAMETER;
}

// The file a name leads to, as its volume and index. Asks for no access to
// the file's bytes, so that no sharing mode refuses the open; a symbolic
// link is looked at, not followed.
static int identify(const wchar_t *path, BY_HANDLE_FILE_INFORMATION *info) {
    HANDLE file =
        CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    int known = GetFileInformationByHandle(file, info) != 0;
    CloseHandle(file);
    return known;
}

static int is_same_file(const wchar_t *a, const wchar_t *b) {
    BY_HANDLE_FILE_INFORMATION first, second;
    return identify(a, &first) && identify(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

int platform_make_backup(const char *script, const char *backup) {
    WidePath from, to;
    if (!wide_path(script, &from) || !wide_path(backup, &to))
        return BACKUP_NOT_MADE;
    if (CreateHardLinkW(to.text, from.text, nullptr))
        return BACKUP_LINKED;
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return is_same_file(from.text, to.text) ? BACKUP_FOUND : BACKUP_NOT_MADE;
    if (!has_no_hard_links(error))
        return BACKUP_NOT_MADE;
    return MoveFileW(from.text, to.text) ? BACKUP_MOVED : BACKUP_NOT_MADE;
}

int platform_replace_file(const char *from, const char *to) {
    WidePath source, target;
    return wide_path(from, &source) && wide_path(to, &target) &&
           MoveFileExW(source.text, target.text, MOVEFILE_REPLACE_EXISTING) != 0;
}

int platform_rename_noreplace(const char *from, const char *to) {
    WidePath source, target;
    return wide_path(from, &source) && wide_path(to, &target) &&
           MoveFileW(source.text, target.text) != 0; // never replaces an existing file
}

static void set_attributes(const char *path, DWORD attributes) {
    WidePath name;
    if (wide_path(path, &name))
        SetFileAttributesW(name.text, attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
}

// Windows refuses to rename over a read-only file (Wine does not), where the
// two plain renames of a commit would succeed: the attribute is lifted for
// the replace and given back to both names afterwards.
void platform_lift_read_only(const char *path, const ScriptFile *script) {
    if (script->attributes & FILE_ATTRIBUTE_READONLY)
        set_attributes(path, script->attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY);
}

void platform_restore_attributes(const char *path, const ScriptFile *script) {
    set_attributes(path, script->attributes);
}

// WRITE_DAC: the copy may take the script's DACL.
static HANDLE create_new(const wchar_t *name) {
    return CreateFileW(name, GENERIC_WRITE | WRITE_DAC, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

intptr_t platform_create_copy(const char *name, const ScriptFile *) {
    WidePath wide;
    if (!wide_path(name, &wide))
        return PLATFORM_NO_HANDLE;
    HANDLE file = create_new(wide.text);
    // DeleteFileW removes files and symbolic links, never a folder.
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS &&
        DeleteFileW(wide.text))
        file = create_new(wide.text);
    return file == INVALID_HANDLE_VALUE ? PLATFORM_NO_HANDLE : (intptr_t)file;
}

intptr_t platform_open_existing(const char *name) {
    WidePath wide;
    if (!wide_path(name, &wide))
        return PLATFORM_NO_HANDLE;
    HANDLE file =
        CreateFileW(wide.text, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? PLATFORM_NO_HANDLE : (intptr_t)file;
}

// Set on the file itself, not only inherited from its folder (where the
// copy, in the same folder, inherits the same).
static int is_explicit(const ACL *dacl, SECURITY_DESCRIPTOR_CONTROL control) {
    if (control & SE_DACL_PROTECTED)
        return 1;
    for (DWORD i = 0; i < dacl->AceCount; i++) {
        void *ace = nullptr;
        if (GetAce((ACL *)dacl, i, &ace) &&
            !(((ACE_HEADER *)ace)->AceFlags & INHERITED_ACE))
            return 1;
    }
    return 0;
}

// The attributes follow when the copy takes the script's name; the DACL is
// given here, before the first byte.
int platform_copy_permissions(intptr_t handle, const ScriptFile *like) {
    ACL *dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo((HANDLE)like->handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return 1; // a drive that keeps none (FAT): nothing to give
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    int given = 1;
    if (dacl && GetSecurityDescriptorControl(descriptor, &control, &revision) &&
        is_explicit(dacl, control)) {
        SECURITY_INFORMATION what =
            DACL_SECURITY_INFORMATION |
            (control & SE_DACL_PROTECTED ? PROTECTED_DACL_SECURITY_INFORMATION
                                         : UNPROTECTED_DACL_SECURITY_INFORMATION);
        given = SetSecurityInfo((HANDLE)handle, SE_FILE_OBJECT, what, nullptr, nullptr,
                                dacl, nullptr) == ERROR_SUCCESS;
    }
    LocalFree(descriptor);
    return given;
}

int platform_sync_copy(intptr_t handle) {
    return FlushFileBuffers((HANDLE)handle) != 0;
}

int platform_write(intptr_t handle, const char *bytes, size_t length) {
    while (length > 0) {
        DWORD chunk = length < (1u << 30) ? (DWORD)length : (1u << 30);
        DWORD written = 0;
        if (!WriteFile((HANDLE)handle, bytes, chunk, &written, nullptr) || written == 0)
            return 0;
        bytes += written;
        length -= written;
    }
    return 1;
}

int platform_write_pieces(intptr_t handle, const WritePiece *pieces, int count) {
    for (int i = 0; i < count; i++)
        if (!platform_write(handle, pieces[i].bytes, pieces[i].length))
            return 0;
    return 1;
}

int platform_close_copy(intptr_t handle) {
    return CloseHandle((HANDLE)handle) != 0;
}

int platform_remove_file(const char *path) {
    WidePath name;
    return wide_path(path, &name) && DeleteFileW(name.text) != 0;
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
