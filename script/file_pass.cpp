#include "script/file_pass.h"

#include "platform/platform.h"
#include "script/commit.h"
#include "script/fingerprint.h"
#include "script/report.h"
#include "script/scanner.h"
#include "script/stale_copy.h"
#include "text/output.h"

#include <cstdio>

// Formats "<path><suffix>" into a buffer of PLATFORM_PATH_MAX bytes. Returns 0,
// never a truncated name, when it does not fit.
static int derive_name(char *name, const char *path, const char *suffix) {
    int n = snprintf(name, PLATFORM_PATH_MAX, "%s%s", path, suffix);
    return n >= 0 && n < PLATFORM_PATH_MAX;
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

// Writes the copy from the script's first byte (value lists are written
// normalised even where no rule fires, so the bytes before the first change
// are not the script's own). Before its first byte the copy takes what
// guards the script (where it cannot take the script's ACL, it fails and is
// not committed). Closes the copy. Returns 1 and sets *changed when every
// byte was read and written; else reports and returns 0.
static int write_copy(const ScriptFile *script, Output *copy, const char *path,
                      const char *copy_name, int *changed) {
    if (!platform_copy_permissions(copy->handle, script))
        copy->failed = 1;
    int read = scan_mapped_script(script, copy, changed);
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

namespace {

// What the guarded fingerprint reads, and what it makes.
struct ViewPrint {
    const ScriptFile *script;
    uint64_t fingerprint;
};

} // namespace

static int print_view(void *context) {
    ViewPrint *job = (ViewPrint *)context;
    Fingerprint print;
    fingerprint_start(&print);
    fingerprint_add(&print, job->script->view, (size_t)job->script->size);
    job->fingerprint = fingerprint_end(&print);
    return 1;
}

// Where the script's times may not tell a change made now, the fingerprint
// of the bytes read, for the commit. Returns 0 where reading the view
// faulted (another program cut the script short).
static int take_fingerprint(const ScriptFile *script, CommitPlan *plan) {
    plan->fingerprinted = script->recent;
    ViewPrint job = {script, 0};
    int done = 1;
    if (script->recent && !platform_call_guarded(print_view, &job, &done))
        return 0;
    plan->fingerprint = job.fingerprint;
    return 1;
}

// Scans the script that is open and mapped without writing; at its first
// change, writes its copy. A script that no rule changes is only read: no
// name beside it is made; what a run of the tool left at the copy's name is
// cleared, and anything else there is reported (it may be a save that a run
// cut short moved there), as for a script that needs its copy.
// Returns 1 when the copy is complete and holds a change, so that it is to
// be committed once the script is released; else the copy is gone or was
// never made.
static int pass_mapped_script(const ScriptFile *script, const char *path,
                              CommitPlan *plan) {
    static Output copy; // too large for a thread's stack on every system
    output_start(&copy, PLATFORM_NO_HANDLE, 1);
    int changed = 0;
    if (!scan_mapped_script(script, &copy, &changed)) {
        report_failure("Unable to read file \"", path, "\".\n");
        return 0;
    }
    int named =
        derive_name(plan->copy, path, ".new") && derive_name(plan->backup, path, ".sdk");
    if (!changed) {
        if (named && !clear_copy_name(script, plan, &copy))
            report_failure("Unable to create file \"", plan->copy, "\".\n");
        return 0;
    }
    if (!named) {
        report_failure("Unable to create file \"", path, ".new\".\n");
        return 0;
    }
    if (!take_fingerprint(script, plan)) {
        report_failure("Unable to read file \"", path, "\".\n");
        return 0;
    }
    intptr_t handle = create_copy(script, plan, &copy);
    if (handle == PLATFORM_NO_HANDLE) {
        report_failure("Unable to create file \"", plan->copy, "\".\n");
        return 0;
    }
    output_start(&copy, handle, 0);
    if (write_copy(script, &copy, path, plan->copy, &changed) && changed)
        return 1;
    drop_copy(script, plan);
    return 0;
}

// Maps the open script and writes its copy. Returns 1 when the copy is to be
// committed. Everything but the folder and the pass lock is released on
// return.
static int pass_script(ScriptFile *script, const char *path, CommitPlan *plan) {
    int commit = 0;
    if (!platform_create_mapping(script))
        report_failure("Unable to create file mapping for \"", path, "\".\n");
    else if (!platform_map_view(script))
        report_failure("Unable to map view of \"", path, "\".\n");
    else
        commit = pass_mapped_script(script, path, plan);
    platform_unmap_view(script);
    platform_close_mapping(script);
    platform_close_script(script);
    return commit;
}

void run_state_init(RunState *run) {
    run->folder = PLATFORM_NO_HANDLE;
    run->folder_name[0] = '\0';
    run->lock_wait_left = PLATFORM_LOCK_WAIT_MS;
}

void finish_run(RunState *run) {
    if (run->folder == PLATFORM_NO_HANDLE)
        return;
    if (!platform_flush_folder(run->folder))
        report_failure("Unable to write file \"", run->folder_name, "\".\n");
    platform_close_folder(&run->folder);
}

// The script's folder becomes the run's folder of the last commits, unless it
// already is.
static void keep_folder(RunState *run, ScriptFile *script, const char *path) {
    if (run->folder != PLATFORM_NO_HANDLE)
        return;
    run->folder = script->folder;
    script->folder = PLATFORM_NO_HANDLE;
    if (script->name_at == 0)
        snprintf(run->folder_name, sizeof run->folder_name, ".");
    else
        snprintf(run->folder_name, sizeof run->folder_name, "%.*s", (int)script->name_at,
                 path);
}

void process_script(const char *path, RunState *run) {
    CommitPlan plan;
    ScriptFile script;
    script_file_init(&script);
    int opened = platform_open_script(path, &script, &run->lock_wait_left);
    // The run has left the folder of its last commits.
    if (run->folder != PLATFORM_NO_HANDLE && script.folder != PLATFORM_NO_HANDLE &&
        !platform_same_folder(run->folder, script.folder))
        finish_run(run);
    if (!opened)
        report_failure("Unable to open \"", path, "\".\n");
    else if (pass_script(&script, path, &plan) && commit_copy(&script, path, &plan))
        keep_folder(run, &script, path);
    // Released last, so that a second run never meets a half-committed copy.
    platform_release_lock(&script);
    platform_close_folder(&script.folder);
}
