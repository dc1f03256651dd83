// Windows side of the platform layer: the script's file work. The script's
// folder is reached by the walk along its path (windows_walk.cpp) and held
// open; the script and every name beside it are opened relative to it.
#include "platform/platform.h"

#include "platform/windows_files.h"
#include "platform/windows_path.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <windows.h>

#include <aclapi.h>

static const intptr_t no_handle = PLATFORM_NO_HANDLE; // INVALID_HANDLE_VALUE

// Where the last part of `path` starts: after its last separator, or after
// the colon of a drive ("C:a.xml").
static size_t name_start(const char *path) {
    size_t at = 0;
    for (size_t i = 0; path[i]; i++) {
        if (path[i] == '\\' || path[i] == '/' || path[i] == ':')
            at = i + 1;
    }
    return at;
}

// Holds the folder reached at `place` without sharing its deletion: it can be
// neither renamed nor replaced while the handle is open. Listing access, as a
// handle with no access to the data takes no part in sharing. A folder this
// user may not list is held as the place the walk reached: it is not held
// against a rename, but the run goes on in it, through that handle. Returns
// the handle; `place` is then held by it or closed.
static HANDLE hold_folder(HANDLE place) {
    NTSTATUS status;
    HANDLE held =
        open_in(place, L"", 0, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                FILE_OPEN, FILE_DIRECTORY_FILE, nullptr, &status);
    if (held == INVALID_HANDLE_VALUE)
        return place;
    CloseHandle(place);
    return held;
}

int file_times(HANDLE file, uint64_t *size, uint64_t *written, uint64_t *changed) {
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard))
        return 0;
    *size = (uint64_t)standard.EndOfFile.QuadPart;
    *written = (uint64_t)basic.LastWriteTime.QuadPart;
    *changed = (uint64_t)basic.ChangeTime.QuadPart;
    return 1;
}

// Whether the file's times are kept coarsely (to the millisecond or worse:
// FAT keeps them to two seconds) and it changed within the last few seconds
// (or its times lie ahead of this machine's clock); the times in 100 ns
// since 1601. Where they are kept finely (NTFS), a change made now moves
// them.
static int is_recent(uint64_t written, uint64_t changed) {
    if (written % 10000 != 0 || changed % 10000 != 0)
        return 0;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t clock = (uint64_t)now.dwHighDateTime << 32 | now.dwLowDateTime;
    uint64_t last = written > changed ? written : changed;
    return last + (uint64_t)PLATFORM_RECENT_SECONDS * 10000000u > clock;
}

// Opens the script's folder by the walk, holds it, then opens the script in
// it by the rule for links. The lock here holds on to the file that is read,
// sharing everything, so that the commit can tell whether the name still
// leads to it (and its id is never given to another file meanwhile). The
// handle that reads it shares reading only: while the script is open no one
// writes it, and no one links or replaces it, which keeps a second run from
// committing under this one. Both are closed on a failure, as no release
// follows them.
int platform_open_script(const char *path, ScriptFile *script, int64_t *) {
    script->name_at = name_start(path);
    if (path[script->name_at] == '\0')
        return 0; // "mods\": a folder
    if (holds_wildcard(path))
        return 0; // a pattern that matched nothing
    static WidePath folder;
    static wchar_t name[WIDE_PATH_MAX];
    size_t folder_length = folder_path(path, script->name_at, &folder);
    size_t name_length = utf16_name(path + script->name_at, name);
    int refused;
    HANDLE place = folder_length && name_length
                       ? walk_to_folder(folder.text, folder_length, &refused)
                       : INVALID_HANDLE_VALUE;
    if (place == INVALID_HANDLE_VALUE)
        return 0;
    script->folder = (intptr_t)hold_folder(place);
    HANDLE held = open_by_rule((HANDLE)script->folder, folder.text, folder_length, name,
                               name_length, GENERIC_READ, share_all,
                               FILE_NON_DIRECTORY_FILE, &refused);
    if (held == INVALID_HANDLE_VALUE)
        return 0;
    NTSTATUS status;
    HANDLE file = GetFileType(held) == FILE_TYPE_DISK
                      ? open_in(held, L"", 0, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN,
                                FILE_NON_DIRECTORY_FILE, nullptr, &status)
                      : INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION info;
    if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !file_times(file, &script->size, &script->written[0], &script->changed[0])) {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        CloseHandle(held);
        return 0;
    }
    script->lock = (intptr_t)held;
    script->handle = (intptr_t)file;
    script->attributes = info.dwFileAttributes & kept_attributes;
    script->recent = is_recent(script->written[0], script->changed[0]);
    if (!owner_of(held, script->owner_sid))
        memset(script->owner_sid, 0, sizeof script->owner_sid);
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

