// Where the fuzz targets write: the system's null device behind the output
// buffer, opened as it is (never removed and created anew), so that the
// writes go out too.
#pragma once

#include "script/output.h"

inline Output *fuzz_sink() {
    static Output out;
    static int opened = output_open_existing(&out, "/dev/null");
    (void)opened;
    return &out;
}
