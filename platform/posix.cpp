// POSIX side of the platform layer.
#include "platform/platform.h"

#include "platform/argument_list.h"

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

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

int platform_create_mapping(ScriptFile *script) {
    if (script->size == 0 || script->size > (uint64_t)SIZE_MAX)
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

// Installed once: SA_NODEFER leaves SIGBUS unblocked after the jump, so no
// signal mask needs saving and restoring around each call.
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

int platform_call_guarded(GuardedCall call, void *context, int *result) {
    install_bus_handler();
    int completed = 0;
    if (sigsetjmp(fault_jump, 0) == 0) {
        guarding = 1;
        *result = call(context);
        completed = 1;
    }
    guarding = 0;
    return completed;
}

static int has_no_hard_links(int error) {
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK ||
           error == ENOSYS;
}

int platform_make_backup(const char *script, const char *backup) {
    if (link(script, backup) == 0)
        return BACKUP_LINKED;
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

// The exact bits are set once the owner is settled, as a change of owner
// clears the set-id bits; the umask may have narrowed the creation mode.
void platform_copy_permissions(intptr_t handle, const ScriptFile *like) {
    // Not permitted to give the file away, or no owners here: it stays ours.
    int refused = fchown((int)handle, (uid_t)like->owner, (gid_t)like->group);
    refused = fchmod((int)handle, (mode_t)like->attributes);
    (void)refused;
}

intptr_t platform_create_copy(const char *name, const ScriptFile *like) {
    mode_t mode = like ? (mode_t)(like->attributes & 0777) : 0666;
    int fd = create_new(name, mode);
    if (fd < 0 && errno == EEXIST && unlink(name) == 0)
        fd = create_new(name, mode);
    return fd < 0 ? PLATFORM_NO_HANDLE : (intptr_t)fd;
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

int platform_close_copy(intptr_t handle) {
    return close((int)handle) == 0;
}

int platform_remove_file(const char *path) {
    return remove(path) == 0;
}

// One call for the whole line where the stream takes it, so that the lines
// of two runs at once do not interleave; the rest of a short write follows.
void platform_write_error(const char *const *pieces, int count) {
    enum { MOST_PIECES = 8 };
    struct iovec parts[MOST_PIECES];
    int n = count < MOST_PIECES ? count : MOST_PIECES;
    for (int i = 0; i < n; i++)
        parts[i] = iovec{(void *)pieces[i], strlen(pieces[i])};
    struct iovec *part = parts;
    while (n > 0) {
        ssize_t written = writev(STDERR_FILENO, part, n);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        for (; n > 0 && (size_t)written >= part->iov_len; part++, n--)
            written -= (ssize_t)part->iov_len;
        if (n > 0) {
            part->iov_base = (char *)part->iov_base + written;
            part->iov_len -= (size_t)written;
        }
    }
}

static int needs_expansion(const char *argument) {
    struct stat st;
    return strpbrk(argument, "*?") != nullptr && stat(argument, &st) != 0;
}

// Each argument is copied, so that the list is released in one way only.
static int append_expansion(ArgumentList *list, const char *pattern) {
    glob_t matches;
    int ok = 1;
    if (needs_expansion(pattern) && glob(pattern, 0, nullptr, &matches) == 0) {
        for (size_t i = 0; ok && i < matches.gl_pathc; i++)
            ok = argument_list_add(list, strdup(matches.gl_pathv[i]));
        globfree(&matches);
        return ok;
    }
    return argument_list_add(list, strdup(pattern));
}

int platform_expand_arguments(int argc, char **argv, char ***expanded) {
    ArgumentList list = {nullptr, 0, 0};
    int ok = argument_list_add(&list, strdup(argc > 0 ? argv[0] : "zuruvar"));
    for (int i = 1; ok && i < argc; i++)
        ok = append_expansion(&list, argv[i]);
    return argument_list_finish(&list, ok, expanded);
}
