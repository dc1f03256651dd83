// What the Windows sources share besides the spelling of names: opening a
// name inside a folder held open, the walk along a named path
// (windows_walk.cpp), owners, and a file's identity and times. Used by the
// Windows sources only.
#pragma once

#include "platform/platform.h"
#include "platform/windows_path.h"

#include <windows.h>

#include <winternl.h>

// What a rewritten script keeps of the old one's attributes.
const DWORD kept_attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

const ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The few statuses told apart (ntstatus.h cannot be included beside
// windows.h).
const NTSTATUS status_access_denied = (NTSTATUS)0xC0000022L;
const NTSTATUS status_name_not_found = (NTSTATUS)0xC0000034L;
const NTSTATUS status_name_collision = (NTSTATUS)0xC0000035L;

// The size of a file.
inline uint64_t size_of(const BY_HANDLE_FILE_INFORMATION &info) {
    return (uint64_t)info.nFileSizeHigh << 32 | info.nFileSizeLow;
}

// The size, the last write time and the change time of the open `file`,
// the times as the system keeps them (100 ns since 1601). Returns 0 when the
// system could not tell.
int file_times(HANDLE file, uint64_t *size, uint64_t *written, uint64_t *changed);

// The open file's identity (volume and 128-bit id) and number of names.
// Returns 0 when the system could not tell.
int identify_handle(HANDLE file, FileIdentity *out, DWORD *links);

// Opens `name`, `length` UTF-16 units, in the folder open at `at`, as it
// stands (a '.' or ' ' at its end included), or where `at` is null the full
// NT path `name` ("\??\C:\..."). With no name at all, `at` itself is opened
// again, with this access and sharing. Every open asks that a named pipe's
// server may only identify the runner, never act as it. `options` are
// NtCreateFile's (FILE_OPEN_REPARSE_POINT opens a link itself); `descriptor`
// is the security a created file gets, or null. Returns the handle, or
// INVALID_HANDLE_VALUE with the system's status in *status.
HANDLE open_in(HANDLE at, const wchar_t *name, size_t length, ACCESS_MASK access,
               ULONG share, ULONG disposition, ULONG options, void *descriptor,
               NTSTATUS *status);

// The same, where `at` is the script's folder and the name that of `path`
// (the script's own, or the script's with a suffix) in it.
HANDLE open_beside(const ScriptFile *script, const char *path, ACCESS_MASK access,
                   ULONG share, ULONG disposition, ULONG options, void *descriptor,
                   NTSTATUS *status);

// The UTF-16 form of the UTF-8 `name` in `out` (room for WIDE_PATH_MAX
// units). Returns its length, or 0 for a name that is empty, not UTF-8 or too
// long.
size_t utf16_name(const char *name, wchar_t *out);

// Stores the owner of the open `file` (opened with READ_CONTROL) in `owner`,
// room for SECURITY_MAX_SID_SIZE bytes. Returns 0 when the system could not
// tell.
int owner_of(HANDLE file, void *owner);

// 1 when `sid` is the user this process runs as.
int is_runner(const void *sid);

// Who may make a link that a run follows: 1 when a link owned by
// `link_owner` may lead to the file open at `target` (opened with
// READ_CONTROL): where the link's owner is the runner, the system or the
// administrators (root's counterparts), or the target's own owner. So a link
// that one user makes into what only another may reach leads the run
// nowhere.
int may_follow(const void *link_owner, HANDLE target);

// The same rule between two owners, `target_owner` null where the target's
// owner could not be read.
int link_may_lead(const void *link_owner, const void *target_owner);

// The full NT path ("\??\C:\...\", ending in a separator) of the folder that
// the first `length` bytes of `path` name, the working folder for none, in
// `out`, spelled as wide_path spells it. Returns its length, or 0.
size_t folder_path(const char *path, size_t length, WidePath *out);

// Opens the folder at the NT path `folder` (`length` units, as folder_path
// makes it) a part at a time from its root, following a symbolic link or a
// junction on the way only where may_follow lets it. Returns a handle that
// takes no part in sharing (for reading attributes and ownership only), or
// INVALID_HANDLE_VALUE, with *refused set where a link may not be followed.
HANDLE walk_to_folder(const wchar_t *folder, size_t length, int *refused);

// Opens `name` in `at`, the folder open at the NT path `folder` (`length`
// units, ending in a separator), with `access`, `share` and `options`,
// following a link at the name only where may_follow lets it. Returns the
// handle, or INVALID_HANDLE_VALUE with *refused set where a link may not be
// followed.
HANDLE open_by_rule(HANDLE at, const wchar_t *folder, size_t length, const wchar_t *name,
                    size_t name_length, ACCESS_MASK access, ULONG share, ULONG options,
                    int *refused);

// The security a new file beside `like` is created with: the script's whole
// DACL, its inherited entries included, set on the new file itself and
// protected from the folder's inheritance, so that it never grants more than
// the script. Stores the descriptor to create with in *use (null on a drive
// that keeps no DACL, or for a script that has none). Returns 0 when the
// script's DACL could not be read on a drive that keeps one.
int security_like(const ScriptFile *like, SECURITY_DESCRIPTOR *descriptor, void **use);

// Makes `descriptor` hold `dacl` with every entry as the file's own (no
// longer marked inherited), protected from inheritance. The list is copied
// into one buffer of this module, which the descriptor then points to until
// the next call. Returns 0 when it could not be made.
int protected_dacl(const ACL *dacl, SECURITY_DESCRIPTOR *descriptor);
