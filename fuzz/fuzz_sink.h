// Where the fuzz targets write: the system's null device behind the output
// buffer, opened as it is (never removed and created anew), so that the
// writes go out too.
#pragma once

#include "platform/platform.h"
#include "text/output.h"

#include <string>

inline Output *fuzz_sink() {
    static Output out;
    static int opened = (output_start(&out, platform_open_existing("/dev/null"), 0), 1);
    (void)opened;
    return &out;
}

// What has been written to `out` since it was last flushed: its pieces, then
// what its buffer holds beyond them.
inline std::string sink_holds(const Output *out) {
    std::string held;
    for (int i = 0; i < out->pieces; i++)
        held.append(out->piece[i].bytes, out->piece[i].length);
    held.append(out->buffer + out->listed, out->used - out->listed);
    return held;
}
