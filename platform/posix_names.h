// What the POSIX sources share: a name in the script's folder, and whether
// two status records are one file. Used by the POSIX sources only.
#pragma once

#include "platform/platform.h"

#include <sys/stat.h>

// The name of `path` (the script's, or the script's with a suffix) within
// the script's folder.
inline const char *name_in_folder(const ScriptFile *script, const char *path) {
    return path + script->name_at;
}

inline int same_file(const struct stat *a, const struct stat *b) {
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}
