// The copy being written: a fixed buffer in front of the file, so that the
// many small pieces of rewritten lines cost no call each. Long runs of
// unchanged script bytes are not copied into it: where the system gathers
// writes they are listed beside it and leave in the same call, straight from
// the script; elsewhere they go out in a call of their own.
#pragma once

#include "platform/output_io.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Large enough that the bytes leave in few writes, small enough to stay in
// the processor's second-level cache between them.
enum { OUTPUT_BUFFER_SIZE = 256 * 1024 };

// How many pieces one gathered write takes at most.
enum { OUTPUT_PIECES = 256 };

struct Output {
    intptr_t handle;
    intptr_t reference;      // the file compared with (see output_start_compare)
    uint64_t reference_size; // its length
    uint64_t position;       // how many bytes were compared
    int failed;              // a write failed, or a compared byte differed; later
                             // writes are skipped
    int source_lost;         // it failed as the script it read from was cut short
    int dry;                 // nothing reaches the file (see output_start)
    size_t used;             // bytes in the buffer
    size_t listed;           // of them, those already among the pieces
    int pieces;              // pieces waiting to be written, in order
    WritePiece piece[OUTPUT_PIECES];
    char buffer[OUTPUT_BUFFER_SIZE];
};

// Starts `out` on the file `handle`, open for writing (PLATFORM_NO_HANDLE: a
// file that could not be opened; every write then fails). A `dry` output,
// which needs no file, drops what is written, and a scan that writes to it
// stops at the first change: a script that no rule touches is thus only
// read. output_go_live starts a dry output over from its first byte.
void output_start(Output *out, intptr_t handle, int dry);
void output_go_live(Output *out);

// Starts `out` as an output that writes nothing but compares what is written
// with the file open for reading at `reference`, `size` bytes long, from its
// first byte: output_matches then tells whether that file holds the first
// bytes written, all of them or a part, and nothing else.
void output_start_compare(Output *out, intptr_t reference, uint64_t size);

// Writes out what is buffered; 1 when every byte of the reference file was
// compared and equal, else 0.
int output_matches(Output *out);

// 1 when the scan writing to `out` may stop: a dry output has seen a change
// (`changed`), or a write failed, or a compared byte differed.
inline int output_done(const Output *out, int changed) {
    return (changed & out->dry) | out->failed;
}

// Appends bytes that do not fit the buffer as it is, or a long run.
void output_write_through(Output *out, const char *bytes, size_t length);

// Appends bytes that stay valid, unchanged, until the output is flushed or
// closed (the script's own): where the system gathers writes, a long run is
// not copied. A failure is kept in `failed`.
void output_write_lasting(Output *out, const char *bytes, size_t length);

// Writes out everything appended so far. A failure is kept in `failed`.
void output_flush(Output *out);

// Runs at least this long skip the buffer: copying them into it would cost
// more than writing them from where they are. (Measured: listing shorter
// runs as pieces of a gathered write costs the system more than the copy.)
enum { OUTPUT_LONG_RUN = 16 * 1024 };

// Appends bytes. A failure is kept in `failed` and reported by output_close.
inline void output_write(Output *out, const char *bytes, size_t length) {
    if (length < OUTPUT_LONG_RUN && length <= OUTPUT_BUFFER_SIZE - out->used) {
        memcpy(out->buffer + out->used, bytes, length);
        out->used += length;
    } else {
        output_write_through(out, bytes, length);
    }
}

// Writes out what is buffered and closes the file. Returns 1 when every
// byte reached it, else 0. Safe to call twice.
int output_close(Output *out);

// Makes room for `length` bytes written straight into the buffer, flushing
// it first if need be. Returns where to write them, or null when the buffer
// could never hold that many. Hand the end of what was written to
// output_commit before any other call on the output.
char *output_reserve_slow(Output *out, size_t length);

inline char *output_reserve(Output *out, size_t length) {
    if (length <= OUTPUT_BUFFER_SIZE - out->used)
        return out->buffer + out->used;
    return output_reserve_slow(out, length);
}

inline void output_commit(Output *out, const char *end) {
    out->used = (size_t)(end - out->buffer);
}

inline void output_byte(Output *out, char byte) {
    output_write(out, &byte, 1);
}
