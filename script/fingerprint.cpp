#include "script/fingerprint.h"

#include <cstring>

// Eight bytes at a time, each word mixed in by a multiplication and a shift,
// so that any byte changed, moved or added changes the result. The word is
// read in the machine's own order: a fingerprint is only ever compared with
// another made by the same run.
static uint64_t mix(uint64_t state, uint64_t word) {
    state = (state ^ word) * 0x9E3779B97F4A7C15ull;
    return state ^ (state >> 29);
}

void fingerprint_start(Fingerprint *print) {
    print->state = 0x2545F4914F6CDD1Dull;
    print->length = 0;
}

void fingerprint_add(Fingerprint *print, const char *bytes, size_t length) {
    print->length += length;
    for (; length >= 8; bytes += 8, length -= 8) {
        uint64_t word;
        memcpy(&word, bytes, 8);
        print->state = mix(print->state, word);
    }
    if (length > 0) {
        uint64_t word = 0;
        memcpy(&word, bytes, length);
        print->state = mix(print->state, word ^ (uint64_t)length << 56);
    }
}

uint64_t fingerprint_end(const Fingerprint *print) {
    return mix(print->state, print->length);
}
