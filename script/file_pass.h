// One transaction per script: map it, write the rewritten copy beside it,
// then commit the copy with a backup of the script, or discard it.
#pragma once

#include "platform/platform.h"

#include <cstdint>

// What one run carries from one script to the next. The folder of the last
// commits, whose new names are not yet known to be on the disk, is flushed
// once, when the run goes on to another folder or ends, rather than after
// every commit; `folder_name` is that folder as the scripts' paths spell it,
// for a message. `lock_wait_left` is what remains of the run's one wait for
// scripts that another program holds locked, in milliseconds.
struct RunState {
    intptr_t folder;
    char folder_name[PLATFORM_PATH_MAX];
    int64_t lock_wait_left;
};

// Sets `run` to hold no folder and the whole wait.
void run_state_init(RunState *run);

// Processes the script at `path`. Failures are reported as one line on the
// standard error stream; the script's bytes are never lost. A commit leaves
// its folder in `run`, which is first flushed if it holds another one.
// Returns nothing the caller acts on.
void process_script(const char *path, RunState *run);

// Flushes and lets go of the folder of the last commits, if any; a flush the
// system reports failed is reported. Call once the last script is processed.
void finish_run(RunState *run);
