// What the Windows sources share besides the spelling of names. Used by the
// Windows sources only.
#pragma once

#include "platform/platform.h"

#include <windows.h>

// What a rewritten script keeps of the old one's attributes.
const DWORD kept_attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// The size of a file.
inline uint64_t size_of(const BY_HANDLE_FILE_INFORMATION &info) {
    return (uint64_t)info.nFileSizeHigh << 32 | info.nFileSizeLow;
}

// The size, the last write time and the change time of the open `file`,
// the times as the system keeps them (100 ns since 1601). Returns 0 when the
// system could not tell.
int file_times(HANDLE file, uint64_t *size, uint64_t *written, uint64_t *changed);

// Creates the new file `name` for writing, with nothing shared, and with the
// DACL of the open script `like` where that is set on the script itself (not
// only inherited from its folder, as the new file's would be): no handle is
// ever opened on it under a wider DACL. Returns the handle, or
// INVALID_HANDLE_VALUE with the system's error in GetLastError.
HANDLE create_like(const wchar_t *name, const ScriptFile *like);
