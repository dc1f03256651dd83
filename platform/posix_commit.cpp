// POSIX side of the platform layer: the commit. Every step goes through the
// descriptor of the script's folder, opened before the script: a folder
// swapped for another meanwhile redirects nothing.
#include "platform/platform.h"

#include "platform/posix_names.h"

#include <cerrno>
#include <cstdint>
#include <cstdio> // renameat
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Whether `st`, the file that was read, is as it was opened: of the same
// size, its bytes last written at the same moment. (A change in place keeps
// the file; the size or the time tells it.)
static int is_as_opened(const ScriptFile *script, const struct stat *st) {
    uint64_t written[2];
    last_written(st, written);
    return (uint64_t)st->st_size == script->size && written[0] == script->written[0] &&
           written[1] == script->written[1];
}

// Whether the file at `name` in the folder is the one that was read, with
// the bytes it had then.
static int is_held_file(const ScriptFile *script, const char *name) {
    struct stat held, named;
    return fstat((int)script->lock, &held) == 0 && is_as_opened(script, &held) &&
           fstatat((int)script->folder, name, &named, 0) == 0 && same_file(&held, &named);
}

int platform_is_script_unchanged(const ScriptFile *script, const char *path) {
    return is_held_file(script, name_in_folder(script, path));
}

static int has_no_hard_links(int error) {
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK ||
           error == ENOSYS;
}

// Two names of one file in the folder. A symbolic link to the script is
// another file, whose target a commit would replace.
static int is_same_file(int folder, const char *a, const char *b) {
    struct stat first, second;
    return fstatat(folder, a, &first, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstatat(folder, b, &second, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(&first, &second);
}

static void remember(ScriptFile *script, const struct stat *made) {
    script->backup_identity[0] = (uint64_t)made->st_dev;
    script->backup_identity[1] = (uint64_t)made->st_ino;
}

static int is_remembered(const ScriptFile *script, const struct stat *st) {
    return script->backup_identity[0] == (uint64_t)st->st_dev &&
           script->backup_identity[1] == (uint64_t)st->st_ino;
}

// The script's first `size` bytes, as it was read, from its still open
// descriptor. Returns one of WriteOutcome: the script may have been cut short
// by another program since.
static int copy_script_bytes(const ScriptFile *script, int to) {
    static char chunk[256 * 1024];
    uint64_t done = 0;
    while (done < script->size) {
        uint64_t left = script->size - done;
        size_t want = left < sizeof chunk ? (size_t)left : sizeof chunk;
        ssize_t n = pread((int)script->lock, chunk, want, (off_t)done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return WRITE_SOURCE_LOST;
        int written = platform_write(to, chunk, (size_t)n);
        if (written != WRITE_DONE)
            return written;
        done += (uint64_t)n;
    }
    return WRITE_DONE;
}

// Fills the claimed backup `fd` (empty) as the copy is filled: the script's
// guards, its exact bytes, its final bits, all on the disk before the copy
// may take the script's name. Closes it; a backup half made is removed.
static int fill_backup(ScriptFile *script, int fd, const char *backup) {
    int outcome = platform_copy_permissions(fd, script) ? copy_script_bytes(script, fd)
                                                        : WRITE_FAILED;
    if (outcome == WRITE_DONE) {
        platform_finish_permissions(fd, script);
        if (!platform_sync_copy(fd))
            outcome = WRITE_FAILED;
    }
    struct stat made;
    if (fstat(fd, &made) == 0)
        remember(script, &made);
    if (!platform_close_copy(fd) && outcome == WRITE_DONE)
        outcome = WRITE_FAILED;
    if (outcome == WRITE_DONE)
        return BACKUP_COPIED;
    platform_undo_backup(script, backup, BACKUP_COPIED);
    return outcome == WRITE_SOURCE_LOST ? BACKUP_LOST : BACKUP_NOT_MADE;
}

// An empty regular file of one name only: what a run cut short left after
// it claimed the backup's name and before it wrote a byte. It holds nothing
// that could be lost (a script with no bytes never fires a rule).
static int is_claim(const struct stat *st) {
    return S_ISREG(st->st_mode) && st->st_size == 0 && st->st_nlink == 1;
}

// Removes such a claim from the backup's name, so that the name is made
// afresh. It is never written into: another user may hold it open.
static int drop_claim(int folder, const char *name) {
    struct stat seen;
    return fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) == 0 && is_claim(&seen) &&
           unlinkat(folder, name, 0) == 0;
}

// One attempt at the backup: a second link, or where the drive has none, a
// copy in a name claimed exclusively (which fails on a taken name, and is
// this run's own once made). Returns one of BackupOutcome, or -1 when the
// name is taken.
static int try_backup(ScriptFile *script, const char *name, const char *backup) {
    int folder = (int)script->folder;
    const char *backup_name = name_in_folder(script, backup);
    struct stat made;
    if (linkat(folder, name, folder, backup_name, 0) == 0) {
        if (fstatat(folder, backup_name, &made, AT_SYMLINK_NOFOLLOW) == 0)
            remember(script, &made);
        return BACKUP_LINKED;
    }
    if (errno == EEXIST)
        return is_same_file(folder, name, backup_name) ? BACKUP_FOUND : -1;
    if (!has_no_hard_links(errno))
        return BACKUP_NOT_MADE;
    int fd = openat(folder, backup_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fill_backup(script, fd, backup);
    return errno == EEXIST ? -1 : BACKUP_NOT_MADE;
}

int platform_make_backup(ScriptFile *script, const char *path, const char *backup) {
    const char *name = name_in_folder(script, path);
    int outcome = try_backup(script, name, backup);
    if (outcome == -1 && drop_claim((int)script->folder, name_in_folder(script, backup)))
        outcome = try_backup(script, name, backup);
    return outcome == -1 ? BACKUP_NOT_MADE : outcome;
}

void platform_undo_backup(const ScriptFile *script, const char *backup, int outcome) {
    if (outcome != BACKUP_LINKED && outcome != BACKUP_COPIED)
        return;
    const char *name = name_in_folder(script, backup);
    struct stat now;
    if (fstatat((int)script->folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        is_remembered(script, &now))
        unlinkat((int)script->folder, name, 0);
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

// Where the system can, the copy and the script trade names in one step, and
// the file that then holds the copy's name must be the one read: if another
// program saved over the script at the last moment, the names are traded
// back and its file keeps the script's name. The old file's name goes; its
// bytes are in the backup. Elsewhere a plain rename, right after the
// caller's last check.
static int swap_in(const ScriptFile *script, const char *copy, const char *name) {
    int folder = (int)script->folder;
#ifdef RENAME_EXCHANGE
    if (renameat2(folder, copy, folder, name, RENAME_EXCHANGE) == 0) {
        if (!is_held_file(script, copy)) {
            renameat2(folder, copy, folder, name, RENAME_EXCHANGE);
            return 0;
        }
        unlinkat(folder, copy, 0);
        return 1;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
        return 0;
#endif
    return renameat(folder, copy, folder, name) == 0;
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

int platform_replace_file(ScriptFile *script, const char *from, const char *to) {
    int folder = (int)script->folder;
    const char *copy = name_in_folder(script, from), *name = name_in_folder(script, to);
    int held = hold_copy(folder, copy);
    int replaced = held >= 0 ? swap_in(script, copy, name)
                             : renameat(folder, copy, folder, name) == 0;
    if (held >= 0)
        close(held);
    if (replaced)
        flush_through(folder, name);
    return replaced;
}

void platform_lift_read_only(const char *, const ScriptFile *) {}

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
