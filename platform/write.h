// What writing a file asks of the system: the part of the platform layer that
// the copy's writer (text/output.h) sees, and with it the rules that write
// through it. The rest is in platform.h, which includes this.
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

// Closes a file written through these calls. Returns 1, or 0 when the system
// reports a failure (a delayed write error). Nothing is held afterwards
// either way.
int platform_close_copy(intptr_t handle);
