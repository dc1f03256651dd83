#include "rules/value_list.h"

#include "rules/six_decimal.h"

#include <cstring>

int rewrite_value_line(Line line, Output *out) {
    const char *text_end = line.start + line_text_length(line);
    const char *line_end = line.start + line.length;
    const char *equals =
        (const char *)memchr(line.start, '=', (size_t)(text_end - line.start));
    // No "=", or nothing after it: there is no value list to rewrite.
    if (!equals || equals + 1 == text_end) {
        output_write(out, line.start, line.length);
        return 0;
    }
    const char *at = equals + 2; // past the "=" and its one separator byte
    output_write(out, line.start, (size_t)(at - line.start));
    int rewritten = 0;
    for (;;) {
        char text[NUMBER_TEXT_SIZE];
        int shortened = 0;
        const char *comma = shorten_field(at, text_end, text, &shortened);
        if (shortened) {
            output_write(out, text, (size_t)shortened);
            rewritten = 1;
        } else {
            output_write(out, at, (size_t)(comma - at));
        }
        if (comma == text_end)
            break;
        output_write(out, ", ", 2);
        at = comma + 1;
        if (at < text_end && (*at == ' ' || *at == '\t'))
            at++;
    }
    output_write(out, text_end, (size_t)(line_end - text_end));
    return rewritten;
}
