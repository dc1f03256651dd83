// Windows side of the platform layer: the commit's primitives. The script's
// folder is held open without delete sharing for the pass and its commit, so
// it can be neither renamed nor replaced under the run; the names are the
// paths as given, converted by wide_path alone. The order of the steps is the
// portable commit's (script/commit.cpp).
#include "platform/platform.h"

#include "platform/windows_files.h"
#include "platform/windows_path.h"

#include <cstring>
#include <cwchar>
#include <windows.h>

// A file as its volume and 128-bit id: the 64-bit index is not unique on
// every file system (ReFS), and some file servers give a closed file's index
// to another. Compared only while both files are held open.
static int identify_handle(HANDLE file, FileIdentity *out, DWORD *links) {
    BY_HANDLE_FILE_INFORMATION basic;
    if (!GetFileInformationByHandle(file, &basic))
        return 0;
    if (links)
        *links = basic.nNumberOfLinks;
    FILE_ID_INFO full;
    if (GetFileInformationByHandleEx(file, FileIdInfo, &full, sizeof full)) {
        out->part[0] = full.VolumeSerialNumber;
        memcpy(&out->part[1], full.FileId.Identifier, 2 * sizeof(uint64_t));
        return 1;
    }
    // A system that knows no 128-bit ids (before Windows 8) has the index.
    out->part[0] = basic.dwVolumeSerialNumber;
    out->part[1] = ((uint64_t)basic.nFileIndexHigh << 32) | basic.nFileIndexLow;
    out->part[2] = 0;
    return 1;
}

