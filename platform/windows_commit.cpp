// Windows side of the platform layer: the commit. The script's folder is
// held open without delete sharing for the pass and its commit, so it can be
// neither renamed nor replaced under the run; the names are the paths as
// given, converted by wide_path alone.
#include "platform/platform.h"

#include "platform/windows_files.h"
#include "platform/windows_path.h"

#include <cstring>
#include <cwchar>
#include <windows.h>

// A file as its volume and 128-bit id: the 64-bit index is not unique on
// every file system (ReFS), and some file servers give a closed file's index
// to another. Compared only while both files are held open.
struct FileIdentity {
    uint64_t volume;
    uint64_t id[2];
    DWORD links;
};

static int identify_handle(HANDLE file, FileIdentity *out) {
    BY_HANDLE_FILE_INFORMATION basic;
    if (!GetFileInformationByHandle(file, &basic))
        return 0;
    out->links = basic.nNumberOfLinks;
    FILE_ID_INFO full;
    if (GetFileInformationByHandleEx(file, FileIdInfo, &full, sizeof full)) {
        out->volume = full.VolumeSerialNumber;
        memcpy(out->id, full.FileId.Identifier, sizeof out->id);
        return 1;
    }
    // A system that knows no 128-bit ids (before Windows 8) has the index.
    out->volume = basic.dwVolumeSerialNumber;
    out->id[0] = ((uint64_t)basic.nFileIndexHigh << 32) | basic.nFileIndexLow;
    out->id[1] = 0;
    return 1;
}

