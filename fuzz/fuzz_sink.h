// Where the fuzz targets write: a real file behind the output buffer, so that
// the writes go out too.
#pragma once

#include "script/output.h"

inline Output *fuzz_sink() {
    static Output out;
    static int opened = output_open(&out, "/dev/null", nullptr);
    (void)opened;
    return &out;
}
