// POSIX side of the platform layer: the commit. Every step goes through the
// descriptor of the script's folder, opened before the script: a folder
// swapped for another meanwhile redirects nothing.
#include "platform/platform.h"

#include "platform/posix_names.h"

#include <cerrno>
#include <cstdint>
#include <cstdio> // renameat
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int platform_is_script_unchanged(const ScriptFile *script, const char *path) {
    struct stat held, named;
    return fstat((int)script->lock, &held) == 0 &&
           fstatat((int)script->folder, name_in_folder(script, path), &named, 0) == 0 &&
           same_file(&held, &named);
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

// An empty regular file of one name only at the backup name, opened for
// writing: the claim of a run cut short before it wrote a byte. Returns the
// descriptor, or -1 for anything else there, which is never written (a
// second name of another file would be written through).
static int is_claim(const struct stat *st) {
    return S_ISREG(st->st_mode) && st->st_size == 0 && st->st_nlink == 1;
}

static int take_over_empty(int folder, const char *name) {
    struct stat seen, opened;
    if (fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !is_claim(&seen))
        return -1;
    int fd = openat(folder, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fstat(fd, &opened) != 0 || !same_file(&seen, &opened) || !is_claim(&opened)) {
        close(fd);
        return -1;
    }
    return fd;
}

int platform_make_backup(ScriptFile *script, const char *path, const char *backup) {
    int folder = (int)script->folder;
    const char *name = name_in_folder(script, path);
    const char *backup_name = name_in_folder(script, backup);
    struct stat made;
    if (linkat(folder, name, folder, backup_name, 0) == 0) {
        if (fstatat(folder, backup_name, &made, AT_SYMLINK_NOFOLLOW) == 0)
            remember(script, &made);
        return BACKUP_LINKED;
    }
    int fd = -1;
    if (errno == EEXIST) {
        if (is_same_file(folder, name, backup_name))
            return BACKUP_FOUND;
        fd = take_over_empty(folder, backup_name);
    } else if (has_no_hard_links(errno)) {
        // Claimed exclusively: fails on a taken name, and is this run's own
        // once made.
        fd = openat(folder, backup_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    return fd < 0 ? BACKUP_NOT_MADE : fill_backup(script, fd, backup);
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

int platform_replace_file(ScriptFile *script, const char *from, const char *to) {
    return renameat((int)script->folder, name_in_folder(script, from),
                    (int)script->folder, name_in_folder(script, to)) == 0;
}

void platform_lift_read_only(const char *, const ScriptFile *) {}

void platform_restore_attributes(const char *, const ScriptFile *, int) {}

int platform_same_folder(intptr_t a, intptr_t b) {
    struct stat first, second;
    return fstat((int)a, &first) == 0 && fstat((int)b, &second) == 0 &&
           same_file(&first, &second);
}

// A file system that flushes no folders says EINVAL (or, through FUSE,
// ENOTSUP); a folder opened only for searching, EBADF.
int platform_flush_folder(intptr_t folder) {
    while (fsync((int)folder) != 0) {
        if (errno == EINTR)
            continue;
        return errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP ||
               errno == ENOSYS || errno == EBADF || errno == EROFS;
    }
    return 1;
}
