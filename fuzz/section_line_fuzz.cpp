// Feeds one line, held in a heap buffer of exactly its length, to the section
// line handler: any read past the line is caught by the address sanitizer.
#include "script/section_line.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

// A real file behind the buffer, so that the writes go out too.
static Output *sink() {
    static Output out;
    static int opened = output_open(&out, "/dev/null", nullptr);
    (void)opened;
    return &out;
}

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
    int result = handle_section_line(Line{line.get(), size}, sink());
    if (result != 0 && result != 1)
        __builtin_trap();
    return 0;
}
