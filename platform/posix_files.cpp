// POSIX side of the platform layer: the script's file work and its commit.
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/limits.h> // XATTR_LIST_MAX, XATTR_SIZE_MAX
#include <sys/xattr.h>
#endif

void script_file_init(ScriptFile *script) {
    script->lock = -1;
    script->handle = -1;
    script->mapping = -1;
    script->view = nullptr;
    script->size = 0;
    script->attributes = 0;
    script->owner = 0;
    script->group = 0;
}

static int lock_exclusive(int fd) {
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL;
    }
    return 1;
}

// Opens and locks the file at `path`, and reads its status once the lock is
// held. Returns the descriptor, -1 when the path cannot be taken, or -2 when
// the locked file is no longer the one at `path` (another run committed
// while this one waited).
static int open_locked(const char *path, struct stat *held) {
    // O_NONBLOCK: a FIFO named as a script must not hang the open.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat named;
    if (!lock_exclusive(fd) || fstat(fd, held) != 0 || !S_ISREG(held->st_mode)) {
        close(fd);
        return -1;
    }
    if (stat(path, &named) != 0 || held->st_dev != named.st_dev ||
        held->st_ino != named.st_ino) {
        close(fd);
        return -2;
    }
    return fd;
}

// The script's descriptor carries the lock, so it stays open until the lock
// is released; closing the script here lets go of nothing else.
int platform_open_script(const char *path, ScriptFile *script) {
    int fd = -2;
    struct stat held;
    for (int attempt = 0; fd == -2 && attempt < 100; attempt++)
        fd = open_locked(path, &held);
    if (fd < 0)
        return 0;
    script->size = (uint64_t)held.st_size;
    script->attributes = (uint32_t)(held.st_mode & 07777);
    script->owner = (uint32_t)held.st_uid;
    script->group = (uint32_t)held.st_gid;
    script->lock = fd;
    script->handle = fd;
    return 1;
}

// The scan measures the view with pointer differences, so it may be no
// longer than those can count: 2 GiB less a byte on a 32-bit system.
int platform_create_mapping(ScriptFile *script) {
    if (script->size == 0 || script->size > (uint64_t)PTRDIFF_MAX)
        return 0;
    script->mapping = script->handle;
    return 1;
}

// The whole view is read, so its page table is filled in one go rather than
// fault by fault.
#ifdef MAP_POPULATE
#define VIEW_POPULATE MAP_POPULATE
#else
#define VIEW_POPULATE 0
#endif

// Read-ahead advice pays only beyond a few pages.
enum { ADVISED_VIEW = 1 << 20 };

int platform_map_view(ScriptFile *script) {
    void *view = mmap(nullptr, (size_t)script->size, PROT_READ,
                      MAP_SHARED | VIEW_POPULATE, (int)script->handle, 0);
    if (view == MAP_FAILED)
        return 0;
    if (script->size >= ADVISED_VIEW)
        madvise(view, (size_t)script->size, MADV_SEQUENTIAL);
    script->view = (const char *)view;
    return 1;
}

void platform_unmap_view(ScriptFile *script) {
    if (script->view)
        munmap((void *)script->view, (size_t)script->size);
    script->view = nullptr;
}

void platform_close_mapping(ScriptFile *script) {
    script->mapping = -1; // the mapping lives in the view alone here
}

void platform_close_script(ScriptFile *script) {
    script->handle = -1; // the descriptor is the lock's
}

void platform_release_lock(ScriptFile *script) {
    if (script->lock >= 0)
        close((int)script->lock);
    script->lock = -1;
}

static sigjmp_buf fault_jump;
static volatile sig_atomic_t guarding = 0;

