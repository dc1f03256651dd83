// What the Windows sources share besides the spelling of names. Used by the
// Windows sources only.
#pragma once

#include "platform/platform.h"

#include <windows.h>

// What a rewritten script keeps of the old one's attributes.
const DWORD kept_attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// The size and the last write time of a file, as ScriptFile keeps them.
inline uint64_t size_of(const BY_HANDLE_FILE_INFORMATION &info) {
    return (uint64_t)info.nFileSizeHigh << 32 | info.nFileSizeLow;
}

inline uint64_t last_written(const BY_HANDLE_FILE_INFORMATION &info) {
    return (uint64_t)info.ftLastWriteTime.dwHighDateTime << 32 |
           info.ftLastWriteTime.dwLowDateTime;
}

// Creates the new file `name` for writing, with nothing shared, and with the
// DACL of the open script `like` where that is set on the script itself (not
// only inherited from its folder, as the new file's would be): no handle is
// ever opened on it under a wider DACL. Returns the handle, or
// INVALID_HANDLE_VALUE with the system's error in GetLastError.
HANDLE create_like(const wchar_t *name, const ScriptFile *like);
