// Feeds arbitrary bytes to the scanner, writing to a real stream.
#include "fuzz/fuzz_sink.h"
#include "script/scanner.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0)
        scan_script((const char *)data, size, fuzz_sink());
    return 0;
}
