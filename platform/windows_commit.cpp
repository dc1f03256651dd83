// Windows side of the platform layer: the commit's primitives. Every step
// goes through the handle of the script's folder, held open without delete
// sharing for the pass and its commit: each name is opened relative to it,
// and a name is linked, renamed or removed through a handle of the very file
// meant, so that no path is read again once the folder is held. The order of
// the steps is the portable commit's (script/commit.cpp).
#include "platform/platform.h"

#include "platform/windows_files.h"
#include "platform/windows_path.h"

#include <cstring>
#include <cwchar>
#include <windows.h>

#include <winternl.h>

// The classes of NtSetInformationFile used here (winternl.h names only some).
enum {
    RENAME_CLASS = 10,
    LINK_CLASS = 11,
    DISPOSITION_CLASS = 13,
    DISPOSITION_EX_CLASS = 64,
    RENAME_EX_CLASS = 65,
};

// Opens what the name of `path` in the folder is for its identity alone,
// sharing everything, so that no sharing mode refuses it; `options` tell
// whether a link is looked at (FILE_OPEN_REPARSE_POINT) or followed.
static HANDLE open_to_identify(const ScriptFile *script, const char *path, ULONG options,
                               NTSTATUS *status) {
    return open_beside(script, path, FILE_READ_ATTRIBUTES, share_all, FILE_OPEN, options,
                       nullptr, status);
}

// Whether the open `file` is the file `held`.
static int is_held_file(HANDLE file, HANDLE held) {
    FileIdentity first, second;
    return identify_handle(file, &first, nullptr) &&
           identify_handle(held, &second, nullptr) && same_identity(&first, &second);
}

// Whether the open `file` is the script as it was read: the file held, of the
// same size, last write time and change time.
static int is_as_read(const ScriptFile *script, HANDLE file) {
    uint64_t size, written, changed;
    return file_times((HANDLE)script->lock, &size, &written, &changed) &&
           size == script->size && written == script->written[0] &&
           changed == script->changed[0] && is_held_file(file, (HANDLE)script->lock);
}

// The file that is read is shared for reading only while it is read; the
// commit comes after, so a write in place is told by its size and times.
int platform_is_script_unchanged(const ScriptFile *script, const char *path) {
    NTSTATUS status;
    HANDLE named = open_to_identify(script, path, 0, &status);
    if (named == INVALID_HANDLE_VALUE)
        return 0;
    int unchanged = is_as_read(script, named);
    CloseHandle(named);
    return unchanged;
}

// Whether the open `file` belongs to the runner or to the script's owner.
static int is_owned(const ScriptFile *script, HANDLE file) {
    unsigned char owner[SECURITY_MAX_SID_SIZE];
    return owner_of(file, owner) &&
           (is_runner(owner) || (IsValidSid((PSID)script->owner_sid) &&
                                 EqualSid((PSID)owner, (PSID)script->owner_sid)));
}

// What an open file at a name is. No folder here lets only a file's owner
// remove it.
static void describe(const ScriptFile *script, HANDLE file, NameStatus *status) {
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
    status->owned = is_owned(script, file);
    status->removable = 1;
}

// Opens the name of `path` in the folder as it stands, to be described: its
// owner is read where the system lets this user read it, else it counts as
// another user's.
static HANDLE open_to_describe(const ScriptFile *script, const char *path,
                               ACCESS_MASK access, ULONG options, NTSTATUS *status) {
    HANDLE file = open_beside(script, path, access | READ_CONTROL, share_all, FILE_OPEN,
                              options | FILE_OPEN_REPARSE_POINT, nullptr, status);
    if (file == INVALID_HANDLE_VALUE && *status == status_access_denied)
        file = open_beside(script, path, access, share_all, FILE_OPEN,
                           options | FILE_OPEN_REPARSE_POINT, nullptr, status);
    return file;
}

int platform_look_at(const ScriptFile *script, const char *path, NameStatus *status) {
    *status = NameStatus();
    NTSTATUS opened;
    HANDLE file = open_to_describe(script, path, FILE_READ_ATTRIBUTES, 0, &opened);
    if (file == INVALID_HANDLE_VALUE)
        return opened == status_name_not_found;
    describe(script, file, status);
    CloseHandle(file);
    return 1;
}

