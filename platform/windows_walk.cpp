// Windows side of the platform layer: opening a name inside a folder held
// open, and the walk along a named path. A path is taken one part at a time,
// relative to the folder reached so far, each part opened as it stands (not
// following a symbolic link or a junction there), and a link on the way is
// followed only where its maker could have gone: where the link's owner is
// the runner, the system or the administrators, or the owner of what it leads
// to. A link's target is walked by the same rule, so that no link on the way
// to it goes unchecked. Each owner is compared on what was opened, with no
// moment between the check and the use.
#include "platform/windows_files.h"

#include <cstring>
#include <cwchar>
#include <windows.h>

#include <aclapi.h>
#include <winioctl.h>

// How many links one walk follows at most.
enum { MOST_LINKS = 40 };

// A file as its volume and 128-bit id: the 64-bit index is not unique on
// every file system (ReFS), and some file servers give a closed file's index
// to another. Compared only while both files are held open.
int identify_handle(HANDLE file, FileIdentity *out, DWORD *links) {
    BY_HANDLE_FILE_INFORMATION basic;
    if (!GetFileInformationByHandle(file, &basic))
        return 0;
    if (links)
        *links = basic.nNumberOfLinks;
    FILE_ID_INFO full;
    if (GetFileInformationByHandleEx(file, FileIdInfo, &full, sizeof full)) {
        out->part[0] = full.VolumeSerialNumber;
        memcpy(&out->part[1], full.FileId.Identifier, 2 * sizeof(uint64_t));
        return 1;
    }
    // A system that knows no 128-bit ids (before Windows 8) has the index.
    out->part[0] = basic.dwVolumeSerialNumber;
    out->part[1] = ((uint64_t)basic.nFileIndexHigh << 32) | basic.nFileIndexLow;
    out->part[2] = 0;
    return 1;
}

// A named pipe's server may identify the runner, never act as it: a name
// redirected to a pipe lends no elevated runner's rights to its server.
static SECURITY_QUALITY_OF_SERVICE identify_only = {
    sizeof identify_only, SecurityIdentification, SECURITY_STATIC_TRACKING, FALSE};

HANDLE open_in(HANDLE at, const wchar_t *name, size_t length, ACCESS_MASK access,
               ULONG share, ULONG disposition, ULONG options, void *descriptor,
               NTSTATUS *status) {
    if (length * sizeof(wchar_t) > 0xFFFE) {
        *status = status_name_not_found;
        return INVALID_HANDLE_VALUE;
    }
    UNICODE_STRING text;
    text.Buffer = (PWSTR)name;
    text.Length = text.MaximumLength = (USHORT)(length * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, at, descriptor);
    attributes.SecurityQualityOfService = &identify_only;
    IO_STATUS_BLOCK io;
    HANDLE file = nullptr;
    *status = NtCreateFile(&file, access | SYNCHRONIZE, &attributes, &io, nullptr,
                           FILE_ATTRIBUTE_NORMAL, share, disposition,
                           options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    return *status >= 0 ? file : INVALID_HANDLE_VALUE;
}

size_t utf16_name(const char *name, wchar_t *out) {
    int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, out, WIDE_PATH_MAX);
    return length > 1 ? (size_t)length - 1 : 0;
}

HANDLE open_beside(const ScriptFile *script, const char *path, ACCESS_MASK access,
                   ULONG share, ULONG disposition, ULONG options, void *descriptor,
                   NTSTATUS *status) {
    static wchar_t name[WIDE_PATH_MAX];
    size_t length = utf16_name(path + script->name_at, name);
    if (length == 0) {
        *status = status_name_not_found;
        return INVALID_HANDLE_VALUE;
    }
    return open_in((HANDLE)script->folder, name, length, access, share, disposition,
                   options, descriptor, status);
}

