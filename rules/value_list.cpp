#include "rules/value_list.h"

#include "rules/six_decimal.h"

#include <cstring>

static void write_field(const char *field, size_t length, Output *out, int *rewritten) {
    char text[NUMBER_TEXT_SIZE];
    if (!shorten_six_decimal(field, length, text)) {
        output_write(out, field, length);
        return;
    }
    output_text(out, text);
    *rewritten = 1;
}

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
        const char *comma = (const char *)memchr(at, ',', (size_t)(text_end - at));
        const char *field_end = comma ? comma : text_end;
        write_field(at, (size_t)(field_end - at), out, &rewritten);
        if (!comma)
            break;
        output_write(out, ", ", 2);
        at = comma + 1;
        if (at < text_end && (*at == ' ' || *at == '\t'))
            at++;
    }
    output_write(out, text_end, (size_t)(line_end - text_end));
    return rewritten;
}
