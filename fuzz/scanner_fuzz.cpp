// Feeds arbitrary bytes to the scanner, writing to a real stream; and, as the
// lines of a section, to the search that passes over unchanged lines, which
// must pass over no other. What the scanner writes is scanned again, as a
// second run over a patched script would: no rule may fire on it, and it
// must come out as it went in. (But for a movie_file line: commented out, it
// is a value line to the next run, which shortens its six-decimal fields.)
#include "fuzz/fuzz_sink.h"
#include "script/scanner.h"

#include "rules/section_filter.h"
#include "rules/section_line.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

// 1 when the bytes hold "movie_file" in any case.
static int holds_movie_file(const uint8_t *data, size_t size) {
    static const char key[] = "movie_file";
    for (size_t at = 0; at + 10 <= size; at++) {
        size_t i = 0;
        while (i < 10 && (data[at + i] == key[i] || data[at + i] + 0x20 == key[i]))
            i++;
        if (i == 10)
            return 1;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    Output *out = fuzz_sink();
    output_flush(out);
    scan_script((const char *)data, size, out);
    // (A longer script's rewriting may flush the buffer on the way.)
    std::string patched =
        size <= 16384 && !holds_movie_file(data, size) ? sink_holds(out) : std::string();
    output_flush(out); // the script's bytes go before its buffer does
    if (!patched.empty()) {
        std::unique_ptr<char[]> again(new char[patched.size()]);
        memcpy(again.get(), patched.data(), patched.size());
        int changed = scan_script(again.get(), patched.size(), out);
        if (changed || sink_holds(out) != patched)
            __builtin_trap();
        output_flush(out);
    }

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
