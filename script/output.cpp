#include "script/output.h"

#include <cstring>

int output_open_dry(Output *out, const char *name, const ScriptFile *source) {
    out->handle = platform_create_copy(name, source);
    out->source = source;
    out->failed = 0;
    out->dry = 1;
    out->used = 0;
    return out->handle != PLATFORM_NO_HANDLE;
}

void output_go_live(Output *out) {
    if (out->source && out->handle != PLATFORM_NO_HANDLE)
        platform_copy_permissions(out->handle, out->source);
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

int output_close(Output *out) {
    if (out->handle == PLATFORM_NO_HANDLE)
        return !out->failed;
    flush(out);
    if (!platform_close_copy(out->handle))
        out->failed = 1;
    out->handle = PLATFORM_NO_HANDLE;
    return !out->failed;
}
