// Feeds arbitrary bytes to the scanner, writing to a real stream.
#include "script/scanner.h"

#include <cstdint>
#include <cstdio>

static FILE *sink = fopen("/dev/null", "wb");

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0)
        scan_script((const char *)data, size, sink);
    return 0;
}
