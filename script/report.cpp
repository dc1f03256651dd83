#include "script/report.h"

#include "platform/platform.h"
#include "text/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// A control character: C0, DEL, and C1 (U+0080 to U+009F), which a terminal
// may also act on, as a character or as a stray byte of its range (a
// terminal that reads bytes takes 0x9B for the start of a command).
static int is_control(uint32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) ||
           (c >= STRAY_BYTE + 0x80 && c <= STRAY_BYTE + 0x9F);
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
    const char *end = name + strlen(name);
    for (const char *at = name; at < end;) {
        size_t length;
        uint32_t c = next_character(at, end, &length);
        for (size_t i = 0; i < length; i++, at++) {
            if (is_control(c))
                put_escaped(&message, (unsigned char)*at);
            else
                put(&message, at, 1);
        }
    }
    put_text(&message, after);
    emit(&message);
}
