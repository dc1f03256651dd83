// The commit of a rewritten copy: the backup of the script, the checks that
// no one else changed it, and the replace; the same steps on every system,
// over the platform's primitives.
#pragma once

#include "platform/platform.h"

// The two names beside a script, and what the pass leaves its commit: the
// copy it made at the first, and where the script's times may not tell a
// change made now (see ScriptFile.recent), the fingerprint of the bytes it
// read (script/fingerprint.h).
struct CommitPlan {
    char copy[PLATFORM_PATH_MAX];
    char backup[PLATFORM_PATH_MAX];
    FileIdentity copy_made;
    int fingerprinted;
    uint64_t fingerprint;
};

// Gives the script at `path` its backup name and the complete, durable copy
// the script's name, where the script is still the file that was read: a
// change by another program during the pass is never undone. Reports what
// went wrong. Returns 1 when the copy took the script's name.
//
// The backup comes first, as a second name of the script or, where the
// system has none, as a durable copy of its bytes in a name claimed
// exclusively, so that the script's name holds its old bytes or its new ones
// at every moment. A backup is never replaced. What a run cut short left
// there is finished: a backup that is the script itself (a second name), or
// a regular file of the runner's or the script's owner holding exactly the
// script's bytes, is taken as made; an empty file of one name, which holds
// nothing, is taken over.
int commit_copy(ScriptFile *script, const char *path, const CommitPlan *plan);

// Removes the copy this run made, where the copy's name still leads to it.
void drop_copy(const ScriptFile *script, const CommitPlan *plan);

// 1 when the files open for reading at `a` and `b` hold the same `size`
// bytes (each at least that many), else 0.
int same_bytes(intptr_t a, intptr_t b, uint64_t size);
