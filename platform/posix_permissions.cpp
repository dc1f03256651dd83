// POSIX side of the platform layer: what guards a copy against other users,
// taken from the script. The copy is created so that only its owner may open
// it; it is given the script's owner, group, ACL and extended attributes
// before its first byte, and the bits and attributes that a write would
// clear after its last one. At no moment does it grant more than the script.
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/limits.h> // XATTR_LIST_MAX, XATTR_SIZE_MAX
#include <sys/xattr.h>
#endif

// The owner and group, or where the owner may not be given (a runner who is
// not root), the group alone. Returns whether the copy has the script's
// group: where it has not, it is the runner's own, and gets nothing of what
// the script grants its group.
static int give_owner(int copy, const ScriptFile *like) {
    if (fchown(copy, (uid_t)like->owner, (gid_t)like->group) != 0 &&
        fchown(copy, (uid_t)-1, (gid_t)like->group) != 0) {
        // No owners on this file system, or neither is ours to give.
    }
    struct stat now;
    return fstat(copy, &now) == 0 && now.st_gid == (gid_t)like->group;
}

#ifdef __linux__
static const char access_acl[] = "system.posix_acl_access";
static const char capability[] = "security.capability";

// The largest value the system allows.
static char value[XATTR_SIZE_MAX];

static int keeps_no_attributes(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// A file created in a folder with a default ACL has one of its own, which
// may let in users whom the script's mode keeps out. None there, or none
// possible on this file system, is as good.
static int drop_inherited_acl(int copy) {
    return fremovexattr(copy, access_acl) == 0 || errno == ENODATA ||
           keeps_no_attributes(errno);
}

// An access ACL as the system stores it: a little-endian version word, then
// entries of a tag, a permission (both 16-bit) and an id (32-bit).
enum { ACL_HEADER = 4, ACL_ENTRY = 8, ACL_OWNING_GROUP = 0x04 };

// Takes from the ACL's owning-group entry what it grants: that group is not
// the script's.
static void shut_owning_group(char *acl, size_t length) {
    for (size_t at = ACL_HEADER; at + ACL_ENTRY <= length; at += ACL_ENTRY) {
        unsigned tag = (unsigned char)acl[at] | (unsigned)(unsigned char)acl[at + 1] << 8;
        if (tag == ACL_OWNING_GROUP) {
            acl[at + 2] = 0;
            acl[at + 3] = 0;
        }
    }
}

// The script's access ACL, read by its name, onto the copy; without what it
// grants the owning group where the copy's group is not the script's.
// Returns 1 when given, or when the script has none; 0 when it could not be
// read or given.
static int copy_acl(int script, int copy, int same_group) {
    ssize_t length = fgetxattr(script, access_acl, value, sizeof value);
    if (length < 0)
        return errno == ENODATA || keeps_no_attributes(errno);
    if (!same_group)
        shut_owning_group(value, (size_t)length);
    return fsetxattr(copy, access_acl, value, (size_t)length, 0) == 0;
}

// Whether the copy has an access ACL of its own (the script's).
static int has_acl(int copy) {
    return fgetxattr(copy, access_acl, nullptr, 0) >= 0;
}

// Every other extended attribute the copy may take, but the file
// capabilities, which a write would clear (see platform_finish_permissions).
// A listing that fails (more names than the system lists at once) or an
// attribute refused skips only those.
static void copy_other_attributes(int script, int copy) {
    static char names[XATTR_LIST_MAX];
    ssize_t listed = flistxattr(script, names, sizeof names);
    for (ssize_t at = 0; at < listed; at += (ssize_t)strlen(names + at) + 1) {
        const char *name = names + at;
        if (strcmp(name, access_acl) == 0 || strcmp(name, capability) == 0)
            continue;
        ssize_t length = fgetxattr(script, name, value, sizeof value);
        if (length >= 0)
            fsetxattr(copy, name, value, (size_t)length, 0);
    }
}

static void copy_capabilities(int script, int copy) {
    ssize_t length = fgetxattr(script, capability, value, sizeof value);
    if (length >= 0)
        fsetxattr(copy, capability, value, (size_t)length, 0);
}
#else
static int drop_inherited_acl(int) {
    return 1;
}
static int copy_acl(int, int, int) {
    return 1;
}
static int has_acl(int) {
    return 0;
}
static void copy_other_attributes(int, int) {}
static void copy_capabilities(int, int) {}
#endif

// The ACL comes after the owner, which a change of owner would not touch,
// and before the bytes; the mode, which would narrow its mask, agrees with
// it, as the script's does.
int platform_copy_permissions(intptr_t handle, const ScriptFile *like) {
    int copy = (int)handle, script = (int)like->lock;
    if (!drop_inherited_acl(copy))
        return 0;
    int same_group = give_owner(copy, like);
    if (!copy_acl(script, copy, same_group))
        return 0;
    copy_other_attributes(script, copy);
    return 1;
}

// A write by a runner who is not root clears the set-id bits, and any write
// clears the file capabilities: both are given after the last one. A set-id
// bit names an owner or a group: it is not given to another. A group that
// the copy could not be given gets no permission bits; with an ACL those
// bits are its mask, which stays, as the owning group's own entry was shut.
void platform_finish_permissions(intptr_t handle, const ScriptFile *like) {
    int copy = (int)handle;
    mode_t mode = (mode_t)like->attributes;
    struct stat now;
    if (fstat(copy, &now) != 0)
        return;
    if (now.st_gid != (gid_t)like->group)
        mode &= has_acl(copy) ? ~(mode_t)S_ISGID : ~(mode_t)(S_ISGID | S_IRWXG);
    if (now.st_uid != (uid_t)like->owner)
        mode &= ~(mode_t)S_ISUID;
    fchmod(copy, mode); // refused where the file system keeps no modes
    copy_capabilities((int)like->lock, copy);
}
