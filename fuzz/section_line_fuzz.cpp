// Feeds one line, held in a heap buffer of exactly its length, to the section
// line handler: any read past the line is caught by the address sanitizer.
#include "fuzz/fuzz_sink.h"
#include "script/section_line.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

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
    int result = handle_section_line(Line{line.get(), size}, fuzz_sink());
    if (result != 0 && result != 1)
        __builtin_trap();
    return 0;
}