void platform_close_folder(intptr_t *folder) {
    close_handle(folder);
}

// A script can be neither truncated nor shortened while it is mapped here, so
// reading the view does not fault.
int platform_call_guarded(GuardedCall call, void *context, int *result) {
    *result = call(context);
    return 1;
}

int protected_dacl(const ACL *dacl, SECURITY_DESCRIPTOR *descriptor) {
    static union {
        ACL list;
        unsigned char bytes[65536]; // the largest list an ACL's size can give
    } copy;
    memcpy(copy.bytes, dacl, dacl->AclSize);
    for (DWORD i = 0; i < copy.list.AceCount; i++) {
        void *ace = nullptr;
        if (!GetAce(&copy.list, i, &ace))
            return 0;
        ((ACE_HEADER *)ace)->AceFlags &= (BYTE)~INHERITED_ACE;
    }
    return InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(descriptor, TRUE, &copy.list, FALSE) &&
           SetSecurityDescriptorControl(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

// Whether the drive of the open `file` keeps ACLs at all (FAT keeps none).
static int keeps_acls(HANDLE file) {
    DWORD flags = 0;
    return !GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags,
                                          nullptr, 0) ||
           (flags & FILE_PERSISTENT_ACLS) != 0;
}

// The script's inherited entries came from wherever it was made, which may
// be a folder far narrower than this one: taken as they are, and the
// folder's own inheritance shut out, the new file grants exactly what the
// script grants. A script with no DACL at all grants everything, so the
// folder's inheritance grants no more.
int security_like(const ScriptFile *like, SECURITY_DESCRIPTOR *descriptor, void **use) {
    *use = nullptr;
    if (!like)
        return 1;
    ACL *dacl = nullptr;
    PSECURITY_DESCRIPTOR read = nullptr;
    if (GetSecurityInfo((HANDLE)like->lock, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, &dacl, nullptr, &read) != ERROR_SUCCESS)
        return !keeps_acls((HANDLE)like->lock);
    int made = !dacl || protected_dacl(dacl, descriptor);
    if (made && dacl)
        *use = descriptor;
    LocalFree(read);
    return made;
}

intptr_t platform_create_new(const char *path) {
    static WidePath wide;
    if (!wide_path(path, &wide))
        return PLATFORM_NO_HANDLE;
    HANDLE file = CreateFileW(
        wide.text, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    return file == INVALID_HANDLE_VALUE ? PLATFORM_NO_HANDLE : (intptr_t)file;
}

intptr_t platform_open_existing(const char *name) {
    static WidePath wide;
    if (!wide_path(name, &wide))
        return PLATFORM_NO_HANDLE;
    HANDLE file = CreateFileW(
        wide.text, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    return file == INVALID_HANDLE_VALUE ? PLATFORM_NO_HANDLE : (intptr_t)file;
}

// The copy was created with the script's DACL; its attributes follow when it
// takes the script's name.
int platform_copy_permissions(intptr_t, const ScriptFile *) {
    return 1;
}

void platform_finish_permissions(intptr_t, const ScriptFile *) {}

int platform_sync_copy(intptr_t handle) {
    return FlushFileBuffers((HANDLE)handle) != 0;
}

// A mapped script cannot be cut short here: a failed write is the file's.
int platform_write(intptr_t handle, const char *bytes, size_t length) {
    while (length > 0) {
        DWORD chunk = length < (1u << 30) ? (DWORD)length : (1u << 30);
        DWORD written = 0;
        if (!WriteFile((HANDLE)handle, bytes, chunk, &written, nullptr) || written == 0)
            return WRITE_FAILED;
        bytes += written;
        length -= written;
    }
    return WRITE_DONE;
}

int platform_write_pieces(intptr_t handle, const WritePiece *pieces, int count) {
    for (int i = 0; i < count; i++) {
        int outcome = platform_write(handle, pieces[i].bytes, pieces[i].length);
        if (outcome != WRITE_DONE)
            return outcome;
    }
    return WRITE_DONE;
}

int platform_close_copy(intptr_t handle) {
    return CloseHandle((HANDLE)handle) != 0;
}

int platform_remove_file(const char *path) {
    static WidePath name;
    return wide_path(path, &name) && DeleteFileW(name.text) != 0;
}
