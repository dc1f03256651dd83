// What a run finds at the names beside a script when it starts: what a run
// that was killed left there, what an earlier run left, or another program's
// or user's file. The run takes over only what is its own and leaves the
// rest, saying so. POSIX only.
#include "other_user.h"
#include "paused_run.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

static const std::string original = "<section>\r\nscale = 1.500000\r\n</section>\r\n";
static const std::string rewritten = "<section>\r\nscale = 1.5\r\n</section>\r\n";

// A script updated since its backup was made: it fires again.
static const std::string updated = "<section>\r\nscale = 2.500000\r\n</section>\r\n";
static const std::string updated_rewrite = "<section>\r\nscale = 2.5\r\n</section>\r\n";

// What may stand at the copy's name: a copy of this script cut short or
// complete, or the old bytes a trade of names left there, are the tool's own
// and go without a word; an editor's save that a trade put there, or another
// program's file, stays and is reported; a symbolic link goes and is never
// written through.
TEST(Leftovers, WhatStandsAtTheCopysNameWhenARunStarts) {
    std::string root = scratch_folder("leftover_copy");
    std::string mod = root + "/mod", script = mod + "/a.xml";
    std::string elsewhere = root + "/elsewhere.txt", streams = root + "/streams";
    fs::create_directories(streams);
    const std::string edited = "<section>\r\nscale = 3.250000\r\n</section>\r\n";
    enum Outcome { COMMITTED, REMOVED, REPORTED };
    enum Copy { BYTES, BACKUPS_SECOND_NAME, LINK };
    struct Case {
        const char *what;
        std::string script;
        const char *backup; // X.sdk's bytes, or none
        Copy copy;
        std::string bytes; // for BYTES
        Outcome outcome;
    } cases[] = {
        {"an empty copy", original, nullptr, BYTES, "", COMMITTED},
        {"half a copy", original, nullptr, BYTES,
         rewritten.substr(0, rewritten.size() / 2), COMMITTED},
        {"a whole copy", original, nullptr, BYTES, rewritten, COMMITTED},
        {"the backup's second name after a trade", rewritten, original.c_str(),
         BACKUPS_SECOND_NAME, "", REMOVED},
        {"the old bytes after a trade", rewritten, original.c_str(), BYTES, original,
         REMOVED},
        {"an editor's save after a trade", rewritten, original.c_str(), BYTES, edited,
         REPORTED},
        {"another program's file", original, nullptr, BYTES, "another program's notes\n",
         REPORTED},
        {"a symbolic link", original, nullptr, LINK, "", COMMITTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(mod);
        fs::create_directories(mod);
        write_file(elsewhere, "another file's bytes");
        write_file(script, c.script);
        if (c.backup)
            write_file(script + ".sdk", c.backup);
        if (c.copy == BYTES)
            write_file(script + ".new", c.bytes);
        else if (c.copy == BACKUPS_SECOND_NAME)
            fs::create_hard_link(script + ".sdk", script + ".new");
        else
            fs::create_symlink(elsewhere, script + ".new");
        std::string script_was = file_state(script);
        std::string backup_was = file_state(script + ".sdk");
        std::string copy_was = file_state(script + ".new");
        ToolRun run = run_limited(joined(tool_words(), {script}), streams, 120);
        EXPECT_EQ(read_file(elsewhere), "another file's bytes");
        if (c.outcome == COMMITTED) {
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(read_file(script), rewritten);
            EXPECT_EQ(read_file(script + ".sdk"), original);
            EXPECT_EQ(names_in(mod), "a.xml a.xml.sdk");
        } else {
            EXPECT_EQ(run.err, c.outcome == REMOVED
                                   ? ""
                                   : "Unable to create file \"" + script + ".new\".\n");
            EXPECT_EQ(file_state(script), script_was);
            EXPECT_EQ(file_state(script + ".sdk"), backup_was);
            EXPECT_EQ(file_state(script + ".new"),
                      c.outcome == REMOVED ? "nothing" : copy_was);
        }
    }
}

// A backup that holds exactly the script's bytes, of the script's owner or
// the runner, is the script's backup (a run on a drive without hard links
// made it, and was stopped before its replace): the commit goes ahead and
// the backup stays as it is. Any other file at the backup's name is never
// replaced: the script keeps its bytes, the copy stays under ".new".
TEST(Leftovers, ABackupHoldingExactlyTheScriptsBytesIsTheScriptsBackup) {
    std::string why = refusal(NEED_ROOT);
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string root = scratch_folder("leftover_backup");
    std::string mod = root + "/mod", script = mod + "/a.xml", backup = script + ".sdk";
    std::string streams = root + "/streams";
    fs::create_directories(streams);
    struct Case {
        const char *what;
        std::string script;
        std::string rewrite; // of the script
        uid_t script_owner;
        std::string backup; // its bytes; "" for a symbolic link to the script
        uid_t backup_owner;
        bool taken;
    } cases[] = {
        {"the script's bytes, the runner's", original, rewritten, 0, original, 0, false},
        {"the script's bytes, the script owner's", original, rewritten, 65534, original,
         65534, false},
        {"the script's bytes, the runner's, of another's script", original, rewritten,
         65534, original, 0, false},
        {"the script's bytes, a third user's", original, rewritten, 65534, original,
         12345, true},
        {"an older backup, the script updated since", updated, updated_rewrite, 0,
         original, 0, true},
        {"the first half of the script's bytes", original, rewritten, 0,
         original.substr(0, original.size() / 2), 0, true},
        {"a symbolic link to the script", original, rewritten, 0, "", 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(mod);
        fs::create_directories(mod);
        write_file(script, c.script);
        ASSERT_EQ(chown(script.c_str(), c.script_owner, c.script_owner), 0);
        if (!c.backup.empty())
            write_file(backup, c.backup);
        else
            fs::create_symlink("a.xml", backup);
        ASSERT_EQ(lchown(backup.c_str(), c.backup_owner, c.backup_owner), 0);
        std::string script_was = file_state(script), backup_was = file_state(backup);
        ToolRun run = run_limited(joined(tool_words(), {script}), streams, 120);
        EXPECT_EQ(file_state(backup), backup_was);
        if (c.taken) {
            EXPECT_EQ(run.err, "Unable to create backup \"" + backup + "\".\n");
            EXPECT_EQ(file_state(script), script_was);
            EXPECT_EQ(read_file(script + ".new"), c.rewrite);
        } else {
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(read_file(script), c.rewrite);
            EXPECT_EQ(names_in(mod), "a.xml a.xml.sdk");
        }
    }
}

// A file at the copy's name that no run made goes only where its bytes are
// kept elsewhere. Another user's file at the backup's name keeps nothing for
// anyone: she may change or remove it at any moment. In a sticky folder she
// cannot remove the runner's file at the copy's name herself; a copy of its
// bytes at the backup's name must not make the runner's run remove it for
// her. The file stays and is reported, as another user's backup is never
// taken for the script's.
TEST(Leftovers, AnotherUsersFileAtTheBackupsNameKeepsNothingForTheCopysName) {
    std::string why = refusal(NEED_NOBODY);
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string root = scratch_folder("leftover_vouched");
    std::string mod = root + "/mod", script = mod + "/a.xml";
    std::string streams = root + "/streams";
    fs::create_directories(mod);
    fs::create_directories(streams);
    ASSERT_EQ(chmod(mod.c_str(), 01777), 0);
    const std::string notes = "her notes\n";
    // The runner's script and her notes at the copy's name; nobody's copy of
    // the notes at the backup's name.
    for (const std::string &name : {script, script + ".new"}) {
        write_file(name, name == script ? original : notes);
        ASSERT_EQ(chown(name.c_str(), 12345, 12345), 0);
    }
    write_file(script + ".sdk", notes);
    ASSERT_EQ(chown((script + ".sdk").c_str(), 65534, 65534), 0);
    std::string copy_was = file_state(script + ".new");
    std::string backup_was = file_state(script + ".sdk");
    const std::vector<std::string> runner = {"setpriv", "--reuid=12345", "--regid=12345",
                                             "--groups=12345"};
    ToolRun run =
        run_limited(joined(joined(runner, tool_words()), {script}), streams, 120);
    EXPECT_EQ(run.err, "Unable to create file \"" + script + ".new\".\n");
    EXPECT_EQ(file_state(script + ".new"), copy_was)
        << "her notes went on the word of nobody's file, which nobody may remove";
    EXPECT_EQ(file_state(script + ".sdk"), backup_was);
    EXPECT_EQ(read_file(script), original);
}

// Root's run over another user's script is killed while its copy is still
// empty, before the copy took the script's guards. The empty file, root's
// and closed to others, holds no byte that could be lost. A run of the script's
// owner, in her own folder, takes it for the leftover it is and finishes,
// silently, as the next run after any kill does.
TEST(Leftovers, AnEmptyCopyOfAnotherUsersKilledRunIsTakenOver) {
    std::string why = refusal(NEED_TRACER | NEED_NOBODY);
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string root = scratch_folder("leftover_empty_root_copy");
    std::string mod = root + "/mod", script = mod + "/a.xml";
    std::string streams = root + "/streams";
    fs::create_directories(streams);
    struct Case {
        const char *what;
        std::string script;
        const char *killed_at; // the calls, the first of which is not made
        std::string after;
    } cases[] = {
        {"a copy killed before its guards", original, "fremovexattr,fchown", rewritten},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(mod);
        fs::create_directories(mod);
        ASSERT_EQ(chown(mod.c_str(), 65534, 65534), 0);
        write_file(script, c.script);
        ASSERT_EQ(chown(script.c_str(), 65534, 65534), 0);
        ToolRun killed = run_limited(
            joined({"strace", "-o", streams + "/trace", "-e",
                    std::string("inject=") + c.killed_at + ":signal=SIGKILL:when=1"},
                   joined(tool_words(), {script})),
            streams, 120);
        ASSERT_EQ(names_in(mod), "a.xml a.xml.new") << killed.err;
        ASSERT_EQ(read_file(script + ".new"), "");
        ToolRun next = run_limited(joined(joined(as_nobody(), tool_words()), {script}),
                                   streams, 120);
        EXPECT_EQ(next.err, "");
        EXPECT_EQ(read_file(script), c.after);
        EXPECT_EQ(names_in(mod), c.after == c.script ? "a.xml" : "a.xml a.xml.sdk");
    }
}
