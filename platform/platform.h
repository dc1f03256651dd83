// The only interface to the operating system. Each platform implements it in
// its own sources (posix_*.cpp, windows_*.cpp: the script's file work and
// commit, and the arguments and messages); the build picks them. Every OS
// error is translated there into the few outcomes the core acts on.
#pragma once

#include "platform/write.h"

#include <cstddef>
#include <cstdint>

// Names are NUL-terminated UTF-8 bytes (on POSIX, whatever bytes the system
// takes); this is the longest one, NUL included.
#ifdef _WIN32
enum { PLATFORM_PATH_MAX = 32768 }; // the wide file functions' limit
#else
enum { PLATFORM_PATH_MAX = 4096 };
#endif

// One script opened for a pass, and what its commit needs.
//
// `folder` is the folder that holds the script's name, opened first and held
// until the commit is done: every later step goes through it (POSIX: relative
// to its descriptor; Windows: it cannot be renamed or replaced meanwhile), so
// a folder swapped for another during the run redirects nothing. The names
// beside the script are its path with a suffix, so each one's own name in
// that folder starts at `name_at` too.
//
// `lock` keeps a second run of the tool out of the pass until its commit is
// done, and holds on to the file that was read, so that the commit can tell
// whether the script's name still leads to it; `handle` is the open file;
// `mapping` the mapping object where the platform has one; `view` the
// read-only bytes.
//
// `attributes` are what a rewritten script keeps of the old one: the
// permission bits (POSIX) or the read-only, hidden, system and archive
// attributes (Windows); `owner` and `group` exist on POSIX only.
// `written` is when the script's bytes were last written, as the system told
// it at the open (POSIX: seconds and nanoseconds; Windows: the last write
// time), so that with `size` it tells a script changed in place since.
// `backup_identity` names the backup a commit made by copying the script, so
// that an undo removes that file and no other.
struct ScriptFile {
    intptr_t folder;
    size_t name_at;
    intptr_t lock;
    intptr_t handle;
    intptr_t mapping;
    const char *view;
    uint64_t size;
    uint32_t attributes;
    uint32_t owner;
    uint32_t group;
    uint64_t written[2];
    uint64_t backup_identity[3];
};

// Sets every field to its released state. Call before platform_open_script.
inline void script_file_init(ScriptFile *script) {
    *script = ScriptFile(); // no view, no size, no attributes
    script->folder = script->lock = script->handle = script->mapping = PLATFORM_NO_HANDLE;
}

// Opens the folder that holds the script at `path`, then the script in it, an
// existing regular file, for reading, letting others read but not write; and
// takes the pass lock. Another run on the same script holds it until its
// commit is done: the lock is tried again for about ten seconds, then given
// up. Where the file system keeps no locks, the pass goes on without one.
// Records the script's attributes (and owner) for its copy. Returns 1, or 0
// when the folder or the script cannot be opened, the path names a folder or
// nothing, or the lock stayed taken; the folder may then be held (release it
// with platform_close_folder), nothing else is. On Windows a path holding
// '*' or '?' past its root names nothing, as no name there holds them.
int platform_open_script(const char *path, ScriptFile *script);

// Prepares a read-only mapping of the whole open script and records its size.
// Returns 0 with nothing new held when the file is empty or too large to map
// (more bytes than a pointer difference can count).
int platform_create_mapping(ScriptFile *script);

// Maps a read-only view of the whole file into `view`. Returns 0 on failure
// with `view` left null.
int platform_map_view(ScriptFile *script);

// Release functions: each is safe to call twice, and on a field never acquired.
void platform_unmap_view(ScriptFile *script);
void platform_close_mapping(ScriptFile *script);
void platform_close_script(ScriptFile *script);
// Lets a second run in. Called after the commit.
void platform_release_lock(ScriptFile *script);
// Lets go of a folder handle, the script's or one kept for its flush.
void platform_close_folder(intptr_t *folder);

