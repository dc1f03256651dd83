// POSIX side of the platform layer: the commit's primitives. Every step goes
// through the descriptor of the script's folder, opened before the script: a
// folder swapped for another meanwhile redirects nothing. The order of the
// steps is the portable commit's (script/commit.cpp).
#include "platform/platform.h"

#include "platform/posix_names.h"

#include <cerrno>
#include <cstdint>
#include <cstdio> // renameat
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Whether `st`, the file that was read, still has the size and last write
// time it had when it was opened (a trade of names moves its change time).
static int is_as_written(const ScriptFile *script, const struct stat *st) {
    uint64_t written[2];
    last_written(st, written);
    return (uint64_t)st->st_size == script->size && written[0] == script->written[0] &&
           written[1] == script->written[1];
}

// Whether `st`, the file that was read, is as it was opened: of the same
// size, its bytes last written and anything of it last changed at the same
// moments. (A change in place keeps the file; the size or the times tell
// it, and the change time also tells a new mode, owner or ACL.)
static int is_as_opened(const ScriptFile *script, const struct stat *st) {
    uint64_t changed[2];
    last_changed(st, changed);
    return is_as_written(script, st) && changed[0] == script->changed[0] &&
           changed[1] == script->changed[1];
}

// Whether `name` in the folder leads to the file that was read.
static int names_held_file(const ScriptFile *script, const char *name,
                           struct stat *held) {
    struct stat named;
    return fstat((int)script->lock, held) == 0 &&
           fstatat((int)script->folder, name, &named, 0) == 0 && same_file(held, &named);
}

int platform_is_script_unchanged(const ScriptFile *script, const char *path) {
    struct stat held;
    return names_held_file(script, name_in_folder(script, path), &held) &&
           is_as_opened(script, &held);
}

static void identify(const struct stat *st, FileIdentity *identity) {
    identity->part[0] = (uint64_t)st->st_dev;
    identity->part[1] = (uint64_t)st->st_ino;
    identity->part[2] = 0;
}

static int is_identified(const struct stat *st, const FileIdentity *identity) {
    FileIdentity seen;
    identify(st, &seen);
    return same_identity(&seen, identity);
}

// In a folder where only a file's owner may remove it (the sticky bit), the
// runner removes only its own files, root included.
static int may_remove(int folder, const struct stat *st) {
    struct stat holder;
    return fstat(folder, &holder) != 0 || !(holder.st_mode & S_ISVTX) ||
           st->st_uid == geteuid();
}

static void describe(const ScriptFile *script, const struct stat *st,
                     NameStatus *status) {
    status->kind = S_ISREG(st->st_mode)   ? NAME_FILE
                   : S_ISLNK(st->st_mode) ? NAME_LINK
                                          : NAME_OTHER;
    identify(st, &status->identity);
    status->size = (uint64_t)st->st_size;
    status->links = (uint32_t)st->st_nlink;
    status->owned = st->st_uid == geteuid() || st->st_uid == (uid_t)script->owner;
    status->removable = may_remove((int)script->folder, st);
}