// Reading the owner asks for READ_CONTROL, which a folder may refuse where
// it lets itself be passed through: it is asked for first, then gone
// without (an owner that is needed then cannot be told, which refuses).
static HANDLE open_part(HANDLE at, const wchar_t *name, size_t length, ACCESS_MASK access,
                        ULONG share, ULONG options) {
    NTSTATUS status;
    HANDLE file = open_in(at, name, length, access | READ_CONTROL | FILE_READ_ATTRIBUTES,
                          share, FILE_OPEN, options, nullptr, &status);
    if (file == INVALID_HANDLE_VALUE && status == status_access_denied)
        file = open_in(at, name, length, access | FILE_READ_ATTRIBUTES, share, FILE_OPEN,
                       options, nullptr, &status);
    return file;
}

int owner_of(HANDLE file, void *owner) {
    PSID sid = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sid, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return 0;
    int copied = sid && IsValidSid(sid) && CopySid(SECURITY_MAX_SID_SIZE, owner, sid);
    LocalFree(descriptor);
    return copied;
}

int is_runner(const void *sid) {
    static union {
        TOKEN_USER user;
        unsigned char room[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } runner;
    static int known = -1;
    HANDLE token;
    if (known < 0 && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        known = GetTokenInformation(token, TokenUser, &runner, sizeof runner, &size) != 0;
        CloseHandle(token);
    }
    return known && EqualSid((PSID)sid, runner.user.User.Sid);
}

int link_may_lead(const void *link_owner, const void *target_owner) {
    PSID owner = (PSID)link_owner;
    return is_runner(owner) || IsWellKnownSid(owner, WinLocalSystemSid) ||
           IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
           (target_owner && EqualSid(owner, (PSID)target_owner));
}

int may_follow(const void *link_owner, HANDLE target) {
    unsigned char target_owner[SECURITY_MAX_SID_SIZE];
    return link_may_lead(link_owner,
                         owner_of(target, target_owner) ? target_owner : nullptr);
}

// How many units of the NT path `path` belong to its root, which is opened
// as it stands: "\??\C:\", "\??\UNC\server\share\" or "\??\Volume{...}\";
// 0 for a path of another form.
static size_t root_length(const wchar_t *path, size_t length) {
    if (length < 4 || wcsncmp(path, L"\\??\\", 4) != 0)
        return 0;
    size_t at = 4;
    int parts = length - at >= 4 && _wcsnicmp(path + at, L"UNC\\", 4) == 0 ? 3 : 1;
    for (int part = 0; part < parts; part++) {
        size_t end = at;
        while (end < length && path[end] != L'\\')
            end++;
        if (end == at || end == length)
            return 0;
        at = end + 1;
    }
    return at;
}

// How the end of a walk is opened: a folder on the way is opened as a place.
struct Want {
    ACCESS_MASK access;
    ULONG share;
    ULONG options;
};

static const Want place = {0, share_all, FILE_DIRECTORY_FILE};

struct Walk {
    int links;
    int refused;
};

static HANDLE walk_folder(const wchar_t *path, size_t length, Walk *walk);
static HANDLE open_last(HANDLE folder, const wchar_t *path, size_t start, size_t end,
                        const Want *want, Walk *walk);

// One target a level: a link's target is walked while the walk that met it
// waits.
static wchar_t targets[MOST_LINKS + 1][WIDE_PATH_MAX];

// Appends `length` units of `text` to the NT path `out` of *at units,
// dropping "." parts and going up for ".." parts (never past the root of
// `root` units), as the system reads a link's target. Returns 0 when it does
// not fit.
static int append_parts(wchar_t *out, size_t *at, size_t root, const wchar_t *text,
                        size_t length) {
    for (size_t i = 0; i < length;) {
        size_t end = i;
        while (end < length && text[end] != L'\\')
            end++;
        size_t part = end - i;
        if (part == 2 && text[i] == L'.' && text[i + 1] == L'.') {
            while (*at > root && out[*at - 1] != L'\\')
                (*at)--;
            if (*at > root)
                (*at)--; // the separator before the part
        } else if (part > 0 && !(part == 1 && text[i] == L'.')) {
            if (*at + part + 1 >= WIDE_PATH_MAX)
                return 0;
            if (*at > root && out[*at - 1] != L'\\')
                out[(*at)++] = L'\\';
            wmemcpy(out + *at, text + i, part);
            *at += part;
        }
        i = end + 1;
    }
    out[*at] = L'\0';
    return 1;
}

// A link's own data, as the system keeps it for symbolic links and
// junctions (MinGW declares it for drivers only).
struct LinkData {
    DWORD tag;
    WORD data_length;
    WORD reserved;
    WORD name_offset;
    WORD name_length;
    WORD print_offset;
    WORD print_length;
    union {
        struct {
            ULONG flags; // 1: relative to the link's folder
            WCHAR names[1];
        } symbolic;
        struct {
            WCHAR names[1];
        } junction;
    };
};

static int is_followed_kind(DWORD tag) {
    return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

// Reads where the link open at `link` leads into `out`, a full NT path with
// no "." or ".." parts: an absolute target as it stands, a relative one from
// the link's folder, the first `start` units of `path`. Returns its length,
// or 0.
static size_t read_target(HANDLE link, const wchar_t *path, size_t start, wchar_t *out) {
    static union {
        LinkData link;
        unsigned char bytes[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
    } data;
    DWORD got = 0;
    if (!DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, &data, sizeof data,
                         &got, nullptr) ||
        !is_followed_kind(data.link.tag))
        return 0;
    const unsigned char *names = data.link.tag == IO_REPARSE_TAG_SYMLINK
                                     ? (const unsigned char *)data.link.symbolic.names
                                     : (const unsigned char *)data.link.junction.names;
    size_t offset = (size_t)(names - data.bytes) + data.link.name_offset;
    if (offset + data.link.name_length > got || data.link.name_length == 0 ||
        offset % sizeof(wchar_t) != 0)
        return 0;
    const wchar_t *name = (const wchar_t *)(data.bytes + offset);
    size_t length = data.link.name_length / sizeof(wchar_t);
    int relative =
        data.link.tag == IO_REPARSE_TAG_SYMLINK && (data.link.symbolic.flags & 1);
    size_t at = 0, root = 0;
    if (relative) {
        // From the link's folder, or from its root for "\name".
        root = root_length(path, start);
        at = name[0] == L'\\' ? root : start;
        if (root == 0)
            return 0;
        wmemcpy(out, path, at);
        if (at > root)
            at--; // the folder's closing separator
    } else {
        root = root_length(name, length);
        if (root == 0)
            return 0;
        wmemcpy(out, name, root);
        at = root;
        name += root;
        length -= root;
    }
    return append_parts(out, &at, root, name, length) ? at : 0;
}

// Follows the link open at `link`, the last part [start, end) of `path` in
// `folder`, by the rule, to what it leads to, opened as `want` asks. Returns
// the handle, or INVALID_HANDLE_VALUE.
static HANDLE follow(HANDLE link, HANDLE folder, const wchar_t *path, size_t start,
                     size_t end, const Want *want, Walk *walk) {
    unsigned char owner[SECURITY_MAX_SID_SIZE];
    if (walk->links >= MOST_LINKS)
        return INVALID_HANDLE_VALUE;
    if (!owner_of(link, owner)) {
        walk->refused = 1; // who made it cannot be told
        return INVALID_HANDLE_VALUE;
    }
    wchar_t *target = targets[walk->links + 1];
    walk->links++;
    HANDLE reached = INVALID_HANDLE_VALUE;
    FILE_ATTRIBUTE_TAG_INFO tag;
    size_t length = read_target(link, path, start, target);
    if (length > 0) {
        // The target's folder part, then its last part (none: a root).
        size_t root = root_length(target, length), last = length;
        while (last > root && target[last - 1] != L'\\')
            last--;
        HANDLE in = walk_folder(target, last, walk);
        if (in != INVALID_HANDLE_VALUE) {
            reached = last < length ? open_last(in, target, last, length, want, walk)
                                    : open_part(in, L"", 0, want->access, want->share,
                                                want->options);
            CloseHandle(in);
        }
    } else if (GetFileInformationByHandleEx(link, FileAttributeTagInfo, &tag,
                                            sizeof tag) &&
               !is_followed_kind(tag.ReparseTag)) {
        // A link of a kind this walk cannot read: the system follows it, and
        // the rule is kept between the link and where it led.
        reached = open_part(folder, path + start, end - start, want->access, want->share,
                            want->options);
    }
    if (reached != INVALID_HANDLE_VALUE && !may_follow(owner, reached)) {
        CloseHandle(reached);
        reached = INVALID_HANDLE_VALUE;
        walk->refused = 1;
    }
    return reached;
}

// Opens the part [start, end) of `path` in `folder` as `want` asks, not
// following a link there unless by the rule. A reparse point that leads
// nowhere else (a file kept by a filter: deduplicated, or held in a cloud) is
// opened through its filter, where the name still leads to the same file.
static HANDLE open_last(HANDLE folder, const wchar_t *path, size_t start, size_t end,
                        const Want *want, Walk *walk) {
    const wchar_t *name = path + start;
    HANDLE file = open_part(folder, name, end - start, want->access, want->share,
                            want->options | FILE_OPEN_REPARSE_POINT);
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (file == INVALID_HANDLE_VALUE)
        return file;
    if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    if (!(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return file;
    HANDLE reached = INVALID_HANDLE_VALUE;
    if (IsReparseTagNameSurrogate(tag.ReparseTag)) {
        reached = follow(file, folder, path, start, end, want, walk);
    } else {
        reached = open_part(folder, name, end - start, want->access, want->share,
                            want->options);
        FileIdentity first, second;
        if (reached != INVALID_HANDLE_VALUE &&
            !(identify_handle(file, &first, nullptr) &&
              identify_handle(reached, &second, nullptr) &&
              same_identity(&first, &second))) {
            CloseHandle(reached);
            reached = INVALID_HANDLE_VALUE;
        }
    }
    CloseHandle(file);
    return reached;
}

// Opens the folder of the first `length` units of the NT path `path` from
// its root, a part at a time. Returns a place of its own, or
// INVALID_HANDLE_VALUE.
static HANDLE walk_folder(const wchar_t *path, size_t length, Walk *walk) {
    size_t root = root_length(path, length);
    if (root == 0)
        return INVALID_HANDLE_VALUE;
    HANDLE here =
        open_part(nullptr, path, root, place.access, place.share, place.options);
    for (size_t i = root; here != INVALID_HANDLE_VALUE && i < length;) {
        size_t end = i;
        while (end < length && path[end] != L'\\')
            end++;
        if (end > i) {
            HANDLE next = open_last(here, path, i, end, &place, walk);
            CloseHandle(here);
            here = next;
        }
        i = end + 1;
    }
    return here;
}

size_t folder_path(const char *path, size_t length, WidePath *out) {
    static char folder[PLATFORM_PATH_MAX + 2];
    if (length + 2 > sizeof folder)
        return 0;
    memcpy(folder, path, length);
    folder[length] = '\0';
    if (length == 0 || folder[length - 1] == ':')
        strcat(folder, "."); // "C:" alone is the drive's working folder
    if (!full_path(folder, out))
        return 0;
    // "\\?\" and "\\.\" are the system's "\??\".
    out->text[1] = L'?';
    out->text[2] = L'?';
    size_t full = wcslen(out->text);
    if (full == 0 || full + 1 >= WIDE_PATH_MAX)
        return 0;
    if (out->text[full - 1] != L'\\') {
        out->text[full++] = L'\\';
        out->text[full] = L'\0';
    }
    return full;
}

HANDLE walk_to_folder(const wchar_t *folder, size_t length, int *refused) {
    Walk walk = {0, 0};
    HANDLE here = walk_folder(folder, length, &walk);
    *refused = walk.refused;
    return here;
}

HANDLE open_by_rule(HANDLE at, const wchar_t *folder, size_t length, const wchar_t *name,
                    size_t name_length, ACCESS_MASK access, ULONG share, ULONG options,
                    int *refused) {
    static wchar_t path[WIDE_PATH_MAX];
    Walk walk = {0, 0};
    *refused = 0;
    if (length + name_length >= WIDE_PATH_MAX)
        return INVALID_HANDLE_VALUE;
    wmemcpy(path, folder, length);
    wmemcpy(path + length, name, name_length);
    Want want = {access, share, options};
    HANDLE file = open_last(at, path, length, length + name_length, &want, &walk);
    *refused = walk.refused;
    return file;
}