// Runs call(context) and stores its return in *result. Returns 0 when reading
// the mapped view faulted (another program truncated the file meanwhile), in
// which case *result is untouched and the call was cut short; else 1.
typedef int (*GuardedCall)(void *context);
int platform_call_guarded(GuardedCall call, void *context, int *result);

// 1 when the script's name, `path`, still leads to the file that was opened
// and read (the same device and inode; on Windows the same volume and
// 128-bit file id, both files held open while they are compared), and that
// file still has the size and last write time it had then; 0 when another
// program has put another file there, or nothing, or written into the
// script since.
int platform_is_script_unchanged(const ScriptFile *script, const char *path);

enum BackupOutcome {
    BACKUP_NOT_MADE = 0, // the name is taken or the drive refused: nothing changed
    BACKUP_LINKED = 1,   // the backup is a second name of the script
    BACKUP_COPIED = 2,   // no hard links here: the backup holds a copy of the
                         // script's bytes, on the disk
    BACKUP_FOUND = 3,    // the backup name already is the script itself: a run was
                         // cut short between its two commit steps; nothing changed
    BACKUP_LOST = 4,     // the script was cut short while it was copied: nothing
                         // changed
};

// Gives the script's bytes the backup name, `backup` (the script's path with
// a suffix), without ever replacing a file there. Where the drive has hard
// links the backup is a second name of the script. Where it has none, the
// name is claimed by creating it exclusively, and the script's bytes are
// written into it and flushed to the disk. An empty file at the backup name
// holds nothing (a script with no bytes never fires a rule): it is what a run
// cut short left after its claim, and is taken over. The backup name is found
// to be the script itself when both names lead to one file, not following a
// symbolic link: the same device and inode (POSIX), the same volume and file
// id and at least two links (Windows). Returns one of BackupOutcome; a
// backup half made is removed before it returns.
int platform_make_backup(ScriptFile *script, const char *path, const char *backup);

// Takes back a backup that platform_make_backup made (`outcome` LINKED or
// COPIED) for a commit that is not going ahead: it is removed if its name
// still leads to the file made, and never otherwise.
void platform_undo_backup(const ScriptFile *script, const char *backup, int outcome);

// Renames the copy `from` over the script `to`, replacing it in one atomic
// step. On Windows, where a file held open cannot be replaced, the pass lock
// is let go first; and the rename is on the disk when the call returns.
// Returns 1, or 0 with both names as they were.
int platform_replace_file(ScriptFile *script, const char *from, const char *to);

// Lets `path`, a file with `script`'s attributes, be replaced: Windows refuses
// to replace a read-only file, so that attribute is cleared (on every name of
// the file). Nothing to do on POSIX.
void platform_lift_read_only(const char *path, const ScriptFile *script);

// Gives the file at `path` the attributes recorded in `script` (Windows);
// with `rewritten`, also the archive attribute, as its content is new. On
// POSIX the copy has its mode from platform_finish_permissions. Failures are
// ignored: the bytes are what matters.
void platform_restore_attributes(const char *path, const ScriptFile *script,
                                 int rewritten);

// The folder handle's own identity is compared: 1 when `a` and `b` are one
// folder, or where the platform needs no folder flush.
int platform_same_folder(intptr_t a, intptr_t b);

// Puts the folder's new names on the disk, so that the renames done in it
// survive a power cut. A file system that refuses to flush a folder is no
// failure. Returns 1, or 0 when the system reports a failure.
int platform_flush_folder(intptr_t folder);

// Creates the copy `name` (the script's path with a suffix) for writing, as
// a new file in the script's folder that only its owner may open. A stale
// copy at that name, a regular file or a symbolic link, is removed first and
// never written through: it may be a link to another file. Anything else
// there (a folder, a FIFO, a device) is left alone. With no `like`, `name`
// is a path of its own (tests). Returns the handle, or PLATFORM_NO_HANDLE
// when the name is not free or the file cannot be created.
intptr_t platform_create_copy(const char *name, const ScriptFile *like);

