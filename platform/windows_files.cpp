// Windows side of the platform layer: the script's file work. Every call to
// the system goes through the wide functions, with the name converted by
// wide_path alone.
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

// Holds the folder that the first `length` bytes of `path` name (the working
// folder when there are none) without sharing its deletion: it can be
// neither renamed nor replaced while the handle is open. Listing access, as a
// handle with no access to the data takes no part in sharing.
static HANDLE hold_folder(const char *path, size_t length) {
    static char folder[PLATFORM_PATH_MAX + 1];
    if (length + 1 >= sizeof folder)
        return INVALID_HANDLE_VALUE;
    memcpy(folder, path, length);
    folder[length] = '\0';
    if (length == 0 || folder[length - 1] == ':')
        strcat(folder, "."); // "C:" alone is the drive's working folder
    static WidePath name;
    if (!wide_path(folder, &name))
        return INVALID_HANDLE_VALUE;
    HANDLE held =
        CreateFileW(name.text, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A folder this user may not list is only looked at: it is not held
    // against a rename, but the run may go on in it as before.
    if (held == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        held = CreateFileW(name.text, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return held;
}

// The lock here holds on to the file that is read, sharing everything, so
// that the commit can tell whether the name still leads to it (and its id is
// never given to another file meanwhile). The handle that reads it shares
// reading only: while the script is open no one writes it, and no one links
// or replaces it, which keeps a second run from committing under this one.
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

// The handle that reads is closed on a failure, as no release follows it.
int platform_open_script(const char *path, ScriptFile *script, int64_t *) {
    script->name_at = name_start(path);
    if (path[script->name_at] == '\0')
        return 0; // "mods\": a folder
    if (holds_wildcard(path))
        return 0; // a pattern that matched nothing
    HANDLE folder = hold_folder(path, script->name_at);
    if (folder == INVALID_HANDLE_VALUE)
        return 0;
    script->folder = (intptr_t)folder;
    static WidePath name;
    if (!wide_path(path, &name))
        return 0;
    HANDLE held = CreateFileW(name.text, GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return 0;
    script->lock = (intptr_t)held;
    HANDLE file = ReOpenFile(held, GENERIC_READ, FILE_SHARE_READ, 0);
    BY_HANDLE_FILE_INFORMATION info;
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !file_times(file, &script->size, &script->written[0], &script->changed[0])) {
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

void platform_close_folder(intptr_t *folder) {
    close_handle(folder);
}

// A script can be neither truncated nor shortened while it is mapped here, so
// reading the view does not fault.
int platform_call_guarded(GuardedCall call, void *context, int *result) {
    *result = call(context);
    return 1;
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

static HANDLE create_new(const wchar_t *name, SECURITY_ATTRIBUTES *security) {
    return CreateFileW(name, GENERIC_WRITE, 0, security, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The script's DACL read back from its open file is a whole descriptor, with
// the DACL's protection among its control bits: the new file takes it as
// it is. A drive that keeps none (FAT) gives nothing to take.
HANDLE create_like(const wchar_t *name, const ScriptFile *like) {
    ACL *dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!like ||
        GetSecurityInfo((HANDLE)like->lock, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return create_new(name, nullptr);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
    int given = dacl && GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                is_explicit(dacl, control);
    HANDLE file = create_new(name, given ? &security : nullptr);
    DWORD error = GetLastError();
    LocalFree(descriptor);
    SetLastError(error);
    return file;
}

intptr_t platform_create_new(const char *path) {
    static WidePath wide;
    if (!wide_path(path, &wide))
        return PLATFORM_NO_HANDLE;
    HANDLE file = CreateFileW(wide.text, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? PLATFORM_NO_HANDLE : (intptr_t)file;
}

intptr_t platform_open_existing(const char *name) {
    static WidePath wide;
    if (!wide_path(name, &wide))
        return PLATFORM_NO_HANDLE;
    HANDLE file =
        CreateFileW(wide.text, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