static int same_identity(const FileIdentity *a, const FileIdentity *b) {
    return a->volume == b->volume && a->id[0] == b->id[0] && a->id[1] == b->id[1];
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

// Whether `path` leads to the file `held` (with the file's identity in *out).
static int leads_to(const char *path, DWORD flags, HANDLE held, FileIdentity *out) {
    HANDLE named = open_to_identify(path, flags);
    if (named == INVALID_HANDLE_VALUE)
        return 0;
    FileIdentity first;
    int same = identify_handle(named, out) && identify_handle(held, &first) &&
               same_identity(out, &first);
    CloseHandle(named);
    return same;
}

// The file that is read is shared for reading only while it is read; the
// commit comes after, so a write in place is told by its size and time.
int platform_is_script_unchanged(const ScriptFile *script, const char *path) {
    BY_HANDLE_FILE_INFORMATION now;
    FileIdentity named;
    return GetFileInformationByHandle((HANDLE)script->lock, &now) &&
           size_of(now) == script->size && last_written(now) == script->written[0] &&
           leads_to(path, 0, (HANDLE)script->lock, &named);
}

static int has_no_hard_links(DWORD error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_INVALID_PARAMETER;
}

// Two names of one file, not following a symbolic link, both held open while
// they are compared; a file with one link cannot have two names.
static int is_same_file(const char *a, const char *b) {
    HANDLE first = open_to_identify(a, FILE_FLAG_OPEN_REPARSE_POINT);
    if (first == INVALID_HANDLE_VALUE)
        return 0;
    FileIdentity second;
    int same =
        leads_to(b, FILE_FLAG_OPEN_REPARSE_POINT, first, &second) && second.links >= 2;
    CloseHandle(first);
    return same;
}

static void remember(ScriptFile *script, const FileIdentity *made) {
    script->backup_identity[0] = made->volume;
    script->backup_identity[1] = made->id[0];
    script->backup_identity[2] = made->id[1];
}

static int is_remembered(const ScriptFile *script, const FileIdentity *seen) {
    return script->backup_identity[0] == seen->volume &&
           script->backup_identity[1] == seen->id[0] &&
           script->backup_identity[2] == seen->id[1];
}

static void set_attributes(const char *path, DWORD attributes) {
    static WidePath name;
    if (wide_path(path, &name))
        SetFileAttributesW(name.text, attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
}

// The script's bytes, as it was read, from the file still held. Returns one
// of WriteOutcome.
static int copy_script_bytes(const ScriptFile *script, HANDLE to) {
    static char chunk[256 * 1024];
    uint64_t done = 0;
    while (done < script->size) {
        uint64_t left = script->size - done;
        DWORD want = left < sizeof chunk ? (DWORD)left : (DWORD)sizeof chunk;
        OVERLAPPED at = {};
        at.Offset = (DWORD)done;
        at.OffsetHigh = (DWORD)(done >> 32);
        DWORD got = 0;
        if (!ReadFile((HANDLE)script->lock, chunk, want, &got, &at) || got == 0)
            return WRITE_SOURCE_LOST;
        int written = platform_write((intptr_t)to, chunk, got);
        if (written != WRITE_DONE)
            return written;
        done += got;
    }
    return WRITE_DONE;
}

// Fills the claimed backup (empty): the script's exact bytes, on the disk
// before the copy may take the script's name, then its attributes. Closes
// it; a backup half made is removed.
static int fill_backup(ScriptFile *script, HANDLE file, const char *backup) {
    int outcome = copy_script_bytes(script, file);
    if (outcome == WRITE_DONE && !FlushFileBuffers(file))
        outcome = WRITE_FAILED;
    FileIdentity made;
    if (identify_handle(file, &made))
        remember(script, &made);
    if (!CloseHandle(file) && outcome == WRITE_DONE)
        outcome = WRITE_FAILED;
    if (outcome == WRITE_DONE) {
        set_attributes(backup, script->attributes);
        return BACKUP_COPIED;
    }
    platform_undo_backup(script, backup, BACKUP_COPIED);
    return outcome == WRITE_SOURCE_LOST ? BACKUP_LOST : BACKUP_NOT_MADE;
}

// An empty regular file of one name only at the backup name: what a run cut
// short left after it claimed the name and before it wrote a byte. It holds
// nothing that could be lost (a script with no bytes never fires a rule), and
// is removed, never written into (another user may hold it open), so that
// the name is made afresh.
static int drop_claim(const char *backup) {
    HANDLE file = open_to_identify(backup, FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    int claim = GetFileInformationByHandle(file, &info) &&
                !(info.dwFileAttributes &
                  (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                info.nFileSizeHigh == 0 && info.nFileSizeLow == 0 &&
                info.nNumberOfLinks == 1;
    CloseHandle(file);
    static WidePath name;
    return claim && wide_path(backup, &name) && DeleteFileW(name.text);
}

// One attempt at the backup: a second link, or where the drive has none, a
// copy in a name claimed exclusively (which fails on a taken name, and is
// this run's own once made). Returns one of BackupOutcome, or -1 when the
// name is taken.
static int try_backup(ScriptFile *script, const char *path, const char *backup) {
    static WidePath from, to;
    if (!wide_path(path, &from) || !wide_path(backup, &to))
        return BACKUP_NOT_MADE;
    if (CreateHardLinkW(to.text, from.text, nullptr)) {
        HANDLE made = open_to_identify(backup, FILE_FLAG_OPEN_REPARSE_POINT);
        FileIdentity identity;
        if (made != INVALID_HANDLE_VALUE && identify_handle(made, &identity))
            remember(script, &identity);
        if (made != INVALID_HANDLE_VALUE)
            CloseHandle(made);
        return BACKUP_LINKED;
    }
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return is_same_file(path, backup) ? BACKUP_FOUND : -1;
    if (!has_no_hard_links(error))
        return BACKUP_NOT_MADE;
    HANDLE file = create_like(to.text, script);
    if (file != INVALID_HANDLE_VALUE)
        return fill_backup(script, file, backup);
    return GetLastError() == ERROR_FILE_EXISTS ? -1 : BACKUP_NOT_MADE;
}

int platform_make_backup(ScriptFile *script, const char *path, const char *backup) {
    int outcome = try_backup(script, path, backup);
    if (outcome == -1 && drop_claim(backup))
        outcome = try_backup(script, path, backup);
    return outcome == -1 ? BACKUP_NOT_MADE : outcome;
}

// A read-only backup cannot be removed: the attribute goes first, and comes
// back where the removal fails.
void platform_undo_backup(const ScriptFile *script, const char *backup, int outcome) {
    if (outcome != BACKUP_LINKED && outcome != BACKUP_COPIED)
        return;
    HANDLE made = open_to_identify(backup, FILE_FLAG_OPEN_REPARSE_POINT);
    if (made == INVALID_HANDLE_VALUE)
        return;
    FileIdentity seen;
    int ours = identify_handle(made, &seen) && is_remembered(script, &seen);
    CloseHandle(made);
    static WidePath name;
    if (!ours || !wide_path(backup, &name))
        return;
    DWORD attributes = GetFileAttributesW(name.text);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(name.text, attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY);
    if (!DeleteFileW(name.text) && attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(name.text, attributes);
}

// A file held open, even sharing its deletion, cannot be replaced: the hold
// on the script goes first, right after the caller found the script
// unchanged. Written through: the new name is on the disk when the call
// returns, so that a power cut after the run loses no commit.
int platform_replace_file(ScriptFile *script, const char *from, const char *to) {
    static WidePath source, target;
    if (!wide_path(from, &source) || !wide_path(to, &target))
        return 0;
    platform_release_lock(script);
    return MoveFileExW(source.text, target.text,
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Windows refuses to rename over a read-only file (Wine does not), where the
// two plain renames of a commit would succeed: the attribute is lifted for
// the replace and given back to both names afterwards.
void platform_lift_read_only(const char *path, const ScriptFile *script) {
    if (script->attributes & FILE_ATTRIBUTE_READONLY)
        set_attributes(path, script->attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY);
}

// A rewritten script is marked for the backup programs that go by the
// archive attribute.
void platform_restore_attributes(const char *path, const ScriptFile *script,
                                 int rewritten) {
    DWORD attributes = script->attributes & kept_attributes;
    set_attributes(path, rewritten ? attributes | FILE_ATTRIBUTE_ARCHIVE : attributes);
}

// Each replace is written through: no folder is left to flush.
int platform_same_folder(intptr_t, intptr_t) {
    return 1;
}

int platform_flush_folder(intptr_t) {
    return 1;
}
