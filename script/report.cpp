#include "script/report.h"

#include "platform/platform.h"

#include <cstddef>

namespace {

// The message is gathered here and written in one call, so that the lines of
// two runs at once do not interleave; a name too long for it goes out in
// several.
struct Message {
    enum { SIZE = 16384 };
    char text[SIZE];
    size_t used;
};

} // namespace

static void emit(Message *message) {
    message->text[message->used] = '\0';
    if (message->used > 0)
        platform_write_error(message->text);
    message->used = 0;
}

// Room for the longest escape and the terminating NUL.
static void put(Message *message, const char *bytes, size_t length) {
    if (message->used + length + 1 > Message::SIZE)
        emit(message);
    for (size_t i = 0; i < length; i++)
        message->text[message->used++] = bytes[i];
}

static void put_text(Message *message, const char *text) {
    for (; *text; text++)
        put(message, text, 1);
}

static int is_control(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

static void put_escaped(Message *message, unsigned char byte) {
    static const char hex[] = "0123456789ABCDEF";
    char escape[4] = {'\\', 'x', hex[byte >> 4], hex[byte & 15]};
    char named = byte == '\n' ? 'n' : byte == '\r' ? 'r' : byte == '\t' ? 't' : 0;
    if (byte == 0x1B)
        named = 'e';
    if (named) {
        escape[1] = named;
        put(message, escape, 2);
    } else {
        put(message, escape, 4);
    }
}

void report_failure(const char *before, const char *name, const char *after) {
    static Message message;
    message.used = 0;
    put_text(&message, before);
    for (const char *at = name; *at; at++) {
        if (is_control((unsigned char)*at))
            put_escaped(&message, (unsigned char)*at);
        else
            put(&message, at, 1);
    }
    put_text(&message, after);
    emit(&message);
}
