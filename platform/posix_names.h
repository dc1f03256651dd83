// What the POSIX sources share: the walk along a path (posix_paths.cpp), a
// name in the script's folder, a file's identity and times. Used by the POSIX
// sources only.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>

// Opens the folder that the first `length` bytes of `path` name (the working
// folder for none) with `flags`, a part at a time, following a symbolic link
// only where its maker could have gone: where the link's owner is the runner,
// root, or the owner of what it leads to. Returns the descriptor, or -1 with
// errno set, and *refused set where a link may not be followed.
int walk_to_folder(const char *path, size_t length, int flags, int *refused);

// The flags that open a folder as a place: it may then be searched and held,
// not listed (on Linux O_PATH, which needs no permission to read it).
#ifdef O_PATH
enum { FOLDER_PLACE = O_PATH | O_DIRECTORY };
#else
enum { FOLDER_PLACE = O_RDONLY | O_DIRECTORY };
#endif

// Opens `name` in `folder` with `flags`, following a link at the name only
// by the same rule. Returns the descriptor, or -1 with *refused set where a
// link may not be followed.
int open_by_rule(int folder, const char *name, int flags, int *refused);

// The name of `path` (the script's, or the script's with a suffix) within
// the script's folder.
inline const char *name_in_folder(const ScriptFile *script, const char *path) {
    return path + script->name_at;
}

inline int same_file(const struct stat *a, const struct stat *b) {
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

// A moment as ScriptFile keeps it: seconds and nanoseconds.
inline void keep_time(const struct timespec &at, uint64_t kept[2]) {
    kept[0] = (uint64_t)at.tv_sec;
    kept[1] = (uint64_t)at.tv_nsec;
}

// When the file's bytes were last written.
inline void last_written(const struct stat *st, uint64_t written[2]) {
#ifdef __APPLE__
    keep_time(st->st_mtimespec, written);
#else
    keep_time(st->st_mtim, written);
#endif
}

// When anything of the file last changed (its bytes, mode, owner, ACL or
// links). No user can set it.
inline void last_changed(const struct stat *st, uint64_t changed[2]) {
#ifdef __APPLE__
    keep_time(st->st_ctimespec, changed);
#else
    keep_time(st->st_ctim, changed);
#endif
}
