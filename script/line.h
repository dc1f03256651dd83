// A line of the mapped script, seen in place: never copied, never terminated.
#pragma once

#include <cstddef>

// `length` counts the bytes through the line feed; a last line may lack one.
struct Line {
    const char *start;
    size_t length;
};

// 1 when the line's first n bytes equal `key` (written in lower case),
// ignoring ASCII case. A line
// shorter than the key does not match; nothing past the line is read.
inline int line_starts_with(Line line, const char *key, size_t n) {
    if (line.length < n)
        return 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char a = (unsigned char)line.start[i];
        unsigned char b = (unsigned char)key[i];
        if (a >= 'A' && a <= 'Z')
            a = (unsigned char)(a + ('a' - 'A'));
        if (a != b)
            return 0;
    }
    return 1;
}

// The line's text without its line break: a final LF goes, and a CR before it
// (or a CR that ends a last line with no LF) goes with it.
inline size_t line_text_length(Line line) {
    size_t n = line.length;
    if (n > 0 && line.start[n - 1] == '\n')
        n--;
    if (n > 0 && line.start[n - 1] == '\r')
        n--;
    return n;
}
