// One transaction per script: map it, write the rewritten copy beside it,
// then commit the copy with a backup of the script, or discard it.
#pragma once

// Processes the script at `path`. Failures are reported as one line on the
// standard error stream; the script's bytes are never lost. Returns nothing
// the caller acts on.
void process_script(const char *path);
