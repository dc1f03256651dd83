// Windows side of the platform layer.
#include "platform/platform.h"

#include <windows.h>

// Asks the runtime's start-up to expand wildcards in the arguments; a pattern
// that matches nothing is passed on as it is.
extern "C" {
int _dowildcard = -1;
}

static const intptr_t no_handle = PLATFORM_NO_HANDLE; // INVALID_HANDLE_VALUE

void script_file_init(ScriptFile *script) {
    script->lock = no_handle;
    script->handle = no_handle;
    script->mapping = no_handle;
    script->view = nullptr;
    script->size = 0;
}

// Read sharing only: while the script is open no one writes it, and no one
// links or replaces it, which keeps a second run from committing under this
// one. So no lock of its own is needed here.
int platform_open_script(const char *path, ScriptFile *script) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return 0;
    }
    script->handle = (intptr_t)file;
    return 1;
}

int platform_create_mapping(ScriptFile *script) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx((HANDLE)script->handle, &size) || size.QuadPart <= 0)
        return 0;
    if ((uint64_t)size.QuadPart > (uint64_t)SIZE_MAX)
        return 0;
    HANDLE mapping =
        CreateFileMappingA((HANDLE)script->handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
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

int platform_make_backup(const char *script, const char *backup) {
    if (CreateHardLinkA(backup, script, nullptr))
        return BACKUP_LINKED;
    if (!has_no_hard_links(GetLastError()))
        return BACKUP_NOT_MADE;
    return platform_rename_noreplace(script, backup) ? BACKUP_MOVED : BACKUP_NOT_MADE;
}

int platform_replace_file(const char *from, const char *to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

int platform_rename_noreplace(const char *from, const char *to) {
    return MoveFileA(from, to) != 0; // never replaces an existing file
}

static HANDLE create_new(const char *name) {
    return CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

intptr_t platform_create_copy(const char *name) {
    HANDLE file = create_new(name);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS &&
        DeleteFileA(name))
        file = create_new(name);
    return file == INVALID_HANDLE_VALUE ? PLATFORM_NO_HANDLE : (intptr_t)file;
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

// No copy within the system here: every run is written from the view.
int platform_copy_run(const ScriptFile *, uint64_t, intptr_t, size_t, size_t *copied) {
    *copied = 0;
    return 0;
}

int platform_close_copy(intptr_t handle) {
    return CloseHandle((HANDLE)handle) != 0;
}

int platform_remove_file(const char *path) {
    return DeleteFileA(path) != 0;
}

// The runtime's start-up has expanded the wildcards already (_dowildcard):
// the list is the runtime's own, and nothing is to be released.
int platform_expand_arguments(int argc, char **argv, char ***expanded) {
    *expanded = argv;
    return argc;
}

void platform_free_arguments(char **) {}
