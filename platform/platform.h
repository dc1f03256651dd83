// The only interface to the operating system. Each platform implements it in
// its own sources (posix_*.cpp, windows_*.cpp: the script's file work and
// commit, and the arguments and messages); the build picks them. Every OS
// error is translated there into the few outcomes the core acts on.
#pragma once

#include <cstddef>
#include <cstdint>

// Names are NUL-terminated UTF-8 bytes (on POSIX, whatever bytes the system
// takes); this is the longest one, NUL included.
#ifdef _WIN32
enum { PLATFORM_PATH_MAX = 32768 }; // the wide file functions' limit
#else
enum { PLATFORM_PATH_MAX = 4096 };
#endif

// One script opened for a pass. `lock` keeps a second run of the tool out of
// the pass until its commit is done; `handle` is the open file; `mapping` the
// mapping object where the platform has one; `view` the read-only bytes.
// `attributes` are what a rewritten script keeps of the old one: the
// permission bits (POSIX) or the read-only, hidden, system and archive
// attributes (Windows); `owner` and `group` exist on POSIX only.
struct ScriptFile {
    intptr_t lock;
    intptr_t handle;
    intptr_t mapping;
    const char *view;
    uint64_t size;
    uint32_t attributes;
    uint32_t owner;
    uint32_t group;
};

// Sets every field to its released state. Call before platform_open_script.
void script_file_init(ScriptFile *script);

// Opens an existing regular file for reading, letting others read but not
// write, and takes the pass lock: another run of the tool on the same script
// waits until this one releases it. The lock is on the file the path names
// once it is held (a file renamed away meanwhile is let go and the path opened
// again). Where the platform's sharing rules already keep a second run from
// committing over this one (Windows: an open script can be neither linked nor
// replaced), the lock holds nothing. Returns 1, or 0 with nothing held when
// the path is missing, a directory or otherwise cannot be opened. Records
// the script's attributes (and owner) for its copy.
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
// Lets a second run in. Called last, after the commit.
void platform_release_lock(ScriptFile *script);

// Runs call(context) and stores its return in *result. Returns 0 when reading
// the mapped view faulted (another program truncated the file meanwhile), in
// which case *result is untouched and the call was cut short; else 1.
typedef int (*GuardedCall)(void *context);
int platform_call_guarded(GuardedCall call, void *context, int *result);

enum BackupOutcome {
    BACKUP_NOT_MADE = 0, // the name is taken or the file system refused: nothing changed
    BACKUP_LINKED = 1,   // backup is a second name of the script; the script is intact
    BACKUP_MOVED = 2,    // no hard links here: the script was renamed to the backup
    BACKUP_FOUND = 3,    // the backup name already is the script itself: a run was
                         // cut short between its two commit steps; nothing changed
};

// Gives the script's bytes the backup name without ever replacing a file
// there. The backup name is found to be the script itself when both names
// lead to one file, not following a symbolic link: the same device and
// inode (POSIX), the same volume serial number and file index (Windows).
// Returns one of BackupOutcome.
int platform_make_backup(const char *script, const char *backup);

// Renames `from` to `to`, replacing a file at `to` in one atomic step.
// Returns 1, or 0 with both names as they were.
int platform_replace_file(const char *from, const char *to);

// Renames `from` to `to` only if `to` is free. Where the file system has
// neither a non-replacing rename nor hard links, `to` is claimed by creating
// it exclusively and `from` is then renamed onto that placeholder. Returns 1,
// or 0 with both names as they were.
int platform_rename_noreplace(const char *from, const char *to);

// Lets `path`, a file with `script`'s attributes, be replaced: Windows refuses
// to replace a read-only file, so that attribute is cleared (on every name of
// the file). Nothing to do on POSIX.
void platform_lift_read_only(const char *path, const ScriptFile *script);

// Gives the file at `path` the attributes recorded in `script` (Windows); on
// POSIX the copy has its mode from its creation. Failures are ignored: the
// bytes are what matters.
void platform_restore_attributes(const char *path, const ScriptFile *script);

// The handle of no file.
#define PLATFORM_NO_HANDLE ((intptr_t)-1)

// Creates the copy `name` for writing as a new file. A stale copy at that
// name, a regular file or a symbolic link, is removed first and never
// written through: it may be a link to another file. Anything else there (a
// folder, a FIFO, a device) is left alone. On POSIX the copy's permission
// bits are at most those of `like` (when given). Returns the handle, or
// PLATFORM_NO_HANDLE when the name is not free or the file cannot be
// created.
intptr_t platform_create_copy(const char *name, const ScriptFile *like);

// Opens `name`, an existing file or device, for writing without truncating,
// creating or removing anything. Returns the handle, or PLATFORM_NO_HANDLE.
intptr_t platform_open_existing(const char *name);

// Gives the copy what guards the script against other users, read from the
// still open `like`: on POSIX its owner and group where the process may set
// them, exactly its permission bits, then every extended attribute, its
// access ACL among them (a copy with an ACL that the script lacks loses
// it); on Windows its DACL where that is set on the script itself and not
// only inherited. Called before the copy's first byte is written, so that
// it is never readable by more users than the script. Returns 1, or 0 when
// the script's ACL could not be given to the copy, which must then not be
// committed. Other refusals (a file system that keeps no modes, an
// attribute this process may not set) change nothing and are not failures.
int platform_copy_permissions(intptr_t handle, const ScriptFile *like);

// Makes the copy's bytes durable: they reach the disk before the copy takes
// the script's name, so that a power cut never leaves an empty script.
// Returns 1, or 0 when the system reports a failure.
int platform_sync_copy(intptr_t handle);

// Writes all `length` bytes. Returns 1, or 0 when a write failed.
int platform_write(intptr_t handle, const char *bytes, size_t length);

// One piece of a gathered write.
struct WritePiece {
    const char *bytes;
    size_t length;
};

// Writes the `count` pieces, all their bytes, in order. Returns 1, or 0 when
// a write failed.
int platform_write_pieces(intptr_t handle, const WritePiece *pieces, int count);

// 1 where platform_write_pieces gathers many pieces in one call (POSIX
// writev); 0 where each piece costs a call of its own (Windows), so that
// small pieces are better copied together first.
#ifdef _WIN32
enum { PLATFORM_GATHERS_WRITES = 0 };
#else
enum { PLATFORM_GATHERS_WRITES = 1 };
#endif

// Closes the copy. Returns 1, or 0 when the system reports a failure (a
// delayed write error). Nothing is held afterwards either way.
int platform_close_copy(intptr_t handle);

// Removes a file. Returns 1, or 0 when it could not be removed.
int platform_remove_file(const char *path);

// Writes `message`, UTF-8 text, on the standard error stream in one call
// where the stream takes it: a Windows console shows the characters, a file
// or a pipe gets the bytes.
void platform_write_error(const char *message);

// The program's arguments as UTF-8 names, each expanded by
// wildcards_append (platform/wildcards.h). On Windows the list is built from
// the wide command line and `argv` is not looked at. Stores the list in
// *expanded (NULL-terminated) and returns its length, or -1 when out of
// memory. Release it with platform_free_arguments (safe on NULL).
int platform_expand_arguments(int argc, char **argv, char ***expanded);
void platform_free_arguments(char **expanded);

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

// 1 when `path` is a folder, or a symbolic link to one; else 0.
int platform_is_folder(const char *path);

// 1 when something is there under `path` (a broken symbolic link counts);
// else 0.
int platform_name_exists(const char *path);
