#include "text/output.h"

#include <cstring>

void output_start(Output *out, intptr_t handle, int dry) {
    out->handle = handle;
    out->reference = PLATFORM_NO_HANDLE;
    out->reference_size = 0;
    out->position = 0;
    out->failed = !dry && handle == PLATFORM_NO_HANDLE;
    out->source_lost = 0;
    out->dry = dry;
    out->used = 0;
    out->listed = 0;
    out->pieces = 0;
}

void output_start_compare(Output *out, intptr_t reference, uint64_t size) {
    output_start(out, PLATFORM_NO_HANDLE, 0);
    out->failed = 0;
    out->reference = reference;
    out->reference_size = size;
}

void output_go_live(Output *out) {
    out->dry = 0;
    out->used = 0;
    out->listed = 0;
    out->pieces = 0;
}

// Bytes right after the last piece's extend it.
static void add_piece(Output *out, const char *bytes, size_t length) {
    if (out->pieces > 0) {
        WritePiece *last = &out->piece[out->pieces - 1];
        if (last->bytes + last->length == bytes) {
            last->length += length;
            return;
        }
    }
    out->piece[out->pieces++] = WritePiece{bytes, length};
}

// The buffer's bytes not yet among the pieces become one.
static void list_buffer(Output *out) {
    if (out->used > out->listed)
        add_piece(out, out->buffer + out->listed, out->used - out->listed);
    out->listed = out->used;
}

// Keeps what a write came to: a failure, and whether the bytes' source was
// lost rather than the file full.
static void note(Output *out, int outcome) {
    if (outcome == WRITE_DONE)
        return;
    out->failed = 1;
    out->source_lost = outcome == WRITE_SOURCE_LOST;
}

// Compares `length` bytes with the reference file from the output's
// position on; bytes past its end are not compared. Returns WRITE_DONE, or
// WRITE_FAILED where a byte differs or the file cannot be read.
static int compare(Output *out, const char *bytes, size_t length) {
    static char chunk[64 * 1024];
    while (length > 0 && out->position < out->reference_size) {
        uint64_t left = out->reference_size - out->position;
        size_t n = length < sizeof chunk ? length : sizeof chunk;
        n = left < n ? (size_t)left : n;
        if (platform_read_at(out->reference, out->position, chunk, n) != (int64_t)n ||
            memcmp(chunk, bytes, n) != 0)
            return WRITE_FAILED;
        out->position += n;
        bytes += n;
        length -= n;
    }
    out->position += length;
    return WRITE_DONE;
}

// Where the bytes go: the file, or the comparison.
static int emit(Output *out, const char *bytes, size_t length) {
    if (out->reference != PLATFORM_NO_HANDLE)
        return compare(out, bytes, length);
    return platform_write(out->handle, bytes, length);
}

static int emit_pieces(Output *out) {
    if (out->reference == PLATFORM_NO_HANDLE)
        return platform_write_pieces(out->handle, out->piece, out->pieces);
    int outcome = WRITE_DONE;
    for (int i = 0; outcome == WRITE_DONE && i < out->pieces; i++)
        outcome = compare(out, out->piece[i].bytes, out->piece[i].length);
    return outcome;
}

void output_flush(Output *out) {
    list_buffer(out);
    if (out->pieces > 0 && !out->failed && !out->dry)
        note(out, emit_pieces(out));
    out->used = 0;
    out->listed = 0;
    out->pieces = 0;
}

void output_write_through(Output *out, const char *bytes, size_t length) {
    if (out->failed)
        return;
    if (out->dry) {
        out->used = 0; // nothing is kept: the buffer only takes the pieces
        return;
    }
    if (length >= OUTPUT_LONG_RUN) {
        output_flush(out);
        if (!out->failed)
            note(out, emit(out, bytes, length));
        return;
    }
    if (length > OUTPUT_BUFFER_SIZE - out->used)
        output_flush(out);
    memcpy(out->buffer + out->used, bytes, length);
    out->used += length;
}

// A short run is copied: a piece of its own would cost the system more.
void output_write_lasting(Output *out, const char *bytes, size_t length) {
    if (!PLATFORM_GATHERS_WRITES || out->dry || length < OUTPUT_LONG_RUN) {
        output_write(out, bytes, length);
        return;
    }
    if (out->failed)
        return;
    // Room for the buffer's piece, this one, and the buffer's piece that a
    // flush adds when it comes.
    if (out->pieces + 3 > OUTPUT_PIECES)
        output_flush(out);
    list_buffer(out);
    add_piece(out, bytes, length);
}

char *output_reserve_slow(Output *out, size_t length) {
    if (length > OUTPUT_BUFFER_SIZE)
        return nullptr;
    output_flush(out);
    return out->buffer;
}

int output_matches(Output *out) {
    output_flush(out);
    return !out->failed && out->position >= out->reference_size;
}

int output_close(Output *out) {
    if (out->handle == PLATFORM_NO_HANDLE)
        return !out->failed;
    output_flush(out);
    if (!platform_close_copy(out->handle))
        out->failed = 1;
    out->handle = PLATFORM_NO_HANDLE;
    return !out->failed;
}
