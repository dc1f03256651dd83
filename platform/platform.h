// The only interface to the operating system. Each platform implements it in
// its own sources (posix_*.cpp, windows_*.cpp: the script's file work, the
// primitives of the commit, and the arguments and messages); the build picks
// them. Every OS error is translated there into the few outcomes the core
// acts on. The commit itself, which puts these steps in order, is portable
// (script/commit.cpp).
#pragma once

#include "platform/output_io.h"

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
// until the commit is done: every later step goes through it, relative to its
// descriptor or handle (on Windows it also cannot be renamed or replaced
// meanwhile), so a folder swapped for another during the run, or a link on
// its path re-pointed, redirects nothing. The names
// beside the script are its path with a suffix, so each one's own name in
// that folder starts at `name_at` too.
//
// `lock` keeps a second run of the tool out of the pass until its commit is
// done, and holds on to the file that was read, open for reading, so that
// the commit can tell whether the script's name still leads to it and read
// its bytes again; `handle` is the open file; `mapping` the mapping object
// where the platform has one; `view` the read-only bytes.
//
// `attributes` are what a rewritten script keeps of the old one: the
// permission bits (POSIX) or the read-only, hidden, system and archive
// attributes (Windows); `owner` and `group` exist on POSIX only, and
// `owner_sid` (the owner's SID, zeros where it could not be read) on Windows.
// `written` is when the script's bytes were last written and `changed` when
// anything of it last changed (its bytes, its mode, owner or ACL, its links),
// as the system told it at the open (POSIX: seconds and nanoseconds;
// Windows: the last write and change times), so that with `size` they tell
// a script changed by another program since. No user can set `changed`.
// `recent` is 1 where the file system keeps the script's times coarsely (to
// the millisecond or worse: exFAT to the second, FAT to two) and it changed
// so shortly before it was opened that a change made during the pass may
// leave its times as they are: then only its bytes tell.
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
    uint64_t changed[2];
    int recent;
#ifdef _WIN32
    unsigned char owner_sid[68]; // SECURITY_MAX_SID_SIZE
#endif
};

// Sets every field to its released state. Call before platform_open_script.
inline void script_file_init(ScriptFile *script) {
    *script = ScriptFile(); // no view, no size, no attributes
    script->folder = script->lock = script->handle = script->mapping = PLATFORM_NO_HANDLE;
}

// How long one run waits in all for scripts that another program holds
// locked (see platform_open_script), in milliseconds.
enum { PLATFORM_LOCK_WAIT_MS = 10000 };

// How long after its last change a script counts as `recent`, in seconds:
// the coarsest times a file system keeps (FAT's two seconds) and a second
// for the clocks' rounding.
enum { PLATFORM_RECENT_SECONDS = 3 };

// Opens the folder that holds the script at `path`, then the script in it, an
// existing regular file, for reading, letting others read but not write; and
// takes the pass lock. A symbolic link on the way (on Windows also a
// junction), a folder's or the script's own, is followed only where its
// maker could have gone: where the link's owner is the runner, root (on
// Windows the system or the administrators), or the owner of what it leads
// to.
// Another run on the same script holds the lock until its commit is done:
// the lock is tried again while *wait_left (milliseconds) lasts, and the time
// spent waiting is taken from it; once it is spent, a lock held elsewhere is
// given up at once. Where the file system keeps no locks, the pass goes on
// without one. Records the script's attributes, owner and times. Returns 1,
// or 0 when the folder or the script cannot be opened or a link may not be
// followed, the path names a folder or nothing, or the lock stayed taken;
// the folder may then be held (release it with platform_close_folder),
// nothing else is. On Windows a path holding '*' or '?' past its root names
// nothing, as no name there holds them.
int platform_open_script(const char *path, ScriptFile *script, int64_t *wait_left);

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

// The commit's primitives. Each acts on a name beside the script, `path`
// being the script's path with a suffix (or the script's own), in the
// script's folder, through the folder held (the path's folder part is not
// read again), and never follows a symbolic link at that name.

