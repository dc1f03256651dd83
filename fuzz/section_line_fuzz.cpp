// Feeds one line, held in a heap buffer of exactly its length, to the section
// line handler: any read past the line is caught by the address sanitizer. A
// line that the quick test finds unchanged must come out byte for byte, and
// a line the handler reports changed must come out otherwise.
#include "fuzz/fuzz_sink.h"
#include "rules/section_line.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The scanner never hands over an empty line, nor one that starts a tag
    // or holds a line feed before its end.
    if (size == 0 || data[0] == '<')
        return 0;
    const void *feed = memchr(data, '\n', size);
    if (feed && (const uint8_t *)feed != data + size - 1)
        return 0;
    std::unique_ptr<char[]> line(new char[size]);
    memcpy(line.get(), data, size);
    Line whole = {line.get(), size};
    Output *out = fuzz_sink();
    output_flush(out);
    int result = handle_section_line(whole, out);
    if (result != 0 && result != 1)
        __builtin_trap();
    // (A line too long for the buffer is written in several flushes.)
    if (size < OUTPUT_BUFFER_SIZE / 8) {
        int same = sink_holds(out) == std::string(line.get(), size);
        if ((section_line_unchanged(whole) && (result != 0 || !same)) ||
            (result == 1 && same))
            __builtin_trap();
    }
    output_flush(out); // the line's bytes go before its buffer does
    return 0;
}
