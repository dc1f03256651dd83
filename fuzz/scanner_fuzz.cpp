// Feeds arbitrary bytes to the scanner, writing to a real stream.
#include "script/scanner.h"

#include <cstdint>
#include <cstdio>

// A real file behind the buffer, so that the writes go out too.
static Output *sink() {
    static Output out;
    static int opened = output_open(&out, "/dev/null", nullptr);
    (void)opened;
    return &out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0)
        scan_script((const char *)data, size, sink());
    return 0;
}
