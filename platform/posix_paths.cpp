// POSIX side of the platform layer: the walk along a named path. A path is
// taken one part at a time, relative to the folder reached so far, and a
// symbolic link on the way is followed only where its maker could have gone:
// where the link's owner is the runner, root, or the owner of what it leads
// to. So a link that one user makes into what only another may reach leads
// the run nowhere, in a folder of any kind (the kernel's own guard holds in
// sticky folders only). Each owner is compared on what was opened, with no
// moment between the check and the use.
#include "platform/posix_names.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__) && defined(__has_include)
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#define HAS_OPENAT2 1
#endif
#endif

// How many links one walk follows at most, as the kernel counts them.
enum { MOST_LINKS = 40 };

#ifdef O_PATH
// A handle on a place in the tree, not on its bytes: it needs no permission
// to read, and on a link it holds the link itself.
enum { PLACE = O_PATH };
#else
enum { PLACE = O_RDONLY };
#endif

static int may_follow(uid_t link_owner, int target) {
    struct stat st;
    return fstat(target, &st) == 0 &&
           (link_owner == geteuid() || link_owner == 0 || link_owner == st.st_uid);
}

// Reads the link `name` in `folder` into `target` (room for PATH_MAX bytes)
// and its owner into *owner. Returns the target's length, or -1 where the
// name holds no link. Where the system can, both come from one handle on the
// link, so that a link swapped meanwhile cannot lend its owner to another.
static ssize_t read_link(int folder, const char *name, char *target, uid_t *owner) {
#ifdef O_PATH
    int link = openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    ssize_t length = -1;
    if (link >= 0 && fstat(link, &st) == 0 && S_ISLNK(st.st_mode)) {
        *owner = st.st_uid;
        length = readlinkat(link, "", target, PATH_MAX - 1);
    }
    if (link >= 0)
        close(link);
#else
    struct stat before, after;
    ssize_t length = -1;
    if (fstatat(folder, name, &before, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(before.st_mode))
        length = readlinkat(folder, name, target, PATH_MAX - 1);
    if (length >= 0 && (fstatat(folder, name, &after, AT_SYMLINK_NOFOLLOW) != 0 ||
                        after.st_ino != before.st_ino || after.st_dev != before.st_dev))
        length = -1;
    *owner = before.st_uid;
#endif
    if (length >= 0)
        target[length] = '\0';
    return length;
}

static int walk_folder(int at, const char *path, size_t length, int *links, int *refused);
static int open_last(int folder, const char *name, int flags, int *links, int *refused);

// One target a level: a link's target is walked while the walk that met it
// waits.
static char targets[MOST_LINKS + 1][PATH_MAX];

// Where a link's target starts: the root for an absolute one, else the
// folder that holds the link.
static int start_of(const char *target, int folder) {
    return target[0] == '/' ? open("/", FOLDER_PLACE | O_CLOEXEC) : dup(folder);
}

// Follows the link `name` in `folder`, by the rule, to what it leads to,
// opened with `flags` (a folder: FOLDER_PLACE). Returns the open
// descriptor, or -1.
static int follow(int folder, const char *name, int flags, int *links, int *refused) {
    if (*links >= MOST_LINKS) {
        errno = ELOOP;
        return -1;
    }
    char *target = targets[*links + 1];
    uid_t owner;
    if (read_link(folder, name, target, &owner) < 0) {
        errno = EINVAL; // no link there
        return -1;
    }
    ++*links;
    int from = start_of(target, folder);
    if (from < 0)
        return -1;
    // The target's folder part, then its last part (none: "a/" and "/").
    char *slash = strrchr(target, '/');
    size_t folder_length = slash ? (size_t)(slash - target) + 1 : 0;
    const char *last = target + folder_length;
    int in = walk_folder(from, target, folder_length, links, refused);
    close(from);
    if (in < 0)
        return -1;
    int fd = *last ? open_last(in, last, flags, links, refused)
                   : openat(in, ".", flags | O_CLOEXEC);
    close(in);
    if (fd >= 0 && !may_follow(owner, fd)) {
        close(fd);
        *refused = 1;
        errno = EACCES;
        return -1;
    }
    return fd;
}

// Opens `name` in `folder` with `flags`, not following a link there unless by
// the rule.
// (A link met where a folder is asked for may also say ENOTDIR, and on some
// systems EMLINK.)
static int open_last(int folder, const char *name, int flags, int *links, int *refused) {
    int fd = openat(folder, name, flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || (errno != ELOOP && errno != ENOTDIR && errno != EMLINK))
        return fd;
    int error = errno;
    fd = follow(folder, name, flags, links, refused);
    if (fd < 0 && !*refused && errno == EINVAL)
        errno = error; // no link there: the open's own failure
    return fd;
}

// Opens the folder that the first `length` bytes of `path` name, from `at`,
// a part at a time. Returns a descriptor of its own, or -1.
static int walk_folder(int at, const char *path, size_t length, int *links,
                       int *refused) {
    int here = dup(at);
    size_t i = 0;
    while (here >= 0 && i < length) {
        size_t end = i;
        while (end < length && path[end] != '/')
            end++;
        char part[NAME_MAX + 1];
        size_t part_length = end - i;
        if (part_length > NAME_MAX) {
            close(here);
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(part, path + i, part_length);
        part[part_length] = '\0';
        i = end + 1;
        if (part_length == 0 || strcmp(part, ".") == 0)
            continue;
        int next = open_last(here, part, FOLDER_PLACE, links, refused);
        close(here);
        here = next;
    }
    return here;
}

#ifdef HAS_OPENAT2
// The whole path in one call where it holds no link at all, the common case.
// Returns -1 with ELOOP where it holds one, or where the system has no such
// call, and the walk takes it a part at a time.
static int open_without_links(const char *path, size_t length, int flags) {
    static char whole[PATH_MAX];
    if (length >= sizeof whole) {
        errno = ELOOP;
        return -1;
    }
    memcpy(whole, path, length);
    whole[length] = '\0';
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = (uint64_t)(flags | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS;
    int fd =
        (int)syscall(SYS_openat2, AT_FDCWD, length > 0 ? whole : ".", &how, sizeof how);
    if (fd < 0 && errno != ENOENT && errno != ENOTDIR && errno != EACCES &&
        errno != ENAMETOOLONG)
        errno = ELOOP;
    return fd;
}
#endif

int walk_to_folder(const char *path, size_t length, int flags, int *refused) {
    *refused = 0;
#ifdef HAS_OPENAT2
    int whole = open_without_links(path, length, flags);
    if (whole >= 0 || errno != ELOOP)
        return whole;
#endif
    int links = 0;
    int at = length > 0 && path[0] == '/' ? open("/", FOLDER_PLACE | O_CLOEXEC)
                                          : open(".", FOLDER_PLACE | O_CLOEXEC);
    if (at < 0)
        return -1;
    int place = walk_folder(at, path, length, &links, refused);
    close(at);
    if (place < 0 || flags == FOLDER_PLACE)
        return place;
    int fd = openat(place, ".", flags | O_CLOEXEC);
    int error = errno;
    close(place);
    errno = error;
    return fd;
}

int open_by_rule(int folder, const char *name, int flags, int *refused) {
    *refused = 0;
    int links = 0;
    return open_last(folder, name, flags, &links, refused);
}
