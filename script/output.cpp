#include "script/output.h"

#include <cstring>

int output_open(Output *out, const char *name, const ScriptFile *source) {
    out->handle = platform_create_copy(name, source);
    out->source = source;
    out->failed = 0;
    out->dry = 0;
    out->used = 0;
    return out->handle != PLATFORM_NO_HANDLE;
}

int output_open_dry(Output *out, const char *name, const ScriptFile *source) {
    int opened = output_open(out, name, source);
    out->dry = 1;
    return opened;
}

void output_go_live(Output *out) {
    out->dry = 0;
    out->used = 0;
}

static void flush(Output *out) {
    if (out->used > 0 && !out->failed && !out->dry)
        out->failed = !platform_write(out->handle, out->buffer, out->used);
    out->used = 0;
}

// Below this a copy within the system costs more to set up than it saves.
enum { SYSTEM_COPY_RUN = 1 << 20 };

// A long run straight from the mapped script. A very long one the system may
// copy from file to file without it passing through this process.
static void write_run(Output *out, const char *bytes, size_t length) {
    const ScriptFile *source = out->source;
    if (source && length >= SYSTEM_COPY_RUN && bytes >= source->view &&
        bytes + length <= source->view + source->size) {
        size_t copied = 0;
        if (platform_copy_run(source, (uint64_t)(bytes - source->view), out->handle,
                              length, &copied))
            return;
        bytes += copied;
        length -= copied;
    }
    out->failed = !platform_write(out->handle, bytes, length);
}

void output_write_through(Output *out, const char *bytes, size_t length) {
    if (out->failed)
        return;
    if (out->dry) {
        out->used = 0; // nothing is kept: the buffer only takes the pieces
        return;
    }
    if (length >= OUTPUT_LONG_RUN) {
        flush(out);
        if (!out->failed)
            write_run(out, bytes, length);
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

int output_close(Output *out) {
    if (out->handle == PLATFORM_NO_HANDLE)
        return !out->failed;
    flush(out);
    if (!platform_close_copy(out->handle))
        out->failed = 1;
    out->handle = PLATFORM_NO_HANDLE;
    return !out->failed;
}
