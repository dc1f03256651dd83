#include "rules/value_list.h"

#include "rules/number_format.h"
#include "rules/six_decimal.h"

#include <cstring>

static void write_field(const char *field, size_t length, FILE *out, int *rewritten) {
    double value;
    if (!read_six_decimal(field, length, &value)) {
        fwrite(field, 1, length, out);
        return;
    }
    char text[NUMBER_TEXT_SIZE];
    fputs(format_number(value, text), out);
    *rewritten = 1;
}

int rewrite_value_line(Line line, FILE *out) {
    const char *text_end = line.start + line_text_length(line);
    const char *line_end = line.start + line.length;
    const char *equals =
        (const char *)memchr(line.start, '=', (size_t)(text_end - line.start));
    // No "=", or nothing after it: there is no value list to rewrite.
    if (!equals || equals + 1 == text_end) {
        fwrite(line.start, 1, line.length, out);
        return 0;
    }
    const char *at = equals + 2; // past the "=" and its one separator byte
    fwrite(line.start, 1, (size_t)(at - line.start), out);
    int rewritten = 0;
    for (;;) {
        const char *comma = (const char *)memchr(at, ',', (size_t)(text_end - at));
        const char *field_end = comma ? comma : text_end;
        write_field(at, (size_t)(field_end - at), out, &rewritten);
        if (!comma)
            break;
        fwrite(", ", 1, 2, out);
        at = comma + 1;
        if (at < text_end && (*at == ' ' || *at == '\t'))
            at++;
    }
    fwrite(text_end, 1, (size_t)(line_end - text_end), out);
    return rewritten;
}
