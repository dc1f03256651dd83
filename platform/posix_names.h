// What the POSIX sources share: a name in the script's folder, and whether
// two status records are one file. Used by the POSIX sources only.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <sys/stat.h>

// The name of `path` (the script's, or the script's with a suffix) within
// the script's folder.
inline const char *name_in_folder(const ScriptFile *script, const char *path) {
    return path + script->name_at;
}

inline int same_file(const struct stat *a, const struct stat *b) {
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

// When the file's bytes were last written: seconds and nanoseconds.
inline void last_written(const struct stat *st, uint64_t written[2]) {
#ifdef __APPLE__
    const struct timespec &at = st->st_mtimespec;
#else
    const struct timespec &at = st->st_mtim;
#endif
    written[0] = (uint64_t)at.tv_sec;
    written[1] = (uint64_t)at.tv_nsec;
}