// A file as the system tells one from another: device and inode (POSIX), or
// volume and 128-bit file id (Windows). Compared only while a name or a
// handle of it is held, so that no other file can have taken its id.
struct FileIdentity {
    uint64_t part[3];
};

inline int same_identity(const FileIdentity *a, const FileIdentity *b) {
    return a->part[0] == b->part[0] && a->part[1] == b->part[1] &&
           a->part[2] == b->part[2];
}

enum NameKind {
    NAME_FREE = 0,  // nothing there
    NAME_FILE = 1,  // a regular file
    NAME_LINK = 2,  // a symbolic link (Windows: any reparse point)
    NAME_OTHER = 3, // a folder, a FIFO, a device
};

// What stands at a name beside the script.
//
// `owned`: the file's owner is the runner or the script's owner, so that it
// is not another user's. `removable`: the runner may remove it without
// taking another user's file out of a folder where only a file's owner may
// remove it (a sticky folder, as /tmp is): there, only the runner's own
// files are. Windows has no such folders: every file is removable there.
struct NameStatus {
    int kind;
    FileIdentity identity;
    uint64_t size;
    uint32_t links;
    int owned;
    int removable;
};

// Looks at what stands at `path`. Returns 1 with *status filled in, or 0 when
// the system could not tell (then nothing is known; kind is NAME_FREE only
// where the name is free).
int platform_look_at(const ScriptFile *script, const char *path, NameStatus *status);

// Opens the regular file at `path` for reading, sharing everything, and
// fills *status from the open file. Returns the handle, or PLATFORM_NO_HANDLE
// when the name holds no regular file or it cannot be read. Close it with
// platform_close_copy.
intptr_t platform_open_beside(const ScriptFile *script, const char *path,
                              NameStatus *status);

// Creates `path` as a new file for writing, exclusively: it fails on any name
// that is taken. The file grants no one more than the script does at any
// moment (POSIX: only its owner may open it, until platform_copy_permissions;
// Windows: it is created with the script's DACL, inherited entries
// included). Returns the handle, with the new file's identity in *made;
// else PLATFORM_NO_HANDLE, with *taken set to 1 when the name was taken and
// 0 when the file could not be made.
intptr_t platform_create_beside(const ScriptFile *script, const char *path, int *taken,
                                FileIdentity *made);

enum LinkOutcome {
    LINK_FAILED = 0,      // refused or failed: nothing changed
    LINK_MADE = 1,        // `backup` is a second name of the script's file
    LINK_NAME_TAKEN = 2,  // something stands at `backup`: nothing changed
    LINK_UNSUPPORTED = 3, // no second names here (a drive without hard links,
                          // or a system that refuses this runner the link)
};

// Gives the script's file, as the name `path` holds it (a symbolic link
// stays a link), the second name `backup`, never replacing anything there.
// Stores the made name's identity in *made. A link moves the script's change
// time, so that `changed` is read again afterwards: the check that follows
// then sees only what others change. Returns one of LinkOutcome.
int platform_link_beside(ScriptFile *script, const char *path, const char *backup,
                         FileIdentity *made);

// 1 when `path`, the script's name, still leads to the file that was opened
// and read (the same identity, both held while they are compared) and that
// file still has the size, last write time and change time it had then (or
// since this run's own link); 0 when another program has put another file
// there, or nothing, or written into the script or changed its mode, owner,
// ACL or attributes since.
int platform_is_script_unchanged(const ScriptFile *script, const char *path);

enum RemoveOutcome {
    REMOVE_FAILED = 0, // the file is still there: the system refused
    REMOVE_DONE = 1,
    REMOVE_OTHER = 2, // another file, or nothing, stands at the name now:
                      // nothing was removed
};

// Removes the name `path` where it still leads to the file `identity` (a
// regular file or a symbolic link, never a folder; on Windows a read-only
// file is made writable for it, and given its attribute back where the
// removal fails; the file is compared and removed through one handle of
// it). Returns one of RemoveOutcome.
int platform_remove_beside(const ScriptFile *script, const char *path,
                           const FileIdentity *identity);

