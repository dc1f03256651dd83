#include "script/commit.h"

#include "script/fingerprint.h"
#include "script/report.h"

#include <cstring>

namespace {

// What making the backup came to.
enum BackupOutcome {
    BACKUP_NOT_MADE, // the name is taken or the system refused: nothing changed
    BACKUP_LINKED,   // a second name of the script, made by this run
    BACKUP_COPIED,   // a durable copy of the script's bytes, made by this run
    BACKUP_FOUND,    // the backup name already is the script itself: a run was
                     // cut short between its backup and its replace
    BACKUP_MATCHED,  // the backup name already holds exactly the script's
                     // bytes: a run's copied backup, cut short after its flush
    BACKUP_LOST,     // the script was cut short while it was copied: nothing
                     // changed
    BACKUP_TAKEN,    // the name is taken (a step of the procedure, not its end)
};

} // namespace

static void report_replace(const char *path) {
    report_failure("Unable to replace \"", path, "\".\n");
}

// Where the commit's reads go: a multiple of eight bytes, as a fingerprint
// asks of its pieces.
enum { CHUNK = 256 * 1024 };
static char chunks[2][CHUNK];

// Reads up to `length` bytes at `offset` of the file at `handle`, as many as
// the file holds: a short count only at its end. Returns the count, or -1.
static int64_t read_fully(intptr_t handle, uint64_t offset, char *bytes, size_t length) {
    size_t filled = 0;
    while (filled < length) {
        int64_t got =
            platform_read_at(handle, offset + filled, bytes + filled, length - filled);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        filled += (size_t)got;
    }
    return (int64_t)filled;
}

// The size of the next chunk of a file of `size` bytes from `done` on.
static size_t next_chunk(uint64_t size, uint64_t done) {
    uint64_t left = size - done;
    return left < CHUNK ? (size_t)left : (size_t)CHUNK;
}

// The script's bytes, as it was read, from the file still held.
static int copy_script_bytes(const ScriptFile *script, intptr_t to) {
    for (uint64_t done = 0; done < script->size;) {
        size_t want = next_chunk(script->size, done);
        if (read_fully(script->lock, done, chunks[0], want) != (int64_t)want)
            return WRITE_SOURCE_LOST; // cut short by another program
        int written = platform_write(to, chunks[0], want);
        if (written != WRITE_DONE)
            return written;
        done += want;
    }
    return WRITE_DONE;
}

int same_bytes(intptr_t a, intptr_t b, uint64_t size) {
    for (uint64_t done = 0; done < size;) {
        size_t want = next_chunk(size, done);
        if (read_fully(a, done, chunks[0], want) != (int64_t)want ||
            read_fully(b, done, chunks[1], want) != (int64_t)want ||
            memcmp(chunks[0], chunks[1], want) != 0)
            return 0;
        done += want;
    }
    return 1;
}

// Fills the claimed backup `file` (empty) as the copy is filled: the script's
// guards, its exact bytes, its final bits, all on the disk before the copy
// may take the script's name; then its attributes. Closes it; a backup half
// made is removed.
static int fill_backup(const ScriptFile *script, intptr_t file, const char *backup,
                       const FileIdentity *made) {
    int outcome = platform_copy_permissions(file, script)
                      ? copy_script_bytes(script, file)
                      : WRITE_FAILED;
    if (outcome == WRITE_DONE) {
        platform_finish_permissions(file, script);
        if (!platform_sync_copy(file))
            outcome = WRITE_FAILED;
    }
    if (!platform_close_copy(file) && outcome == WRITE_DONE)
        outcome = WRITE_FAILED;
    if (outcome == WRITE_DONE) {
        platform_restore_attributes(backup, script, 0);
        return BACKUP_COPIED;
    }
    platform_remove_beside(script, backup, made);
    return outcome == WRITE_SOURCE_LOST ? BACKUP_LOST : BACKUP_NOT_MADE;
}

// One attempt at the backup: a second name, or where the system gives none,
// a copy in a name claimed exclusively (which fails on a taken name, and is
// this run's own once made). Returns one of BackupOutcome.
static int try_backup(ScriptFile *script, const char *path, const char *backup,
                      FileIdentity *made) {
    switch (platform_link_beside(script, path, backup, made)) {
    case LINK_MADE:
        return BACKUP_LINKED;
    case LINK_NAME_TAKEN:
        return BACKUP_TAKEN;
    case LINK_UNSUPPORTED:
        break;
    default:
        return BACKUP_NOT_MADE;
    }
    int taken = 0;
    intptr_t file = platform_create_beside(script, backup, &taken, made);
    if (file != PLATFORM_NO_HANDLE)
        return fill_backup(script, file, backup, made);
    return taken ? BACKUP_TAKEN : BACKUP_NOT_MADE;
}

// Both names lead to one file, not following a link: the backup is the
// script itself (also where the script's name is a link, which the backup is
// then a second name of).
static int is_script_itself(const ScriptFile *script, const char *path,
                            const NameStatus *at_backup) {
    NameStatus at_script;
    return (at_backup->kind == NAME_FILE || at_backup->kind == NAME_LINK) &&
           at_backup->links >= 2 && platform_look_at(script, path, &at_script) &&
           at_script.kind == at_backup->kind &&
           same_identity(&at_script.identity, &at_backup->identity);
}