intptr_t platform_open_beside(const ScriptFile *script, const char *path,
                              NameStatus *status) {
    *status = NameStatus();
    NTSTATUS opened;
    HANDLE file =
        open_to_describe(script, path, GENERIC_READ, FILE_NON_DIRECTORY_FILE, &opened);
    if (file == INVALID_HANDLE_VALUE)
        return PLATFORM_NO_HANDLE;
    describe(script, file, status);
    if (status->kind == NAME_FILE && GetFileType(file) == FILE_TYPE_DISK)
        return (intptr_t)file;
    CloseHandle(file);
    return PLATFORM_NO_HANDLE;
}

// Marks the open `file` (opened with DELETE) for removal: at once where the
// system can (its name goes even while another program holds it open), else
// when its last handle is closed. A read-only file is made writable first.
// Returns 1, or 0 when the system refused.
static int mark_removed(HANDLE file) {
    IO_STATUS_BLOCK io;
    ULONG flags = 0x1 | 0x2; // delete, at once (POSIX semantics)
    if (NtSetInformationFile(file, &io, &flags, sizeof flags,
                             (FILE_INFORMATION_CLASS)DISPOSITION_EX_CLASS) >= 0)
        return 1;
    FILE_DISPOSITION_INFO removed = {TRUE};
    return NtSetInformationFile(file, &io, &removed, sizeof removed,
                                (FILE_INFORMATION_CLASS)DISPOSITION_CLASS) >= 0;
}

// Sets the attributes of the open `file` (opened with FILE_WRITE_ATTRIBUTES),
// leaving its times as they are. Returns 1, or 0 when the system refused.
static int set_attributes(HANDLE file, DWORD attributes) {
    FILE_BASIC_INFO basic;
    memset(&basic, 0, sizeof basic); // no time changes
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

static DWORD attributes_of(HANDLE file) {
    FILE_BASIC_INFO basic;
    return GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)
               ? basic.FileAttributes
               : INVALID_FILE_ATTRIBUTES;
}

