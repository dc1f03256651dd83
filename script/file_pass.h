// One transaction per script: map it, write the rewritten copy beside it,
// then commit the copy with a backup of the script, or discard it.
#pragma once

#include "platform/platform.h"

#include <cstdint>

// The folder of the last commits, whose new names are not yet known to be on
// the disk: it is flushed once, when the run goes on to another folder or
// ends, rather than after every commit. `name` is the folder as the scripts'
// paths spell it, for a message.
struct PendingFlush {
    intptr_t folder;
    char name[PLATFORM_PATH_MAX];
};

// Sets `pending` to hold no folder.
void pending_flush_init(PendingFlush *pending);

// Processes the script at `path`. Failures are reported as one line on the
// standard error stream; the script's bytes are never lost. A commit leaves
// its folder in `pending`, which is first flushed if it holds another one.
// Returns nothing the caller acts on.
void process_script(const char *path, PendingFlush *pending);

// Flushes and lets go of the pending folder, if any; a flush the system
// reports failed is reported. Call once the last script is processed.
void flush_pending(PendingFlush *pending);