enum ReplaceOutcome {
    REPLACE_FAILED = 0, // the copy could not take the script's name: both
                        // names hold what they held
    REPLACE_DONE = 1,   // the copy has the script's name; the old file's name
                        // is gone (its bytes are in the backup)
    REPLACE_SAVED = 2,  // another program put a file at the script's name at
                        // the last moment (on Windows also: wrote into the
                        // script, or removed its name): it keeps that name,
                        // and the copy is back at its own
    REPLACE_TRADED = 3, // two files were put at the script's name at the last
                        // moment: the second keeps it, the first has the
                        // copy's name, and the copy is gone
};

// Gives the copy `from`, where that name still leads to the file `copy` this
// run wrote, the script's name `to` in one atomic step, where the script's
// name still leads to the file that was read (checked by the caller right
// before). On Linux the two names are traded and then checked: where
// another program saved over the script meanwhile, they are traded back,
// but only where the script's name still leads to the copy. On Windows the
// script is held against writers and checked once more (REPLACE_SAVED where
// it changed), a read-only script is made writable for the replace (and
// given its attribute back where it fails), and the copy takes the name
// through a handle of its own, while the script is still held where the
// system can replace a file held open, else right after the holds, this one
// and the pass lock, are let go; the rename is on the disk when the call
// returns. Elsewhere a plain rename. Returns one of ReplaceOutcome.
int platform_replace_file(ScriptFile *script, const char *from, const char *to,
                          const FileIdentity *copy);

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

// Creates the file `path` anew for writing, by its own path (tests and
// benchmarks): a file there is replaced. Returns the handle, or
// PLATFORM_NO_HANDLE.
intptr_t platform_create_new(const char *path);

// Opens `name`, an existing file or device, for writing without truncating,
// creating or removing anything. Returns the handle, or PLATFORM_NO_HANDLE.
intptr_t platform_open_existing(const char *name);

// Gives a new file beside the script (the copy, or a backup made as a copy),
// before its first byte, what guards the script against other users, read
// from the still open script: on POSIX first rid of any ACL it inherited
// from its folder, then the script's owner and group where the process may
// set them (the group alone where the owner is refused), the script's access
// ACL and its other extended attributes; on Windows nothing more (the file
// was created with the script's DACL). The file never grants more than the
// script does. Returns 1, or 0 when the script's ACL could not be read or
// given to the file, which must then not be committed. Other refusals (a
// file system that keeps no owners, an attribute this process may not set)
// are not failures.
int platform_copy_permissions(intptr_t file, const ScriptFile *like);

// After the file's last byte: its final permission bits (the script's, with
// the group's taken away where the group could not be given), and on Linux
// the file capabilities, both of which a write would clear. Failures are
// ignored, as for the other refusals above.
void platform_finish_permissions(intptr_t file, const ScriptFile *like);

// Makes the file's bytes durable: they reach the disk before the file takes
// the script's name (or stands as its backup), so that a power cut never
// leaves an empty script. Returns 1, or 0 when the system reports a failure.
int platform_sync_copy(intptr_t handle);

// Removes the file `path` by its own path (tests). Returns 1, or 0 when it
// could not be removed.
int platform_remove_file(const char *path);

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
// separator or a drive's colon. A symbolic link on the way is followed only
// where its maker could have gone (see platform_open_script).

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

enum FolderKind {
    NOT_A_FOLDER = 0,
    A_FOLDER = 1,
    LINK_REFUSED = 2, // a symbolic link on the way may not be followed
};

// Whether `path` is a folder, or leads to one through symbolic links that
// may be followed. Returns one of FolderKind. (On Windows, NOT_A_FOLDER for
// a path holding '*' or '?' past its root.)
int platform_folder_kind(const char *path);

// 1 when something is there under `path` (a symbolic link at its end counts,
// also a broken one); else 0. (On Windows, 0 for a path holding '*' or '?'
// past its root.)
int platform_name_exists(const char *path);
