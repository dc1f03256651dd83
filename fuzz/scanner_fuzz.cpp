// Feeds arbitrary bytes to the scanner, writing to a real stream; and, as the
// lines of a section, to the search that passes over unchanged lines, which
// must pass over no other.
#include "fuzz/fuzz_sink.h"
#include "script/scanner.h"

#include "rules/section_filter.h"
#include "rules/section_line.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    scan_script((const char *)data, size, fuzz_sink());
    output_flush(fuzz_sink()); // the script's bytes go before its buffer does

    // After a line feed, in a buffer of exactly that length.
    std::unique_ptr<char[]> section(new char[size + 1]);
    section[0] = '\n';
    memcpy(section.get() + 1, data, size);
    const char *from = section.get() + 1, *end = from + size;
    const char *found = find_section_line_to_handle(from, end);
    for (const char *line = from; line < found;) {
        const char *feed = (const char *)memchr(line, '\n', (size_t)(end - line));
        const char *next = feed ? feed + 1 : end;
        if (next > found || line[0] == '<' ||
            !section_line_unchanged(Line{line, (size_t)(next - line)}))
            __builtin_trap();
        line = next;
    }
    return 0;
}
