// Windows side of the platform layer: the script's file work and its
// commit. Every call to the system goes through the wide functions, with the
// name converted by wide_path alone.
#include "platform/platform.h"

#include "platform/windows_path.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <windows.h>

#include <aclapi.h>

static const intptr_t no_handle = PLATFORM_NO_HANDLE; // INVALID_HANDLE_VALUE

// What a rewritten script keeps of the old one's attributes.
static const DWORD kept_attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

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