int platform_look_at(const ScriptFile *script, const char *path, NameStatus *status) {
    *status = NameStatus();
    struct stat st;
    if (fstatat((int)script->folder, name_in_folder(script, path), &st,
                AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    describe(script, &st, status);
    return 1;
}

// O_NONBLOCK: a FIFO put at the name must not hang the open.
intptr_t platform_open_beside(const ScriptFile *script, const char *path,
                              NameStatus *status) {
    *status = NameStatus();
    int fd = openat((int)script->folder, name_in_folder(script, path),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        describe(script, &st, status);
        return fd;
    }
    if (fd >= 0)
        close(fd);
    return PLATFORM_NO_HANDLE;
}

// Only its owner may open it: its guards follow (platform_copy_permissions).
intptr_t platform_create_beside(const ScriptFile *script, const char *path, int *taken,
                                FileIdentity *made) {
    int fd = openat((int)script->folder, name_in_folder(script, path),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    *taken = fd < 0 && errno == EEXIST;
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) != 0) {
        close(fd);
        unlinkat((int)script->folder, name_in_folder(script, path), 0);
        return PLATFORM_NO_HANDLE;
    }
    if (fd >= 0)
        identify(&st, made);
    return fd < 0 ? PLATFORM_NO_HANDLE : (intptr_t)fd;
}

static int has_no_hard_links(int error) {
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK ||
           error == ENOSYS;
}

// The held file's change time, which this run's own link has just moved.
static void read_change_time(ScriptFile *script) {
    struct stat held;
    if (fstat((int)script->lock, &held) == 0)
        last_changed(&held, script->changed);
}

int platform_link_beside(ScriptFile *script, const char *path, const char *backup,
                         FileIdentity *made) {
    int folder = (int)script->folder;
    const char *backup_name = name_in_folder(script, backup);
    if (linkat(folder, name_in_folder(script, path), folder, backup_name, 0) != 0)
        return errno == EEXIST            ? LINK_NAME_TAKEN
               : has_no_hard_links(errno) ? LINK_UNSUPPORTED
                                          : LINK_FAILED;
    read_change_time(script);
    struct stat st;
    *made = FileIdentity();
    if (fstatat(folder, backup_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        identify(&st, made);
    return LINK_MADE;
}

int platform_remove_beside(const ScriptFile *script, const char *path,
                           const FileIdentity *identity) {
    int folder = (int)script->folder;
    const char *name = name_in_folder(script, path);
    struct stat st;
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode) ||
        !is_identified(&st, identity))
        return REMOVE_OTHER;
    return unlinkat(folder, name, 0) == 0 ? REMOVE_DONE : REMOVE_FAILED;
}

int64_t platform_read_at(intptr_t handle, uint64_t offset, char *bytes, size_t length) {
    for (;;) {
        ssize_t n = pread((int)handle, bytes, length, (off_t)offset);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// A folder this user may not list was opened for searching only and cannot be
// flushed itself: the renamed file is flushed instead, which on a journaling
// file system writes the rename with it.
static void flush_through(int folder, const char *name) {
#ifdef O_PATH
    int flags = fcntl(folder, F_GETFL);
    if (flags < 0 || !(flags & O_PATH))
        return;
    int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fd = openat(folder, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
#else
    (void)folder;
    (void)name;
#endif
}

// Whether the name in the folder leads to the open file `fd`, not following
// a link.
static int names_file(int folder, const char *name, int fd) {
    struct stat named, held;
    return fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstat(fd, &held) == 0 && same_file(&named, &held);
}

// Where the system can, the copy and the script trade names in one step, and
// the file that then holds the copy's name must be the one read, with the
// size and write time it had (the trade itself moves both files' change
// times): if another program saved over the script or wrote into it at the
// last moment, the names are traded back, where the script's name still
// leads to the copy (a second save may have taken it since), and its file
// keeps the script's name. The old file's name goes; its bytes are in the
// backup. Elsewhere a plain rename, right after the caller's last check.
static int swap_in(const ScriptFile *script, int held, const char *copy,
                   const char *name) {
    int folder = (int)script->folder;
#ifdef RENAME_EXCHANGE
    if (renameat2(folder, copy, folder, name, RENAME_EXCHANGE) == 0) {
        struct stat old;
        if (names_held_file(script, copy, &old) && is_as_written(script, &old)) {
            unlinkat(folder, copy, 0);
            return REPLACE_DONE;
        }
        if (!names_file(folder, name, held))
            return REPLACE_TRADED;
        renameat2(folder, copy, folder, name, RENAME_EXCHANGE);
        return REPLACE_SAVED;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
        return REPLACE_FAILED;
#else
    (void)held;
#endif
    return renameat(folder, copy, folder, name) == 0 ? REPLACE_DONE : REPLACE_FAILED;
}

// Holds the copy against a second run while the names move: for a moment the
// copy has the script's name and the old file the copy's, and a second run
// that opened the script's name then must wait, not take the old file for a
// stale copy of its own. Returns the descriptor, or -1 where the copy cannot
// be held here (no locks on this file system, or a copy its owner may
// neither read nor write).
static int hold_copy(int folder, const char *copy) {
    int fd = openat(folder, copy, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fd = openat(folder, copy, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// The copy's name must still lead to the file this run wrote: no other file
// put there meanwhile ever takes the script's name.
static int names_copy(int folder, const char *copy, int held, const FileIdentity *made) {
    struct stat st;
    int seen =
        held >= 0 ? fstat(held, &st) : fstatat(folder, copy, &st, AT_SYMLINK_NOFOLLOW);
    return seen == 0 && S_ISREG(st.st_mode) && is_identified(&st, made);
}

int platform_replace_file(ScriptFile *script, const char *from, const char *to,
                          const FileIdentity *made) {
    int folder = (int)script->folder;
    const char *copy = name_in_folder(script, from), *name = name_in_folder(script, to);
    int held = hold_copy(folder, copy);
    if (!names_copy(folder, copy, held, made)) {
        if (held >= 0)
            close(held);
        return REPLACE_FAILED;
    }
    int replaced = held >= 0 ? swap_in(script, held, copy, name)
                   : renameat(folder, copy, folder, name) == 0 ? REPLACE_DONE
                                                               : REPLACE_FAILED;
    if (held >= 0)
        close(held);
    if (replaced == REPLACE_DONE)
        flush_through(folder, name);
    return replaced;
}

void platform_restore_attributes(const char *, const ScriptFile *, int) {}

int platform_same_folder(intptr_t a, intptr_t b) {
    struct stat first, second;
    return fstat((int)a, &first) == 0 && fstat((int)b, &second) == 0 &&
           same_file(&first, &second);
}

// A file system that flushes no folders says EINVAL (or, through FUSE,
// ENOTSUP); a folder opened only for searching, EBADF (its renames were
// flushed through the renamed files, see flush_through).
int platform_flush_folder(intptr_t folder) {
    while (fsync((int)folder) != 0) {
        if (errno == EINTR)
            continue;
        return errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP ||
               errno == ENOSYS || errno == EBADF || errno == EROFS;
    }
    return 1;
}
