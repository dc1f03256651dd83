/*
 * Gathers the rewritten script in a buffer and writes it to the copy's handle, keeping the first
 * failed write, sync or close in `failed` so later writes are skipped and output_close returns 0.
 * An output may start dry, taking bytes and dropping them, and output_go_live then makes it write;
 * output_open does both.
 */
#include "script/output.h"

#include <cstring>

static int start(Output *out, intptr_t handle, const ScriptFile *source, int dry) {
    out->handle = handle;
    out->source = source;
    out->failed = 0;
    out->dry = dry;
    out->used = 0;
    // The fields are set even when the handle was not made, so output_close still answers for a
    // failed open.
    return handle != PLATFORM_NO_HANDLE;
}

int output_open_dry(Output *out, const char *name, const ScriptFile *source) {
    return start(out, platform_create_copy(name, source), source, 1);
}

int output_open_existing(Output *out, const char *name) {
    return start(out, platform_open_existing(name), nullptr, 0);
}

void output_go_live(Output *out) {
    // Only an output with a source copies the script's permissions; output_open_existing leaves
    // the file's own.
    if (out->source && out->handle != PLATFORM_NO_HANDLE &&
        !platform_copy_permissions(out->handle, out->source))
        out->failed = 1;
    out->dry = 0;
    out->used = 0;
}

int output_open(Output *out, const char *name, const ScriptFile *source) {
    int opened = output_open_dry(out, name, source);
    output_go_live(out);
    return opened;
}

static void flush(Output *out) {
    if (out->used > 0 && !out->failed && !out->dry)
        out->failed = !platform_write(out->handle, out->buffer, out->used);
    out->used = 0;
}

void output_write_through(Output *out, const char *bytes, size_t length) {
    if (out->failed)
        return;
    if (out->dry) {
        out->used = 0; // nothing is kept: the buffer only takes the pieces
        return;
    }
    if (length >= OUTPUT_LONG_RUN) {
        // Flushing first keeps the buffered bytes ahead of the long piece in the file.
        flush(out);
        if (!out->failed)
            out->failed = !platform_write(out->handle, bytes, length);
        return;
    }
    if (length > OUTPUT_BUFFER_SIZE - out->used)
        flush(out);
    memcpy(out->buffer + out->used, bytes, length);
    out->used += length;
}

char *output_reserve_slow(Output *out, size_t length) {
    if (length > OUTPUT_BUFFER_SIZE)
        return nullptr;
    flush(out);
    return out->buffer;
}

void output_sync(Output *out) {
    flush(out);
    if (!out->failed && !out->dry && !platform_sync_copy(out->handle))
        out->failed = 1;
}

int output_close(Output *out) {
    if (out->handle == PLATFORM_NO_HANDLE)
        return !out->failed;
    flush(out);
    if (!platform_close_copy(out->handle))
        out->failed = 1;
    // Marked closed, so a second close only returns the result.
    out->handle = PLATFORM_NO_HANDLE;
    return !out->failed;
}
