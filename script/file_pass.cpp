#include "script/file_pass.h"

#include "platform/platform.h"
#include "script/report.h"
#include "script/scanner.h"
#include "text/output.h"

#include <cstdio>

namespace {

// What the guarded scan needs: the view to read and the copy to write.
struct ScanJob {
    const ScriptFile *script;
    Output *copy;
};

// The two names beside the script, formatted once it is open and mapped.
struct DerivedNames {
    char copy[PLATFORM_PATH_MAX];
    char backup[PLATFORM_PATH_MAX];
};

} // namespace

static int run_scan(void *context) {
    ScanJob *job = (ScanJob *)context;
    return scan_script(job->script->view, (size_t)job->script->size, job->copy);
}

// Formats "<path><suffix>" into a buffer of PLATFORM_PATH_MAX bytes. Returns 0,
// never a truncated name, when it does not fit.
static int derive_name(char *name, const char *path, const char *suffix) {
    int n = snprintf(name, PLATFORM_PATH_MAX, "%s%s", path, suffix);
    return n >= 0 && n < PLATFORM_PATH_MAX;
}

static void report_replace(const char *path) {
    report_failure("Unable to replace \"", path, "\".\n");
}

// Makes the backup (see platform_make_backup), or reports why it could not:
// its name is taken, or the script was cut short while it was copied, in
// which case the copy, made from bytes that are no longer the script's, goes
// too. Returns the outcome.
static int back_up(ScriptFile *script, const char *path, const DerivedNames *names) {
    int backup = platform_make_backup(script, path, names->backup);
    if (backup == BACKUP_LOST) {
        platform_remove_file(script, names->copy);
        report_failure("Unable to read file \"", path, "\".\n");
    } else if (backup == BACKUP_NOT_MADE) {
        report_failure("Unable to create backup \"", names->backup, "\".\n");
    }
    return backup;
}

// Gives the script its backup name and the copy the script's name, where the
// script is still the file that was read: another program's save during the
// pass is never undone. The backup is made first, as a second link or a
// durable copy, so the script's name always holds either its old bytes or
// the new ones. A backup that already is the script itself is what a run cut
// short between the two steps left: its commit is finished here. Returns 1
// when the copy took the script's name.
static int commit_copy(ScriptFile *script, const char *path, const DerivedNames *names) {
    if (!platform_is_script_unchanged(script, path)) {
        report_replace(path);
        return 0;
    }
    int backup = back_up(script, path, names);
    if (backup == BACKUP_NOT_MADE || backup == BACKUP_LOST)
        return 0;
    int linked = backup == BACKUP_LINKED || backup == BACKUP_FOUND;
    int lifted = 0;
    if (platform_is_script_unchanged(script, path)) {
        if (linked) {
            platform_lift_read_only(path, script);
            lifted = 1;
        }
        if (platform_replace_file(script, names->copy, path)) {
            platform_restore_attributes(path, script, 1);
            if (linked)
                platform_restore_attributes(names->backup, script, 0);
            return 1;
        }
    }
    // The state is as before the pass, the copy aside: this run's backup is
    // taken back, a backup found made stays as it was found.
    platform_undo_backup(script, names->backup, backup);
    if (lifted)
        platform_restore_attributes(path, script, 0);
    report_replace(path);
    return 0;
}

// The copy goes live at the script's first change: before its first byte it
// takes what guards the script (where it cannot take the script's ACL, it
// fails and is not committed).
static void go_live(const ScriptFile *script, Output *copy) {
    output_go_live(copy);
    if (!platform_copy_permissions(copy->handle, script))
        copy->failed = 1;
}

// After the copy's last byte: its final permission bits, which a write would
// clear, and every byte on the disk before it may take the script's name.
static void make_durable(const ScriptFile *script, Output *copy) {
    output_flush(copy);
    if (copy->failed)
        return;
    platform_finish_permissions(copy->handle, script);
    if (!platform_sync_copy(copy->handle))
        copy->failed = 1;
}

