#include "script/file_pass.h"

#include "platform/platform.h"
#include "script/output.h"
#include "script/report.h"
#include "script/scanner.h"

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

// Gives the script its backup name and the copy the script's name. The
// backup is made first as a second link, so the script's name always holds
// either its old bytes or the new ones. A backup that already is the script
// itself is what a run cut short between the two steps left: its commit is
// finished here.
static void commit_copy(const ScriptFile *script, const char *path, const char *copy_name,
                        const char *backup_name) {
    int backup = platform_make_backup(path, backup_name);
    if (backup == BACKUP_NOT_MADE) {
        report_failure("Unable to create backup \"", backup_name, "\".\n");
        return;
    }
    int linked = backup == BACKUP_LINKED || backup == BACKUP_FOUND;
    if (linked)
        platform_lift_read_only(path, script);
    if (platform_replace_file(copy_name, path)) {
        platform_restore_attributes(path, script);
        if (linked)
            platform_restore_attributes(backup_name, script);
        return;
    }
    // Undo this run's backup so that the state is as before the pass, copy
    // aside; a backup found made stays as it was found.
    if (backup == BACKUP_LINKED)
        platform_remove_file(backup_name);
    if (linked)
        platform_restore_attributes(path, script);
    else
        platform_rename_noreplace(backup_name, path);
    report_failure("Unable to replace \"", path, "\".\n");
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
        output_go_live(copy);
        read = platform_call_guarded(run_scan, &job, changed);
    }
    // Only a copy to be committed is made durable: it must hold its bytes on
    // the disk before it takes the script's name. Every write, the flush,
    // the sync and the close can fail; each one counts.
    if (read && *changed)
        output_sync(copy);
    int written = output_close(copy);
    if (!read)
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
    static Output copy; // too large for a thread's stack on every system
    if (!output_open_dry(&copy, names->copy, script)) {
        report_failure("Unable to create file \"", names->copy, "\".\n");
        return 0;
    }
    int changed = 0;
    if (write_copy(script, &copy, path, names->copy, &changed) && changed)
        return 1;
    platform_remove_file(names->copy);
    return 0;
}

// Opens and maps the script and writes its copy. Returns 1 when the copy is
// to be committed. Everything but the pass lock is released on return.
static int pass_script(ScriptFile *script, const char *path, DerivedNames *names) {
    int commit = 0;
    if (!platform_open_script(path, script)) {
        report_failure("Unable to open \"", path, "\".\n");
        return 0;
    }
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

void process_script(const char *path) {
    DerivedNames names;
    ScriptFile script;
    script_file_init(&script);
    if (pass_script(&script, path, &names))
        commit_copy(&script, path, names.copy, names.backup);
    // Released last, so that a second run never meets a half-committed copy.
    platform_release_lock(&script);
}