// Whether the open `file` is the file `identity`, and no folder (a link to
// one is no folder).
static int is_identified(HANDLE file, const FileIdentity *identity) {
    DWORD attributes = attributes_of(file);
    FileIdentity seen;
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (!(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) &&
           identify_handle(file, &seen, nullptr) && same_identity(&seen, identity);
}

intptr_t platform_create_beside(const ScriptFile *script, const char *path, int *taken,
                                FileIdentity *made) {
    *taken = 0;
    SECURITY_DESCRIPTOR descriptor;
    void *security = nullptr;
    if (!security_like(script, &descriptor, &security))
        return PLATFORM_NO_HANDLE;
    NTSTATUS status;
    HANDLE file = open_beside(script, path, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES,
                              0, FILE_CREATE, FILE_NON_DIRECTORY_FILE, security, &status);
    if (file == INVALID_HANDLE_VALUE) {
        *taken = status == status_name_collision;
        return PLATFORM_NO_HANDLE;
    }
    if (!identify_handle(file, made, nullptr)) {
        mark_removed(file);
        CloseHandle(file);
        return PLATFORM_NO_HANDLE;
    }
    return (intptr_t)file;
}

static int has_no_hard_links(DWORD error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_INVALID_PARAMETER;
}

// Gives the open `file` the name `name` (`length` units) in the folder
// `folder`: a rename (RENAME_CLASS or RENAME_EX_CLASS, with `flags`) or a
// second name (LINK_CLASS). Returns the system's status.
static NTSTATUS name_file(HANDLE file, HANDLE folder, const wchar_t *name, size_t length,
                          int kind, ULONG flags) {
    static union {
        FILE_RENAME_INFO rename; // the same layout as a link's
        unsigned char bytes[sizeof(FILE_RENAME_INFO) + WIDE_PATH_MAX * sizeof(wchar_t)];
    } request;
    memset(&request.rename, 0, sizeof request.rename);
    request.rename.Flags = flags;
    request.rename.RootDirectory = folder;
    request.rename.FileNameLength = (DWORD)(length * sizeof(wchar_t));
    memcpy(request.bytes + offsetof(FILE_RENAME_INFO, FileName), name,
           length * sizeof(wchar_t));
    // Never shorter than the structure itself, which the system insists on
    // even where a name of one character does not fill it.
    size_t size = offsetof(FILE_RENAME_INFO, FileName) + length * sizeof(wchar_t);
    if (size < sizeof request.rename)
        size = sizeof request.rename;
    IO_STATUS_BLOCK io;
    return NtSetInformationFile(file, &io, &request, (ULONG)size,
                                (FILE_INFORMATION_CLASS)kind);
}

// The name of `path` in the script's folder as UTF-16, in `out`. Returns its
// length, or 0.
static size_t own_name(const ScriptFile *script, const char *path, wchar_t *out) {
    return utf16_name(path + script->name_at, out);
}

// The script's name is opened as it stands (a link stays a link), for its
// second name alone; writing its attributes is asked for where the system
// wants it for a link, and gone without where it is refused.
int platform_link_beside(ScriptFile *script, const char *path, const char *backup,
                         FileIdentity *made) {
    static wchar_t name[WIDE_PATH_MAX];
    size_t length = own_name(script, backup, name);
    NTSTATUS status;
    HANDLE file = open_beside(script, path, FILE_WRITE_ATTRIBUTES, share_all, FILE_OPEN,
                              FILE_OPEN_REPARSE_POINT, nullptr, &status);
    if (file == INVALID_HANDLE_VALUE && status == status_access_denied)
        file = open_to_identify(script, path, FILE_OPEN_REPARSE_POINT, &status);
    if (file == INVALID_HANDLE_VALUE || length == 0) {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        return LINK_FAILED;
    }
    status = name_file(file, (HANDLE)script->folder, name, length, LINK_CLASS, 0);
    CloseHandle(file);
    if (status < 0) {
        DWORD error = RtlNtStatusToDosError(status);
        return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                   ? LINK_NAME_TAKEN
               : has_no_hard_links(error) ? LINK_UNSUPPORTED
                                          : LINK_FAILED;
    }
    // The new name moved the file's change time.
    uint64_t size, written;
    file_times((HANDLE)script->lock, &size, &written, &script->changed[0]);
    *made = FileIdentity();
    HANDLE linked = open_to_identify(script, backup, FILE_OPEN_REPARSE_POINT, &status);
    if (linked != INVALID_HANDLE_VALUE) {
        identify_handle(linked, made, nullptr);
        CloseHandle(linked);
    }
    return LINK_MADE;
}

// The very file identified is removed: it is opened as it stands, with
// DELETE, compared, and marked for removal through that handle, so that no
// name is read again between the check and the removal. A read-only file
// cannot be removed: the attribute goes first, and comes back where the
// removal fails.
int platform_remove_beside(const ScriptFile *script, const char *path,
                           const FileIdentity *identity) {
    NTSTATUS status;
    HANDLE file =
        open_beside(script, path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                    share_all, FILE_OPEN, FILE_OPEN_REPARSE_POINT, nullptr, &status);
    if (file == INVALID_HANDLE_VALUE && status == status_access_denied)
        file = open_beside(script, path, DELETE | FILE_READ_ATTRIBUTES, share_all,
                           FILE_OPEN, FILE_OPEN_REPARSE_POINT, nullptr, &status);
    if (file == INVALID_HANDLE_VALUE) {
        // Where the file meant is there but may not be removed, it stays.
        HANDLE there = open_to_identify(script, path, FILE_OPEN_REPARSE_POINT, &status);
        if (there == INVALID_HANDLE_VALUE)
            return REMOVE_OTHER;
        int meant = is_identified(there, identity);
        CloseHandle(there);
        return meant ? REMOVE_FAILED : REMOVE_OTHER;
    }
    if (!is_identified(file, identity)) {
        CloseHandle(file);
        return REMOVE_OTHER;
    }
    DWORD attributes = attributes_of(file);
    int read_only = attributes != INVALID_FILE_ATTRIBUTES &&
                    (attributes & FILE_ATTRIBUTE_READONLY) &&
                    set_attributes(file, attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY);
    int removed = mark_removed(file);
    if (!removed && read_only)
        set_attributes(file, attributes);
    CloseHandle(file);
    return removed ? REMOVE_DONE : REMOVE_FAILED;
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

// The script's name is held for the replace: opened reading, sharing reading
// and deletion but not writing, so that from the check on no one writes into
// the script (a program that holds it open for writing keeps the replace
// from happening), and only a rename or removal that acts on a file held
// open (the system's POSIX semantics) can still take its name.
static HANDLE hold_script(const ScriptFile *script, const char *to, NTSTATUS *status) {
    return open_beside(script, to, FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_OPEN, 0, nullptr,
                       status);
}

// Opens the script's name as it stands (a link's own) to set its attributes.
static HANDLE open_attributes(const ScriptFile *script, const char *to) {
    NTSTATUS status;
    return open_beside(script, to, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                       share_all, FILE_OPEN, FILE_OPEN_REPARSE_POINT, nullptr, &status);
}

// Windows refuses to replace a read-only file (Wine does not), where the two
// plain renames of a commit would succeed: the attribute is lifted for the
// replace. Returns 1, with the attributes the name had in *attributes, when
// it lifted it.
static int lift_read_only(const ScriptFile *script, const char *to, DWORD *attributes) {
    if (!(script->attributes & FILE_ATTRIBUTE_READONLY))
        return 0;
    HANDLE file = open_attributes(script, to);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    *attributes = attributes_of(file);
    int lifted = *attributes != INVALID_FILE_ATTRIBUTES &&
                 (*attributes & FILE_ATTRIBUTE_READONLY) &&
                 set_attributes(file, *attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY);
    CloseHandle(file);
    return lifted;
}

static void give_back_attributes(const ScriptFile *script, const char *to,
                                 DWORD attributes) {
    HANDLE file = open_attributes(script, to);
    if (file != INVALID_HANDLE_VALUE) {
        set_attributes(file, attributes);
        CloseHandle(file);
    }
}

// The copy takes the script's name through a handle of its own, relative to
// the folder held, written through: the new name is on the disk when the call
// returns, so that a power cut after the run loses no commit.
//
// The script is held (hold_script) and checked once more under that hold.
// Where the system can replace a file that is held open (POSIX semantics, on
// NTFS since Windows 10 1809), the copy takes the name while the script is
// still held. Elsewhere a file held open cannot be replaced at all: the
// holds, this one and the pass lock, are let go right before the rename.
int platform_replace_file(ScriptFile *script, const char *from, const char *to,
                          const FileIdentity *made) {
    static wchar_t name[WIDE_PATH_MAX];
    size_t length = own_name(script, to, name);
    NTSTATUS status;
    HANDLE copy =
        length ? open_beside(script, from, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                             FILE_OPEN, FILE_OPEN_REPARSE_POINT | FILE_WRITE_THROUGH,
                             nullptr, &status)
               : INVALID_HANDLE_VALUE;
    FileIdentity seen;
    if (copy != INVALID_HANDLE_VALUE &&
        !(identify_handle(copy, &seen, nullptr) && same_identity(&seen, made))) {
        CloseHandle(copy); // another file at the copy's name
        copy = INVALID_HANDLE_VALUE;
    }
    if (copy == INVALID_HANDLE_VALUE)
        return REPLACE_FAILED;
    HANDLE held = hold_script(script, to, &status);
    if (held == INVALID_HANDLE_VALUE || !is_as_read(script, held)) {
        // Another program put another file at the name, removed it or wrote
        // into the script; or it holds the script open for writing, which
        // keeps the replace from happening.
        int saved = held != INVALID_HANDLE_VALUE || status == status_name_not_found;
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        CloseHandle(copy);
        return saved ? REPLACE_SAVED : REPLACE_FAILED;
    }
    DWORD attributes = 0;
    int lifted = lift_read_only(script, to, &attributes);
    HANDLE folder = (HANDLE)script->folder;
    status = name_file(copy, folder, name, length, RENAME_EX_CLASS, 0x1 | 0x2);
    CloseHandle(held);
    if (status < 0) {
        platform_release_lock(script);
        status = name_file(copy, folder, name, length, RENAME_CLASS, TRUE);
    }
    CloseHandle(copy);
    if (status < 0 && lifted)
        give_back_attributes(script, to, attributes);
    return status >= 0 ? REPLACE_DONE : REPLACE_FAILED;
}

// A rewritten script is marked for the backup programs that go by the
// archive attribute.
void platform_restore_attributes(const char *path, const ScriptFile *script,
                                 int rewritten) {
    DWORD attributes = script->attributes & kept_attributes;
    NTSTATUS status;
    HANDLE file = open_beside(script, path, FILE_WRITE_ATTRIBUTES, share_all, FILE_OPEN,
                              FILE_OPEN_REPARSE_POINT, nullptr, &status);
    if (file == INVALID_HANDLE_VALUE)
        return;
    set_attributes(file, rewritten ? attributes | FILE_ATTRIBUTE_ARCHIVE : attributes);
    CloseHandle(file);
}

// Each replace is written through: no folder is left to flush.
int platform_same_folder(intptr_t, intptr_t) {
    return 1;
}

int platform_flush_folder(intptr_t) {
    return 1;
}