// Scans the script without writing; at the first change, scans it again from
// its first byte into the copy (value lists are written normalised even
// where no rule fires, so the bytes before the change are not the script's
// own). Closes the copy. Returns 1 and sets *changed when every byte was read
// and written; else reports and returns 0.
static int write_copy(const ScriptFile *script, Output *copy, const char *path,
                      const char *copy_name, int *changed) {
    ScanJob job = {script, copy};
    int read = platform_call_guarded(run_scan, &job, changed);
    if (read && *changed) {
        go_live(script, copy);
        read = platform_call_guarded(run_scan, &job, changed);
    }
    // Only a copy to be committed is made durable. Every write, the flush,
    // the sync and the close can fail; each one counts.
    if (read && *changed)
        make_durable(script, copy);
    int written = output_close(copy);
    if (!read || copy->source_lost)
        report_failure("Unable to read file \"", path, "\".\n");
    else if (!written)
        report_failure("Unable to write file \"", copy_name, "\".\n");
    return read && written;
}

// Writes the copy of a script that is open and mapped. Returns 1 when the
// copy is complete and holds a change, so that it is to be committed once the
// script is released; else the copy is gone or was never made.
static int pass_mapped_script(const ScriptFile *script, const char *path,
                              DerivedNames *names) {
    if (!derive_name(names->copy, path, ".new") ||
        !derive_name(names->backup, path, ".sdk")) {
        report_failure("Unable to create file \"", path, ".new\".\n");
        return 0;
    }
    intptr_t handle = platform_create_copy(names->copy, script);
    if (handle == PLATFORM_NO_HANDLE) {
        report_failure("Unable to create file \"", names->copy, "\".\n");
        return 0;
    }
    static Output copy; // too large for a thread's stack on every system
    output_start(&copy, handle, 1);
    int changed = 0;
    if (write_copy(script, &copy, path, names->copy, &changed) && changed)
        return 1;
    platform_remove_file(script, names->copy);
    return 0;
}

// Maps the open script and writes its copy. Returns 1 when the copy is to be
// committed. Everything but the folder and the pass lock is released on
// return.
static int pass_script(ScriptFile *script, const char *path, DerivedNames *names) {
    int commit = 0;
    if (!platform_create_mapping(script))
        report_failure("Unable to create file mapping for \"", path, "\".\n");
    else if (!platform_map_view(script))
        report_failure("Unable to map view of \"", path, "\".\n");
    else
        commit = pass_mapped_script(script, path, names);
    platform_unmap_view(script);
    platform_close_mapping(script);
    platform_close_script(script);
    return commit;
}

void pending_flush_init(PendingFlush *pending) {
    pending->folder = PLATFORM_NO_HANDLE;
    pending->name[0] = '\0';
}

void flush_pending(PendingFlush *pending) {
    if (pending->folder == PLATFORM_NO_HANDLE)
        return;
    if (!platform_flush_folder(pending->folder))
        report_failure("Unable to write file \"", pending->name, "\".\n");
    platform_close_folder(&pending->folder);
}

// The script's folder becomes the pending one, unless it already is.
static void keep_folder(PendingFlush *pending, ScriptFile *script, const char *path) {
    if (pending->folder != PLATFORM_NO_HANDLE)
        return;
    pending->folder = script->folder;
    script->folder = PLATFORM_NO_HANDLE;
    if (script->name_at == 0)
        snprintf(pending->name, sizeof pending->name, ".");
    else
        snprintf(pending->name, sizeof pending->name, "%.*s", (int)script->name_at, path);
}

void process_script(const char *path, PendingFlush *pending) {
    DerivedNames names;
    ScriptFile script;
    script_file_init(&script);
    int opened = platform_open_script(path, &script);
    // The run has left the folder of its last commits.
    if (pending->folder != PLATFORM_NO_HANDLE && script.folder != PLATFORM_NO_HANDLE &&
        !platform_same_folder(pending->folder, script.folder))
        flush_pending(pending);
    if (!opened)
        report_failure("Unable to open \"", path, "\".\n");
    else if (pass_script(&script, path, &names) && commit_copy(&script, path, &names))
        keep_folder(pending, &script, path);
    // Released last, so that a second run never meets a half-committed copy.
    platform_release_lock(&script);
    platform_close_folder(&script.folder);
}
