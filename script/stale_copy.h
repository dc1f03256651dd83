// The copy's name, found taken when a pass begins: what an earlier run of
// the tool left there is cleared, anything else is left to its owner.
#pragma once

#include "platform/platform.h"
#include "script/commit.h"
#include "text/output.h"

// Creates the copy names->copy beside the open and mapped script (see
// platform_create_beside) and records it in names->copy_made. Where the name
// is taken by what a run of this tool left there, that goes first:
// - a symbolic link, or an empty file, which hold no bytes (the copy is
//   never written through a link);
// - the script's old file after the copy took its name: the same file as
//   the backup, or a file with exactly the backup's bytes, where the backup
//   is a file of the runner or the script's owner;
// - a copy cut short while it was written, or complete but not committed:
//   a file that holds what this run would write for the script, or the first
//   part of it (found by a scan that compares, in `scratch`).
// Anything else there, and another user's file in a folder where only a
// file's owner may remove it, is left as it is. Returns the handle, or
// PLATFORM_NO_HANDLE when the copy cannot be made.
intptr_t create_copy(const ScriptFile *script, CommitPlan *plan, Output *scratch);

// Removes what a run of the tool left at the copy's name (see create_copy),
// for a script that needs no copy now. Returns 1 when the name is free,
// 0 when something else stands there, or the name could not be looked at.
int clear_copy_name(const ScriptFile *script, const CommitPlan *plan, Output *scratch);
