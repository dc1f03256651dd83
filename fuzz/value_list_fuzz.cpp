// Rewrites arbitrary section lines with each walk and compares what they
// write: the portable walk, eight bytes at a time, is the reference; the
// vector walk of one line and the vector walk of a run of lines (where the
// processor has the vector unit) must write the same bytes and return the
// same results. The lines sit in a buffer with exactly the bytes around them
// that the vector walks may read, so that the address sanitizer catches any
// read past those.
#include "fuzz/fuzz_sink.h"
#include "rules/value_list.h"
#include "rules/value_vectors.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Another sink, for the second of two writes compared.
static Output *second_sink() {
    static Output out;
    static int opened = (output_start(&out, platform_open_existing("/dev/null"), 0), 1);
    (void)opened;
    return &out;
}

// What `rewrite` writes for a line to `out`, and its result.
static std::string written(Output *out, int *result, int value) {
    *result = value;
    std::string bytes = sink_holds(out);
    output_flush(out);
    return bytes;
}

// The bytes, those that are not printable as \x escapes.
static std::string shown(const std::string &bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        char escape[8];
        snprintf(escape, sizeof escape,
                 c >= 0x20 && c < 0x7F && c != '\\' ? "%c" : "\\x%02x", c);
        text += escape;
    }
    return text;
}

static void differ(const char *what, const std::string &input, const std::string &got,
                   const std::string &want) {
    fprintf(stderr, "%s: \"%s\" became \"%s\", not \"%s\"\n", what, shown(input).c_str(),
            shown(got).c_str(), shown(want).c_str());
    __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 4096)
        return 0;
    Output *out = fuzz_sink(), *other = second_sink();
    output_flush(out);
    output_flush(other);
    // Each line alone, in a buffer of exactly its length: the reference.
    std::string lines((const char *)data, size);
    std::vector<std::string> portable;
    std::vector<int> results;
    std::vector<size_t> starts;
    for (size_t at = 0; at < size;) {
        size_t feed = lines.find('\n', at);
        size_t next = feed == std::string::npos ? size : feed + 1;
        std::unique_ptr<char[]> exact(new char[next - at]);
        memcpy(exact.get(), data + at, next - at);
        int result;
        portable.push_back(
            written(out, &result, rewrite_value_line(Line{exact.get(), next - at}, out)));
        results.push_back(result);
        starts.push_back(at);
        at = next;
    }
    int count = (int)starts.size();
    starts.push_back(size);
#ifdef VALUE_VECTORS
    if (!value_vectors_usable())
        return 0;
    // The same lines with what the vector walks may read around them.
    std::unique_ptr<char[]> padded(
        new char[VECTOR_READ_BEFORE + size + 64 + VECTOR_READ_AFTER]);
    char *text = padded.get() + VECTOR_READ_BEFORE;
    memset(padded.get(), ',', VECTOR_READ_BEFORE + size + 64 + VECTOR_READ_AFTER);
    memcpy(text, data, size);
    const char *readable_end = text + size + 64 + VECTOR_READ_AFTER;
    for (int i = 0; i < count; i++) {
        Line line = {text + starts[i], starts[i + 1] - starts[i]};
        // What the section rules do: the portable walk takes a line that the
        // vector walk leaves.
        int taken = rewrite_value_line_vectors(line, other);
        if (taken < 0)
            taken = rewrite_value_line(line, other);
        int result;
        std::string wide = written(other, &result, taken);
        if (wide != portable[i] || result != results[i])
            differ("one line", std::string(line.start, line.length), wide, portable[i]);
    }
    // A run from the first line: it stops after a line that does not change
    // (its first, or the second of two in a row), or before one it leaves to
    // its caller, having written what the lines it took write.
    int changed, last;
    const char *stop =
        rewrite_value_lines_vectors(text, readable_end, other, &changed, &last);
    std::string run = written(other, &changed, changed);
    std::string want;
    int want_changed = 0, want_last = 1, taken = 0;
    while (taken < count && text + starts[taken] < stop) {
        want += portable[taken];
        want_changed |= results[taken];
        want_last = results[taken];
        taken++;
    }
    if (text + starts[taken] != stop || run != want || changed != want_changed ||
        last != want_last)
        differ("a run of lines", lines, run, want);
#endif
    return 0;
}