// Opens `name`, an existing file or device, for writing without truncating,
// creating or removing anything. Returns the handle, or PLATFORM_NO_HANDLE.
intptr_t platform_open_existing(const char *name);

// Gives the copy, before its first byte, what guards the script against
// other users, read from the still open script: on POSIX first rid of any
// ACL it inherited from its folder, then the script's owner and group where
// the process may set them (the group alone where the owner is refused), the
// script's access ACL and its other extended attributes; on Windows nothing
// more (the copy was created with the script's DACL). The copy never grants
// more than the script does. Returns 1, or 0 when the script's ACL could not
// be read or given to the copy, which must then not be committed. Other
// refusals (a file system that keeps no owners, an attribute this process
// may not set) are not failures.
int platform_copy_permissions(intptr_t copy, const ScriptFile *like);

// After the copy's last byte: its final permission bits (the script's, with
// the group's taken away where the group could not be given), and on Linux
// the file capabilities, both of which a write would clear. Failures are
// ignored, as for the other refusals above.
void platform_finish_permissions(intptr_t copy, const ScriptFile *like);

// Makes the copy's bytes durable: they reach the disk before the copy takes
// the script's name, so that a power cut never leaves an empty script.
// Returns 1, or 0 when the system reports a failure.
int platform_sync_copy(intptr_t handle);

// Removes the file `path`, in the script's folder when `in` is given (the
// script's path with a suffix), else by its own path. Returns 1, or 0 when
// it could not be removed.
int platform_remove_file(const ScriptFile *in, const char *path);

// Writes `message`, UTF-8 text, on the standard error stream in one call
// where the stream takes it: a Windows console shows the characters, a file
// or a pipe gets the bytes.
void platform_write_error(const char *message);

// The program's arguments as NUL-terminated UTF-8 names, as they were typed
// (nothing expanded), the program's name first: on POSIX `argv` itself; on
// Windows made from the wide command line, and `argv` is not looked at.
// Stores their number in *count. Returns the NULL-terminated list, or null
// when out of memory. Release it with platform_release_arguments.
char **platform_arguments(int argc, char **argv, int *count);
void platform_release_arguments(char **arguments);

// What the wildcard expansion asks of the system. A folder is named as a
// pattern spells it: empty for the current folder, else ending in a
// separator or a drive's colon.

// 1 when `c` separates the parts of a path: '/' on POSIX; '\' and '/' on
// Windows.
int platform_is_separator(char c);

// How many bytes at the start of `pattern` belong to its root, which holds no
// wildcard and is never matched: a "\\?\" or "\\.\" prefix or a drive's
// "C:" on Windows; 0 on POSIX.
size_t platform_pattern_root(const char *pattern);

// 1 where a wildcard matches a name that starts with '.' (Windows); 0 where
// such a name is hidden and only a pattern part that starts with '.' too
// matches it (POSIX).
int platform_wildcards_match_dot_names(void);

// 1 when two characters of names are the same to the file system: exactly
// equal on POSIX, equal but for case on Windows. Each is a Unicode code
// point, or 0x110000 plus the byte where a name is not UTF-8.
int platform_same_character(uint32_t a, uint32_t b);

// Calls each(context, name) with every name in `folder`, in the system's
// order, "." and ".." wherever the system lists them. `name` is UTF-8 and
// lasts only for that call. Returns 0 as soon as `each` returns 0; else 1,
// also when the folder cannot be listed (then nothing is called).
typedef int (*FolderNameCall)(void *context, const char *name);
int platform_list_folder(const char *folder, FolderNameCall each, void *context);

// 1 when `path` is a folder, or a symbolic link to one; else 0. (On Windows,
// 0 for a path holding '*' or '?' past its root.)
int platform_is_folder(const char *path);

// 1 when something is there under `path` (a broken symbolic link counts);
// else 0. (On Windows, 0 for a path holding '*' or '?' past its root.)
int platform_name_exists(const char *path);
