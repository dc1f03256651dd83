#include "script/stale_copy.h"

#include "script/scanner.h"

// Whether the file open at `stale`, `size` bytes long, holds what this run
// writes for the script, or the first part of it.
static int holds_rewrite(const ScriptFile *script, intptr_t stale, uint64_t size,
                         Output *scratch) {
    output_start_compare(scratch, stale, size);
    int changed;
    return scan_mapped_script(script, scratch, &changed) && output_matches(scratch);
}

// Whether the regular file at the copy's name, `at_copy`, holds bytes that
// are kept elsewhere: none at all; the backup's, where the backup is a file
// of the runner or the script's owner (another user's could be removed by
// her, or made to vouch for a file of the runner's); or what this run
// writes, or the first part of it.
static int holds_kept_bytes(const ScriptFile *script, const CommitPlan *plan,
                            const NameStatus *at_copy, Output *scratch) {
    if (at_copy->size == 0)
        return 1;
    NameStatus at_backup;
    int backup_file = platform_look_at(script, plan->backup, &at_backup) &&
                      at_backup.kind == NAME_FILE && at_backup.owned;
    if (backup_file && same_identity(&at_backup.identity, &at_copy->identity))
        return 1;
    NameStatus opened, backup_opened;
    intptr_t stale = platform_open_beside(script, plan->copy, &opened);
    if (stale == PLATFORM_NO_HANDLE)
        return 0;
    int kept = 0;
    if (same_identity(&opened.identity, &at_copy->identity)) {
        intptr_t backup = backup_file && at_backup.size == opened.size
                              ? platform_open_beside(script, plan->backup, &backup_opened)
                              : PLATFORM_NO_HANDLE;
        kept = backup != PLATFORM_NO_HANDLE && backup_opened.owned &&
               backup_opened.size == opened.size &&
               same_bytes(stale, backup, opened.size);
        if (backup != PLATFORM_NO_HANDLE)
            platform_close_copy(backup);
        kept = kept || holds_rewrite(script, stale, opened.size, scratch);
    }
    platform_close_copy(stale);
    return kept;
}

// Whether what stands at the copy's name is a run's leftover, the runner's
// to remove.
static int is_leftover(const ScriptFile *script, const CommitPlan *plan,
                       const NameStatus *at_copy, Output *scratch) {
    if (!at_copy->removable)
        return 0;
    if (at_copy->kind == NAME_LINK)
        return 1;
    return at_copy->kind == NAME_FILE && holds_kept_bytes(script, plan, at_copy, scratch);
}

int clear_copy_name(const ScriptFile *script, const CommitPlan *plan, Output *scratch) {
    NameStatus at_copy;
    if (!platform_look_at(script, plan->copy, &at_copy))
        return 0;
    return at_copy.kind == NAME_FREE ||
           (is_leftover(script, plan, &at_copy, scratch) &&
            platform_remove_beside(script, plan->copy, &at_copy.identity) == REMOVE_DONE);
}

intptr_t create_copy(const ScriptFile *script, CommitPlan *plan, Output *scratch) {
    int taken = 0;
    intptr_t copy = platform_create_beside(script, plan->copy, &taken, &plan->copy_made);
    if (copy != PLATFORM_NO_HANDLE || !taken || !clear_copy_name(script, plan, scratch))
        return copy;
    return platform_create_beside(script, plan->copy, &taken, &plan->copy_made);
}