// Opens what `path` leads to for its identity alone, sharing everything, so
// that no sharing mode refuses it; `flags` tells whether a symbolic link is
// looked at (FILE_FLAG_OPEN_REPARSE_POINT) or followed.
static HANDLE open_to_identify(const char *path, DWORD flags) {
    static WidePath name;
    if (!wide_path(path, &name))
        return INVALID_HANDLE_VALUE;
    return CreateFileW(name.text, FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// Whether `path` leads to the file `held`.
static int leads_to(const char *path, HANDLE held) {
    HANDLE named = open_to_identify(path, 0);
    if (named == INVALID_HANDLE_VALUE)
        return 0;
    FileIdentity first, second;
    int same = identify_handle(named, &first, nullptr) &&
               identify_handle(held, &second, nullptr) && same_identity(&first, &second);
    CloseHandle(named);
    return same;
}

// The file that is read is shared for reading only while it is read; the
// commit comes after, so a write in place is told by its size and times.
int platform_is_script_unchanged(const ScriptFile *script, const char *path) {
    uint64_t size, written, changed;
    return file_times((HANDLE)script->lock, &size, &written, &changed) &&
           size == script->size && written == script->written[0] &&
           changed == script->changed[0] && leads_to(path, (HANDLE)script->lock);
}

// What an open file at a name is.
static void describe(HANDLE file, NameStatus *status) {
    BY_HANDLE_FILE_INFORMATION info;
    DWORD links = 0;
    if (!GetFileInformationByHandle(file, &info) ||
        !identify_handle(file, &status->identity, &links)) {
        status->kind = NAME_OTHER;
        return;
    }
    status->kind = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? NAME_LINK
                   : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? NAME_OTHER
                                                                          : NAME_FILE;
    status->size = size_of(info);
    status->links = links;
    status->owned = 1;
    status->removable = 1;
}

int platform_look_at(const ScriptFile *, const char *path, NameStatus *status) {
    *status = NameStatus();
    HANDLE file = open_to_identify(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    describe(file, status);
    CloseHandle(file);
    return 1;
}

intptr_t platform_open_beside(const ScriptFile *, const char *path, NameStatus *status) {
    *status = NameStatus();
    static WidePath name;
    if (!wide_path(path, &name))
        return PLATFORM_NO_HANDLE;
    HANDLE file = CreateFileW(
        name.text, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return PLATFORM_NO_HANDLE;
    describe(file, status);
    if (status->kind == NAME_FILE && GetFileType(file) == FILE_TYPE_DISK)
        return (intptr_t)file;
    CloseHandle(file);
    return PLATFORM_NO_HANDLE;
}

intptr_t platform_create_beside(const ScriptFile *script, const char *path, int *taken,
                                FileIdentity *made) {
    static WidePath name;
    *taken = 0;
    if (!wide_path(path, &name))
        return PLATFORM_NO_HANDLE;
    HANDLE file = create_like(name.text, script);
    if (file == INVALID_HANDLE_VALUE) {
        *taken = GetLastError() == ERROR_FILE_EXISTS;
        return PLATFORM_NO_HANDLE;
    }
    if (!identify_handle(file, made, nullptr)) {
        CloseHandle(file);
        DeleteFileW(name.text);
        return PLATFORM_NO_HANDLE;
    }
    return (intptr_t)file;
}

static int has_no_hard_links(DWORD error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_INVALID_PARAMETER;
}

int platform_link_beside(ScriptFile *script, const char *path, const char *backup,
                         FileIdentity *made) {
    static WidePath from, to;
    if (!wide_path(path, &from) || !wide_path(backup, &to))
        return LINK_FAILED;
    if (!CreateHardLinkW(to.text, from.text, nullptr)) {
        DWORD error = GetLastError();
        return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                   ? LINK_NAME_TAKEN
               : has_no_hard_links(error) ? LINK_UNSUPPORTED
                                          : LINK_FAILED;
    }
    // The new name moved the file's change time.
    uint64_t size, written;
    file_times((HANDLE)script->lock, &size, &written, &script->changed[0]);
    *made = FileIdentity();
    HANDLE file = open_to_identify(backup, FILE_FLAG_OPEN_REPARSE_POINT);
    if (file != INVALID_HANDLE_VALUE) {
        identify_handle(file, made, nullptr);
        CloseHandle(file);
    }
    return LINK_MADE;
}

static void set_attributes(const wchar_t *name, DWORD attributes) {
    SetFileAttributesW(name, attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
}

// A read-only file cannot be removed: the attribute goes first, and comes
// back where the removal fails.
int platform_remove_beside(const ScriptFile *, const char *path,
                           const FileIdentity *identity) {
    HANDLE file = open_to_identify(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE)
        return REMOVE_OTHER;
    NameStatus seen = NameStatus();
    describe(file, &seen);
    CloseHandle(file);
    static WidePath name;
    if (seen.kind == NAME_OTHER || !same_identity(&seen.identity, identity) ||
        !wide_path(path, &name))
        return REMOVE_OTHER;
    DWORD attributes = GetFileAttributesW(name.text);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(name.text, attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY);
    if (DeleteFileW(name.text))
        return REMOVE_DONE;
    if (attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(name.text, attributes);
    return REMOVE_FAILED;
}

int64_t platform_read_at(intptr_t handle, uint64_t offset, char *bytes, size_t length) {
    OVERLAPPED at = {};
    at.Offset = (DWORD)offset;
    at.OffsetHigh = (DWORD)(offset >> 32);
    DWORD want = length < (1u << 30) ? (DWORD)length : (1u << 30), got = 0;
    if (ReadFile((HANDLE)handle, bytes, want, &got, &at))
        return got;
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

// A file held open, even sharing its deletion, cannot be replaced: the hold
// on the script goes first, right after the caller found the script
// unchanged. Written through: the new name is on the disk when the call
// returns, so that a power cut after the run loses no commit.
int platform_replace_file(ScriptFile *script, const char *from, const char *to) {
    static WidePath source, target;
    if (!wide_path(from, &source) || !wide_path(to, &target))
        return REPLACE_FAILED;
    platform_release_lock(script);
    return MoveFileExW(source.text, target.text,
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? REPLACE_DONE
               : REPLACE_FAILED;
}

// Windows refuses to rename over a read-only file (Wine does not), where the
// two plain renames of a commit would succeed: the attribute is lifted for
// the replace and given back afterwards.
void platform_lift_read_only(const char *path, const ScriptFile *script) {
    static WidePath name;
    if ((script->attributes & FILE_ATTRIBUTE_READONLY) && wide_path(path, &name))
        set_attributes(name.text, script->attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY);
}

// A rewritten script is marked for the backup programs that go by the
// archive attribute.
void platform_restore_attributes(const char *path, const ScriptFile *script,
                                 int rewritten) {
    static WidePath name;
    DWORD attributes = script->attributes & kept_attributes;
    if (wide_path(path, &name))
        set_attributes(name.text,
                       rewritten ? attributes | FILE_ATTRIBUTE_ARCHIVE : attributes);
}

// Each replace is written through: no folder is left to flush.
int platform_same_folder(intptr_t, intptr_t) {
    return 1;
}

int platform_flush_folder(intptr_t) {
    return 1;
}