// A regular file of the runner's or the script's owner that holds exactly
// the script's bytes: a backup made as a copy whose commit was cut short
// after its flush. Another user's file is never taken for the only copy of
// the original, whatever it holds.
static int holds_script_bytes(const ScriptFile *script, const char *backup) {
    NameStatus opened;
    intptr_t file = platform_open_beside(script, backup, &opened);
    if (file == PLATFORM_NO_HANDLE)
        return 0;
    int same = opened.owned && opened.size == script->size &&
               same_bytes(file, script->lock, script->size);
    platform_close_copy(file);
    return same;
}

// An empty file of one name, the runner's to remove: what a run cut short
// left after it claimed the backup's name and before it wrote a byte. It
// holds nothing that could be lost (a script with no bytes never fires a
// rule), and is removed, never written into (another user may hold it open).
static int drop_claim(const ScriptFile *script, const char *backup,
                      const NameStatus *at_backup) {
    return at_backup->kind == NAME_FILE && at_backup->size == 0 &&
           at_backup->links == 1 && at_backup->removable &&
           platform_remove_beside(script, backup, &at_backup->identity) == REMOVE_DONE;
}

// Makes the backup, or finds what a run cut short left at its name. Returns
// one of BackupOutcome but BACKUP_TAKEN.
static int make_backup(ScriptFile *script, const char *path, const char *backup,
                       FileIdentity *made) {
    int outcome = try_backup(script, path, backup, made);
    if (outcome != BACKUP_TAKEN)
        return outcome;
    NameStatus at_backup;
    if (!platform_look_at(script, backup, &at_backup))
        return BACKUP_NOT_MADE;
    if (is_script_itself(script, path, &at_backup))
        return BACKUP_FOUND;
    if (at_backup.kind == NAME_FILE && holds_script_bytes(script, backup))
        return BACKUP_MATCHED;
    if (!drop_claim(script, backup, &at_backup))
        return BACKUP_NOT_MADE;
    outcome = try_backup(script, path, backup, made);
    return outcome == BACKUP_TAKEN ? BACKUP_NOT_MADE : outcome;
}

// Makes the backup, or reports why it could not: its name is taken, or the
// script was cut short while it was copied, in which case the copy, made
// from bytes that are no longer the script's, goes too.
static int back_up(ScriptFile *script, const char *path, const CommitPlan *plan,
                   FileIdentity *made) {
    int backup = make_backup(script, path, plan->backup, made);
    if (backup == BACKUP_LOST) {
        drop_copy(script, plan);
        report_failure("Unable to read file \"", path, "\".\n");
    } else if (backup == BACKUP_NOT_MADE) {
        report_failure("Unable to create backup \"", plan->backup, "\".\n");
    }
    return backup;
}

// Takes back the backup this run made for a commit that is not going ahead,
// where its name still leads to what was made; a backup found made stays as
// it was found. A removal the system refuses leaves the backup beside the
// script, and says so.
static void undo_backup(const ScriptFile *script, const char *backup, int outcome,
                        const FileIdentity *made) {
    if (outcome != BACKUP_LINKED && outcome != BACKUP_COPIED)
        return;
    if (platform_remove_beside(script, backup, made) == REMOVE_FAILED)
        report_failure("Unable to remove backup \"", backup, "\".\n");
}

// Where the script's times may not tell a change made now, its bytes are
// read again and held to those the pass read.
static int holds_bytes_read(const ScriptFile *script, const CommitPlan *plan) {
    if (!plan->fingerprinted)
        return 1;
    Fingerprint print;
    fingerprint_start(&print);
    uint64_t done = 0;
    for (int64_t got = CHUNK; got == CHUNK; done += (uint64_t)got) {
        got = read_fully(script->lock, done, chunks[0], CHUNK);
        if (got < 0)
            return 0;
        fingerprint_add(&print, chunks[0], (size_t)got);
    }
    return done == script->size && fingerprint_end(&print) == plan->fingerprint;
}

void drop_copy(const ScriptFile *script, const CommitPlan *plan) {
    platform_remove_beside(script, plan->copy, &plan->copy_made);
}

// Where another program changed the script during the pass, the copy, made
// from bytes that are no longer the script's, is of no use and goes; where
// the script is as it was, it stays under its name (the next run takes it
// for its own stale copy).
int commit_copy(ScriptFile *script, const char *path, const CommitPlan *plan) {
    if (!platform_is_script_unchanged(script, path)) {
        drop_copy(script, plan);
        report_replace(path);
        return 0;
    }
    FileIdentity made = FileIdentity();
    int backup = back_up(script, path, plan, &made);
    if (backup == BACKUP_NOT_MADE || backup == BACKUP_LOST)
        return 0;
    int linked = backup == BACKUP_LINKED || backup == BACKUP_FOUND;
    int unchanged =
        platform_is_script_unchanged(script, path) && holds_bytes_read(script, plan);
    int replaced = REPLACE_FAILED;
    if (unchanged) {
        replaced = platform_replace_file(script, plan->copy, path, &plan->copy_made);
        if (replaced == REPLACE_DONE) {
            platform_restore_attributes(path, script, 1);
            if (linked)
                platform_restore_attributes(plan->backup, script, 0);
            return 1;
        }
    }
    // The state is as before the pass, or as the other program left it.
    report_replace(path);
    undo_backup(script, plan->backup, backup, &made);
    if (!unchanged || replaced == REPLACE_SAVED)
        drop_copy(script, plan);
    return 0;
}
