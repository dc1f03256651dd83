// A fingerprint of a script's bytes. Where the script was changed in the last
// moments before the run took it, its times may not tell a change made now
// (a file system may keep them to the second, or two): the commit then reads
// the script again and compares its fingerprint with that of the bytes the
// pass read.
#pragma once

#include <cstddef>
#include <cstdint>

struct Fingerprint {
    uint64_t state;
    uint64_t length;
};

void fingerprint_start(Fingerprint *print);

// Takes the next `length` bytes. Every call but the last takes a multiple of
// eight bytes, so that the bytes may come in pieces of any such size.
void fingerprint_add(Fingerprint *print, const char *bytes, size_t length);

// The fingerprint of all the bytes taken.
uint64_t fingerprint_end(const Fingerprint *print);
