// What the copy's writer (text/output.h) asks of the system: writing a file,
// and reading one back to compare. It is the part of the platform layer that
// the writer sees, and with it the rules that write through it; the rest is
// in platform.h, which includes this.
#pragma once

#include <cstddef>
#include <cstdint>

// The handle of no file.
#define PLATFORM_NO_HANDLE ((intptr_t)-1)

enum WriteOutcome {
    WRITE_FAILED = 0,      // the file could not take the bytes (a full disk)
    WRITE_DONE = 1,        // every byte written
    WRITE_SOURCE_LOST = 2, // the bytes could not be read: the script they come
                           // from was cut short by another program
};

// Writes all `length` bytes. Returns one of WriteOutcome.
int platform_write(intptr_t handle, const char *bytes, size_t length);

// One piece of a gathered write.
struct WritePiece {
    const char *bytes;
    size_t length;
};

// Writes the `count` pieces, all their bytes, in order. Returns one of
// WriteOutcome.
int platform_write_pieces(intptr_t handle, const WritePiece *pieces, int count);

// 1 where platform_write_pieces gathers many pieces in one call (POSIX
// writev); 0 where each piece costs a call of its own (Windows), so that
// small pieces are better copied together first.
#ifdef _WIN32
enum { PLATFORM_GATHERS_WRITES = 0 };
#else
enum { PLATFORM_GATHERS_WRITES = 1 };
#endif

// Reads up to `length` bytes at `offset` of the file open for reading at
// `handle`. Returns how many were read (0 at the file's end), or -1 on a
// failure.
int64_t platform_read_at(intptr_t handle, uint64_t offset, char *bytes, size_t length);

// Closes a file written or read through these calls. Returns 1, or 0 when the system
// reports a failure (a delayed write error). Nothing is held afterwards
// either way.
int platform_close_copy(intptr_t handle);
