// The characters of a UTF-8 name, one at a time: the wildcard matcher
// compares them, the messages show them.
#pragma once

#include <cstddef>
#include <cstdint>

// Where a byte that starts no valid UTF-8 sequence stands among the
// characters: above every code point, so that it only ever equals itself.
enum : uint32_t { STRAY_BYTE = 0x110000 };

// The character at `at` (before `end`), its length stored in *length: a
// code point, or a stray byte alone where the bytes are not UTF-8 (an
// overlong form, a surrogate, a cut-short sequence).
inline uint32_t next_character(const char *at, const char *end, size_t *length) {
    const unsigned char *bytes = (const unsigned char *)at;
    unsigned char lead = bytes[0];
    *length = 1;
    if (lead < 0x80)
        return lead;
    size_t count = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    uint32_t smallest = count == 4 ? 0x10000 : count == 3 ? 0x800 : 0x80;
    if (count == 1 || lead > 0xF4 || (size_t)(end - at) < count)
        return STRAY_BYTE + lead;
    uint32_t code = lead & (0x7F >> count);
    for (size_t i = 1; i < count; i++) {
        if ((bytes[i] & 0xC0) != 0x80)
            return STRAY_BYTE + lead;
        code = code << 6 | (bytes[i] & 0x3F);
    }
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return STRAY_BYTE + lead;
    *length = count;
    return code;
}