// A fault while reading a guarded view ends the guarded call; any other
// SIGBUS does what it would have done without the handler.
static void on_bus_error(int signal_number) {
    if (guarding)
        siglongjmp(fault_jump, 1);
    ::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// Installed once: SA_NODEFER leaves SIGBUS unblocked while the handler runs,
// so the mask is the caller's own when the jump leaves it, and none needs
// saving and restoring around each call. The fault can only come from
// reading the view, in the scan's own code or in memchr and memcpy, none of
// which holds a lock or a half-made state that the jump would strand.
static void install_bus_handler() {
    static int installed = 0;
    if (installed)
        return;
    struct sigaction guard;
    memset(&guard, 0, sizeof guard);
    guard.sa_handler = on_bus_error;
    guard.sa_flags = SA_NODEFER;
    sigemptyset(&guard.sa_mask);
    sigaction(SIGBUS, &guard, nullptr);
    installed = 1;
}

// No local is changed between the sigsetjmp and a jump back to it (their
// values would be unspecified after the jump): the result is stored on the
// normal return path only. The fences keep the compiler from moving the
// call's reads of the view out from between the two stores to `guarding`.
int platform_call_guarded(GuardedCall call, void *context, int *result) {
    install_bus_handler();
    if (sigsetjmp(fault_jump, 0) != 0) {
        guarding = 0;
        return 0;
    }
    guarding = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    int value = call(context);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guarding = 0;
    *result = value;
    return 1;
}

static int has_no_hard_links(int error) {
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK ||
           error == ENOSYS;
}

// Two names of one file. A symbolic link to the script is another file,
// whose target a commit would replace.
static int is_same_file(const char *a, const char *b) {
    struct stat first, second;
    return lstat(a, &first) == 0 && lstat(b, &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

int platform_make_backup(const char *script, const char *backup) {
    if (link(script, backup) == 0)
        return BACKUP_LINKED;
    if (errno == EEXIST)
        return is_same_file(script, backup) ? BACKUP_FOUND : BACKUP_NOT_MADE;
    if (!has_no_hard_links(errno))
        return BACKUP_NOT_MADE;
    return platform_rename_noreplace(script, backup) ? BACKUP_MOVED : BACKUP_NOT_MADE;
}

int platform_replace_file(const char *from, const char *to) {
    return rename(from, to) == 0;
}

// A second name, then the first one dropped: fails on a taken name.
static int rename_by_link(const char *from, const char *to) {
    if (link(from, to) != 0)
        return 0;
    if (unlink(from) != 0) {
        unlink(to);
        return 0;
    }
    return 1;
}

// For drives with neither hard links nor a non-replacing rename (exFAT
// through FUSE): the exclusive create fails when `to` is taken; once it has
// succeeded the placeholder is this run's own, and the plain rename replaces
// nothing else.
static int rename_onto_placeholder(const char *from, const char *to) {
    int fd = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    close(fd);
    if (rename(from, to) == 0)
        return 1;
    unlink(to);
    return 0;
}

int platform_rename_noreplace(const char *from, const char *to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 1;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return 0;
#endif
    if (rename_by_link(from, to))
        return 1;
    return has_no_hard_links(errno) && rename_onto_placeholder(from, to);
}

void platform_lift_read_only(const char *, const ScriptFile *) {}

void platform_restore_attributes(const char *, const ScriptFile *) {}

static int create_new(const char *name, mode_t mode) {
    return open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

#ifdef __linux__
static const char access_acl[] = "system.posix_acl_access";

// A file created in a folder with a default ACL has one of its own, which
// may let in users whom the script's mode keeps out. None there, or none
// possible on this file system, is as good.
static int drop_inherited_acl(int copy) {
    return fremovexattr(copy, access_acl) == 0 || errno == ENODATA || errno == ENOTSUP ||
           errno == EOPNOTSUPP || errno == ENOSYS;
}

// Every extended attribute of `script` onto `copy`, its access ACL among
// them. Returns 0 when the copy could not be given the script's ACL (or rid
// of one the script lacks); other attributes are given where they may be.
// The buffers hold the largest list and value the system allows.
static int copy_extended_attributes(int script, int copy) {
    static char names[XATTR_LIST_MAX];
    static char value[XATTR_SIZE_MAX];
    ssize_t listed = flistxattr(script, names, sizeof names);
    int has_acl = 0, acl_given = 0;
    for (ssize_t at = 0; at < listed; at += (ssize_t)strlen(names + at) + 1) {
        const char *name = names + at;
        ssize_t length = fgetxattr(script, name, value, sizeof value);
        int given = length >= 0 && fsetxattr(copy, name, value, (size_t)length, 0) == 0;
        if (strcmp(name, access_acl) == 0) {
            has_acl = 1;
            acl_given = given;
        }
    }
    return has_acl ? acl_given : drop_inherited_acl(copy);
}
#else
static int copy_extended_attributes(int, int) {
    return 1;
}
#endif

// The exact bits are set once the owner is settled, as a change of owner
// clears the set-id bits; the umask may have narrowed the creation mode. An
// ACL comes last: setting the mode would narrow its mask.
int platform_copy_permissions(intptr_t handle, const ScriptFile *like) {
    // Not permitted to give the file away, or no owners here: it stays ours.
    int refused = fchown((int)handle, (uid_t)like->owner, (gid_t)like->group);
    refused = fchmod((int)handle, (mode_t)like->attributes);
    (void)refused;
    return copy_extended_attributes((int)like->handle, (int)handle);
}

// What an earlier run may have left at the copy's name: its copy, or a link
// that the new copy must replace rather than write through.
static int is_stale_copy(const char *name) {
    struct stat st;
    return lstat(name, &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
}

intptr_t platform_create_copy(const char *name, const ScriptFile *like) {
    mode_t mode = like ? (mode_t)(like->attributes & 0777) : 0666;
    int fd = create_new(name, mode);
    if (fd < 0 && errno == EEXIST && is_stale_copy(name) && unlink(name) == 0)
        fd = create_new(name, mode);
    return fd < 0 ? PLATFORM_NO_HANDLE : (intptr_t)fd;
}

intptr_t platform_open_existing(const char *name) {
    int fd = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    return fd < 0 ? PLATFORM_NO_HANDLE : (intptr_t)fd;
}

// The data and what reading it back needs (its size), not the times. On
// macOS only F_FULLFSYNC passes the drive's own cache; a file system that
// lacks it takes fsync.
int platform_sync_copy(intptr_t handle) {
    int fd = (int)handle;
#ifdef F_FULLFSYNC
    if (fcntl(fd, F_FULLFSYNC) == 0)
        return 1;
    return fsync(fd) == 0;
#else
    while (fdatasync(fd) != 0) {
        if (errno != EINTR)
            return 0;
    }
    return 1;
#endif
}

int platform_write(intptr_t handle, const char *bytes, size_t length) {
    while (length > 0) {
        ssize_t n = write((int)handle, bytes, length < (1u << 30) ? length : (1u << 30));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        bytes += n;
        length -= (size_t)n;
    }
    return 1;
}

// As many pieces a call as the system takes; a short write goes on from
// where it stopped.
int platform_write_pieces(intptr_t handle, const WritePiece *pieces, int count) {
    enum { MOST_PIECES = 64 };
    struct iovec parts[MOST_PIECES];
    int done = 0;
    size_t skip = 0; // bytes of pieces[done] already written
    while (done < count) {
        int n = 0;
        for (; n < MOST_PIECES && done + n < count; n++) {
            size_t already = n == 0 ? skip : 0;
            parts[n].iov_base = (void *)(pieces[done + n].bytes + already);
            parts[n].iov_len = pieces[done + n].length - already;
        }
        ssize_t written = writev((int)handle, parts, n);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return 0;
        size_t left = (size_t)written + skip;
        while (done < count && left >= pieces[done].length) {
            left -= pieces[done].length;
            done++;
        }
        skip = left;
    }
    return 1;
}

int platform_close_copy(intptr_t handle) {
    return close((int)handle) == 0;
}

int platform_remove_file(const char *path) {
    return remove(path) == 0;
}
