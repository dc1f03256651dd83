// POSIX side of the platform layer: the script's file work (the commit is in
// posix_commit.cpp, what guards a copy in posix_permissions.cpp).
#include "platform/platform.h"

#include "platform/posix_names.h"

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

// Where the last part of `path` starts: after its last separator.
static size_t name_start(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? (size_t)(slash - path) + 1 : 0;
}

// Opens the folder that the first `length` bytes of `path` name, the working
// folder when there are none, by the rule for links (walk_to_folder). It is
// held for listing and flushing; a folder that this user may search and write
// but not list stays held as a place only.
static int open_folder(const char *path, size_t length) {
    int refused;
    int fd = walk_to_folder(path, length, O_RDONLY | O_DIRECTORY, &refused);
    if (fd < 0 && errno == EACCES && !refused)
        fd = walk_to_folder(path, length, FOLDER_PLACE, &refused);
    return fd;
}

// How often a run looks again at a lock that another one holds.
enum { LOCK_RETRY_MS = 10 };

static int64_t now_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Takes the lock, trying while *wait_left lasts, which loses the time
// waited. Returns 1 when it is held or the file system keeps none (ENOLCK;
// on NFS, EBADF for a file opened for reading), 0 when another process
// still holds it when the wait is spent.
static int lock_by(int fd, int64_t *wait_left) {
    int64_t start = now_ms();
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 1;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return 1;
        int64_t waited = now_ms() - start;
        if (waited >= *wait_left) {
            *wait_left = 0;
            return 0;
        }
        struct timespec pause = {0, LOCK_RETRY_MS * 1000000L};
        nanosleep(&pause, nullptr);
        int64_t now = now_ms();
        *wait_left -= now - start;
        start = now;
    }
}

// Opens and locks the regular file `name` in `folder`, and reads its status
// once the lock is held. Returns the descriptor, -1 when the name cannot be
// taken, or -2 when the locked file is no longer the one at the name
// (another run committed while this one waited).
static int open_locked(int folder, const char *name, int64_t *wait_left,
                       struct stat *held) {
    // O_NONBLOCK: a FIFO named as a script must not hang the open.
    int refused;
    int fd = open_by_rule(folder, name, O_RDONLY | O_NONBLOCK, &refused);
    if (fd < 0)
        return -1;
    struct stat named;
    if (fstat(fd, held) != 0 || !S_ISREG(held->st_mode) || !lock_by(fd, wait_left) ||
        fstat(fd, held) != 0) {
        close(fd);
        return -1;
    }
    if (fstatat(folder, name, &named, 0) != 0 || !same_file(held, &named)) {
        close(fd);
        return -2;
    }
    return fd;
}

// Whether the file's times are kept coarsely (to the millisecond or worse:
// exFAT to the second, FAT to two) and it changed within the last few
// seconds (or its times lie ahead of this machine's clock). Where they are
// kept finely, a change made now moves them.
static int is_recent(const struct stat *st) {
    uint64_t written[2], changed[2];
    last_written(st, written);
    last_changed(st, changed);
    if (written[1] % 1000000 != 0 || changed[1] % 1000000 != 0)
        return 0;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t last = written[0] > changed[0] ? written[0] : changed[0];
    return last + PLATFORM_RECENT_SECONDS > (uint64_t)now.tv_sec;
}

// The script's descriptor carries the lock, so it stays open until the lock
// is released; closing the script here lets go of nothing else.
int platform_open_script(const char *path, ScriptFile *script, int64_t *wait_left) {
    script->name_at = name_start(path);
    const char *name = path + script->name_at;
    if (*name == '\0')
        return 0; // "mods/": a folder
    script->folder = open_folder(path, script->name_at);
    if (script->folder < 0)
        return 0;
    int fd = -2;
    struct stat held;
    for (int attempt = 0; fd == -2 && attempt < 100; attempt++)
        fd = open_locked((int)script->folder, name, wait_left, &held);
    if (fd < 0)
        return 0;
    script->size = (uint64_t)held.st_size;
    script->attributes = (uint32_t)(held.st_mode & 07777);
    script->owner = (uint32_t)held.st_uid;
    script->group = (uint32_t)held.st_gid;
    last_written(&held, script->written);
    last_changed(&held, script->changed);
    script->recent = is_recent(&held);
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

void platform_close_folder(intptr_t *folder) {
    if (*folder >= 0)
        close((int)*folder);
    *folder = -1;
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

// Installed once, before the first copy is written: SA_NODEFER leaves SIGBUS
// unblocked while the handler runs, so the mask is the caller's own when the
// jump leaves it, and none needs saving and restoring around each call. The
// fault can only come from reading the view, in the scan's own code or in
// memchr and memcpy, none of which holds a lock or a half-made state that the
// jump would strand.
static void install_signal_handlers() {
    static int installed = 0;
    if (installed)
        return;
    struct sigaction guard;
    memset(&guard, 0, sizeof guard);
    guard.sa_handler = on_bus_error;
    guard.sa_flags = SA_NODEFER;
    sigemptyset(&guard.sa_mask);
    sigaction(SIGBUS, &guard, nullptr);
    // A write past the process's file size limit fails (EFBIG) as on a full
    // disk, rather than ending the run.
    signal(SIGXFSZ, SIG_IGN);
    installed = 1;
}

// No local is changed between the sigsetjmp and a jump back to it (their
// values would be unspecified after the jump): the result is stored on the
// normal return path only. The fences keep the compiler from moving the
// call's reads of the view out from between the two stores to `guarding`.
int platform_call_guarded(GuardedCall call, void *context, int *result) {
    install_signal_handlers();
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

intptr_t platform_create_new(const char *path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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

// A write that reads its bytes from the mapped script meets EFAULT where
// another program has cut the script short.
static int failed_write() {
    return errno == EFAULT ? WRITE_SOURCE_LOST : WRITE_FAILED;
}

int platform_write(intptr_t handle, const char *bytes, size_t length) {
    while (length > 0) {
        ssize_t n = write((int)handle, bytes, length < (1u << 30) ? length : (1u << 30));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed_write();
        if (n == 0)
            return WRITE_FAILED;
        bytes += n;
        length -= (size_t)n;
    }
    return WRITE_DONE;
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
        if (written < 0)
            return failed_write();
        if (written == 0)
            return WRITE_FAILED;
        size_t left = (size_t)written + skip;
        while (done < count && left >= pieces[done].length) {
            left -= pieces[done].length;
            done++;
        }
        skip = left;
    }
    return WRITE_DONE;
}

int platform_close_copy(intptr_t handle) {
    return close((int)handle) == 0;
}

int platform_remove_file(const char *path) {
    return unlink(path) == 0;
}
