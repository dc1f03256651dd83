// The tool among other users and other programs: a run held at a chosen
// system call (strace's delay injection) while someone else acts on its
// folder, runs by a user who is not root, and failures injected into the
// calls that read a script's attributes.
#include "other_user.h"
#include "paused_run.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

static const std::string original = "<section>\r\nscale = 1.500000\r\n</section>\r\n";
static const std::string rewritten = "<section>\r\nscale = 1.5\r\n</section>\r\n";

// What nobody could open in `folder`: "read NAME" or "write NAME" on a line
// for each entry opened that way. Nothing is created (nobody may not write
// the folder) and nothing is written.
static std::string opened_by_nobody(const std::string &folder) {
    std::vector<std::string> words = joined(
        {"timeout", "20"},
        joined(as_nobody(), {"sh", "-c",
                             "for f; do (: <\"$f\") && echo \"opened read ${f##*/}\"; "
                             "(: >>\"$f\") && echo \"opened write ${f##*/}\"; done",
                             "sh"}));
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, error))
        words.push_back(entry.path().string());
    std::string said, opened;
    run_shell(shell_words(words), &said);
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("opened ", 0) == 0)
            opened += line.substr(7) + "\n";
    }
    return opened;
}

static std::string shell_output(const std::string &command) {
    std::string said;
    run_shell(command, &said);
    return said;
}

static mode_t mode_of(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// An open of the script itself, by its path or by its name in an open folder.
static bool opens_the_script(const std::string &line) {
    return line.find("/a.xml\",") != std::string::npos ||
           line.find("\"a.xml\",") != std::string::npos;
}

// The longest piece of a gathered write, as its trace line shows it.
static size_t longest_piece(const std::string &line) {
    size_t longest = 0;
    const std::string key = "iov_len=";
    for (size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1))
        longest = std::max(longest, (size_t)std::stoull(line.substr(at + key.size())));
    return longest;
}

static bool creates_a_file(const std::string &line) {
    return line.find("O_CREAT") != std::string::npos ||
           line.find("O_TMPFILE") != std::string::npos;
}

// Another user swaps the mod's folder for a symbolic link to a folder of
// hers while the run has just opened the script. The run goes on in the
// folder it opened, or stops; it writes nothing where the link leads.
TEST(SharedFolder, AFolderSwappedForALinkLeadsTheRunNowhere) {
    std::string why = refusal(NEED_TRACER);
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string root = scratch_folder("shared_swap");
    std::string mod = root + "/mods/mod", moved = root + "/mods/moved";
    std::string other = root + "/other", script = mod + "/a.xml";
    const std::string others = "<section>\r\nscale = 2.500000\r\n</section>\r\n";
    auto set_scene = [&] {
        fs::remove_all(root + "/mods");
        fs::remove_all(other);
        fs::create_directories(mod);
        fs::create_directories(other);
        write_file(script, original);
        write_file(other + "/a.xml", others);
    };
    set_scene();
    int nth = number_of_call("openat", opens_the_script, {script}, root);
    ASSERT_GT(nth, 0);
    ToolRun run;
    ASSERT_TRUE(act_in_pause(
        {"openat", nth, false}, {script}, root, set_scene,
        [&] {
            std::error_code error;
            fs::rename(mod, moved, error);
            EXPECT_FALSE(error) << error.message();
            fs::create_directory_symlink(other, mod, error);
            EXPECT_FALSE(error) << error.message();
        },
        &run));
    EXPECT_EQ(names_in(other), "a.xml") << run.err;
    EXPECT_EQ(read_file(other + "/a.xml"), others);
    if (read_file(moved + "/a.xml") == rewritten) {
        EXPECT_EQ(read_file(moved + "/a.xml.sdk"), original);
        EXPECT_FALSE(file_exists(moved + "/a.xml.new"));
    } else {
        EXPECT_EQ(read_file(moved + "/a.xml"), original);
        EXPECT_FALSE(file_exists(moved + "/a.xml.sdk"));
    }
}

// Another program changes the script once the copy is written and flushed:
// an editor's new file renamed over it, a write into the script itself (of
// the same length, so that only its time tells it; or longer, or shorter),
// or a change that leaves its bytes and their time alone but moves its
// change time: its mode, an ACL entry, its owner, or a write of the same
// length whose last write time is put back after it (as `cp -p` and
// `rsync -t --inplace` do). The run must not commit its rewrite of what it
// read: the change stays as that program left it, no backup is made, and
// the copy, made from what the script no longer is, goes too.
TEST(SharedFolder, EveryChangeDuringThePassIsKept) {
    std::string why = refusal(NEED_TRACER);
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string root = scratch_folder("shared_editor");
    std::string mod = root + "/mod", script = mod + "/a.xml";
    const std::string edited = "<section>\r\nscale = 3.250000\r\n</section>\r\n";
    const std::string appended = "<!-- saved -->\r\n";
    auto write_in_place = [&](const std::string &bytes, int flags) {
        int fd = open(script.c_str(), O_WRONLY | flags);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        close(fd);
    };
    auto stat_of = [](const std::string &path) {
        struct stat st = {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        return st;
    };
    auto shell = [](const std::string &command) {
        std::string said;
        EXPECT_TRUE(run_shell(command, &said)) << command << ": " << said;
    };
    struct Change {
        const char *how;
        int needs;
        std::function<void()> prepare; // on the script, before the run
        std::function<void()> act;
        std::string left;
        std::function<void()> kept; // checks what the change left besides the bytes
    };
    const Change changes[] = {
        {"a new file renamed over it", 0, [] {},
         [&] {
             write_file(mod + "/.a.xml.saving", edited);
             EXPECT_EQ(std::rename((mod + "/.a.xml.saving").c_str(), script.c_str()), 0);
         },
         edited, [] {}},
        {"its bytes written in place", 0, [] {}, [&] { write_in_place(edited, 0); },
         edited, [] {}},
        {"bytes appended", 0, [] {}, [&] { write_in_place(appended, O_APPEND); },
         original + appended, [] {}},
        {"cut short", 0, [] {}, [&] { EXPECT_EQ(truncate(script.c_str(), 11), 0); },
         original.substr(0, 11), [] {}},
        {"chmod 600", 0, [] {}, [&] { EXPECT_EQ(chmod(script.c_str(), 0600), 0); },
         original,
         [&] { EXPECT_EQ(mode_of(script), 0600u) << std::oct << mode_of(script); }},
        {"an ACL entry removed", NEED_ACL,
         [&] { shell("setfacl -m u:65534:rw- '" + script + "'"); },
         [&] { shell("setfacl -x u:65534 '" + script + "'"); }, original,
         [&] {
             std::string acl = shell_output(
                 "getfacl --absolute-names --omit-header --numeric '" + script + "'");
             EXPECT_EQ(acl.find("user:65534:"), std::string::npos) << acl;
         }},
        {"chown", 0, [] {}, [&] { EXPECT_EQ(chown(script.c_str(), 65534, 65534), 0); },
         original,
         [&] {
             struct stat st = stat_of(script);
             EXPECT_EQ(st.st_uid, 65534u);
             EXPECT_EQ(st.st_gid, 65534u);
         }},
        {"written in place, its last write time put back", 0, [] {},
         [&] {
             struct stat before = stat_of(script);
             write_in_place(edited, 0);
             struct timespec times[2] = {before.st_atim, before.st_mtim};
             EXPECT_EQ(utimensat(AT_FDCWD, script.c_str(), times, 0), 0);
             struct stat after = stat_of(script);
             EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
             EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
         },
         edited, [] {}},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.how);
        std::string refused = refusal(change.needs);
        if (!refused.empty()) {
            std::printf("%s: skipped, %s\n", change.how, refused.c_str());
            continue;
        }
        auto set_scene = [&] {
            fs::remove_all(mod);
            fs::create_directories(mod);
            write_file(script, original);
            EXPECT_EQ(chmod(script.c_str(), 0644), 0);
            change.prepare();
        };
        ToolRun run;
        ASSERT_TRUE(act_in_pause({"fsync,fdatasync", 1, false}, {script}, root, set_scene,
                                 change.act, &run));
        EXPECT_EQ(run.err, "Unable to replace \"" + script + "\".\n");
        EXPECT_EQ(read_file(script), change.left);
        EXPECT_EQ(names_in(mod), "a.xml");
        change.kept();
    }
}

// A root script that nobody may read, in a folder nobody may enter: a
// setgid folder of nobody's group, or one whose default ACL grants nobody
// access to new files. Held at the copy's creation and at its flush, the
// run's folder holds nothing that nobody can open, nor does it after.
TEST(SharedFolder, NobodyCanOpenTheCopyWhileItIsWritten) {
    std::string why = refusal(NEED_ROOT | NEED_TRACER | NEED_ACL);
    if (!why.empty())
        GTEST_SKIP() << why;
    struct Variant {
        const char *name;
        const char *folder_setup; // run on the folder, given as $1
    } variants[] = {
        {"setgid folder", "chgrp 65534 \"$1\" && chmod 2750 \"$1\""},
        {"default ACL", "chmod 755 \"$1\" && setfacl -d -m u:65534:rw- \"$1\""},
    };
    for (const Variant &variant : variants) {
        std::string root = scratch_folder(std::string("shared_copy_") + variant.name);
        std::string mod = root + "/mod", script = mod + "/a.xml";
        std::string opened;
        auto set_scene = [&] {
            fs::remove_all(mod);
            fs::create_directories(mod);
            write_file(script, original);
            EXPECT_EQ(chown(script.c_str(), 0, 0), 0);
            EXPECT_EQ(chmod(script.c_str(), 0640), 0);
            std::string said;
            EXPECT_TRUE(run_shell("set -- '" + mod + "'; " + variant.folder_setup, &said))
                << said;
            opened.clear();
        };
        set_scene();
        // The folder is open to nobody as it should be: a file that grants
        // nobody access can be opened.
        std::string probe = mod + "/probe";
        write_file(probe, "");
        ASSERT_EQ(chmod(probe.c_str(), 0666), 0);
        std::string probed = opened_by_nobody(mod);
        remove_file(probe);
        if (probed != "read probe\nwrite probe\n")
            GTEST_SKIP() << "nobody cannot reach " << mod << ": " << probed;

        int nth = number_of_call("openat", creates_a_file, {script}, root);
        ASSERT_GT(nth, 0) << variant.name;
        struct Point {
            const char *name;
            Pause pause;
        } points[] = {
            {"just created", {"openat", nth, false}},
            {"flushed", {"fsync,fdatasync", 1, false}},
        };
        for (const Point &point : points) {
            ToolRun run;
            ASSERT_TRUE(act_in_pause(
                point.pause, {script}, root, set_scene,
                [&] { opened = opened_by_nobody(mod); }, &run))
                << variant.name << ", " << point.name;
            EXPECT_EQ(opened, "") << variant.name << ", copy " << point.name;
            EXPECT_EQ(run.err, "") << variant.name << ", " << point.name;
            EXPECT_EQ(read_file(script), rewritten) << variant.name << ", " << point.name;
            EXPECT_EQ(opened_by_nobody(mod), "")
                << variant.name << ", after the run held with the copy " << point.name;
        }
    }
}

// The listing of a script's attributes fails (too many names, or the disk):
// its ACL, which keeps nobody out, still reaches the rewritten script, or the
// copy is not committed.
TEST(SharedFolder, AFailedAttributeListingNeverDropsTheAcl) {
    std::string why = refusal(NEED_TRACER | NEED_ACL);
    if (!why.empty())
        GTEST_SKIP() << why;
    for (const char *error : {"E2BIG", "EIO"}) {
        std::string root = scratch_folder(std::string("shared_listing_") + error);
        std::string script = root + "/mod/a.xml";
        fs::create_directories(root + "/mod");
        write_file(script, original);
        std::string said;
        ASSERT_TRUE(run_shell("setfacl -m u:65534:rw-,g::---,m::rw-,o::--- '" + script +
                                  "' && setfattr -n user.origin -v mod-kit '" + script +
                                  "' && chmod 660 '" + script + "'",
                              &said))
            << said;
        std::string calls = "flistxattr,listxattr,llistxattr";
        ToolRun run = run_limited(
            traced(root + "/trace",
                   {"-e", "trace=" + calls, "-e", "inject=" + calls + ":error=" + error},
                   {script}),
            root, 120);
        ASSERT_NE(run.status, -1) << error << ": " << run.err;
        ASSERT_NE(read_file(root + "/trace").find("(INJECTED)"), std::string::npos)
            << error << ": no listing failed:\n"
            << read_file(root + "/trace");
        if (read_file(script) == rewritten) {
            EXPECT_EQ(run.err, "") << error;
            std::string acl = shell_output(
                "getfacl --absolute-names --omit-header --numeric '" + script + "'");
            EXPECT_NE(acl.find("user:65534:rw-"), std::string::npos) << error << ":\n"
                                                                     << acl;
        } else {
            EXPECT_EQ(read_file(script), original) << error;
            EXPECT_EQ(run.err, "Unable to write file \"" + script + ".new\".\n") << error;
            EXPECT_FALSE(file_exists(script + ".sdk")) << error;
            EXPECT_FALSE(file_exists(script + ".new")) << error;
        }
    }
}

// Another program holds a shared lock on the first script and keeps it: the
// run waits a while, reports that script and rewrites the next one.
TEST(SharedFolder, AnotherProgramsLockHoldsAScriptForABoundedWait) {
    std::string root = scratch_folder("shared_lock");
    std::string mod = root + "/mod", first = mod + "/a.xml", next = mod + "/b.xml";
    fs::create_directories(mod);
    write_file(first, original);
    write_file(next, original);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    Started holder;
    holder.pid = fork();
    if (holder.pid == 0) {
        setpgid(0, 0);
        close(ready[0]);
        int fd = open(first.c_str(), O_RDONLY);
        if (fd < 0 || flock(fd, LOCK_SH) != 0 || write(ready[1], "1", 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    ASSERT_GT(holder.pid, 0);
    setpgid(holder.pid, holder.pid);
    close(ready[1]);
    char locked = 0;
    ssize_t got = read(ready[0], &locked, 1);
    close(ready[0]);
    ASSERT_EQ(got, 1) << "the other program took no lock";

    Clock::time_point start = Clock::now();
    ToolRun run = run_limited(joined(tool_words(), {first, next}), root, 40);
    ASSERT_NE(run.status, -1) << "the run still waited for the lock after 40 s";
    std::printf("the run ended after %.1f s\n", seconds_since(start));
    EXPECT_EQ(run.err, "Unable to open \"" + first + "\".\n");
    EXPECT_EQ(read_file(next), rewritten);
    EXPECT_EQ(read_file(first), original);
    EXPECT_EQ(names_in(mod), "a.xml b.xml b.xml.sdk");
}

// Another user holds shared locks on three of five scripts, for longer than
// the test lasts (a shared lock needs only read access). The run waits about
// ten seconds in all, not ten for each: once that is spent, a script still
// locked is reported at once. The others are rewritten.
TEST(SharedFolder, ARunWaitsForLockedScriptsOnceInAll) {
    std::string why = refusal(NEED_NOBODY);
    if (!why.empty())
        GTEST_SKIP() << why;
    if (!run_shell("command -v flock"))
        FAIL() << "flock is missing: apt-get install util-linux";
    std::string root = scratch_folder("shared_locks");
    std::string mod = root + "/mod";
    fs::create_directories(mod);
    const char *names[] = {"a.xml", "b.xml", "c.xml", "d.xml", "e.xml"};
    std::vector<std::string> scripts;
    for (const char *name : names) {
        scripts.push_back(mod + "/" + name);
        write_file(scripts.back(), original);
        ASSERT_EQ(chmod(scripts.back().c_str(), 0644), 0);
    }
    std::string holder_streams = root + "/holder";
    fs::create_directories(holder_streams);
    Started holder;
    ASSERT_TRUE(start(&holder,
                      joined(as_nobody(), {"flock", "-s", scripts[0], "flock", "-s",
                                           scripts[2], "flock", "-s", scripts[4], "sh",
                                           "-c", "echo locked; exec sleep 600"}),
                      holder_streams));
    Clock::time_point asked = Clock::now();
    while (read_file(holder_streams + "/out") != "locked\n" && seconds_since(asked) < 60)
        usleep(10000);
    ASSERT_EQ(read_file(holder_streams + "/out"), "locked\n")
        << "nobody took no locks: " << read_file(holder_streams + "/err");

    std::string streams = root + "/run";
    fs::create_directories(streams);
    Clock::time_point start = Clock::now();
    ToolRun run = run_limited(joined(tool_words(), scripts), streams, 60);
    double took = seconds_since(start);
    ASSERT_NE(run.status, -1) << "the run still waited for the locks after 60 s";
    std::printf("the run ended after %.1f s\n", took);
    EXPECT_LT(took, 20.0) << "the run waited for each locked script in turn";
    EXPECT_EQ(run.err, "Unable to open \"" + scripts[0] + "\".\nUnable to open \"" +
                           scripts[2] + "\".\nUnable to open \"" + scripts[4] + "\".\n");
    for (int i : {0, 2, 4})
        EXPECT_EQ(read_file(scripts[i]), original) << names[i];
    for (int i : {1, 3})
        EXPECT_EQ(read_file(scripts[i]), rewritten) << names[i];
    EXPECT_EQ(names_in(mod), "a.xml b.xml b.xml.sdk c.xml d.xml d.xml.sdk e.xml");
}

// A member of a script's group, who may not give the copy the script's
// owner, rewrites it: the script keeps its group, or the group loses its
// access; the runner's own group never gains it.
TEST(SharedFolder, ARunnerWhoMayNotGiveTheOwnerKeepsTheGroupOrClearsItsBits) {
    std::string why = refusal(NEED_NOBODY);
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string root = scratch_folder("shared_group");
    std::string mod = root + "/mod", script = mod + "/a.xml";
    fs::create_directories(mod);
    ASSERT_EQ(chown(mod.c_str(), 65534, 65534), 0);
    write_file(script, original);
    ASSERT_EQ(chown(script.c_str(), 0, 4242), 0);
    ASSERT_EQ(chmod(script.c_str(), 0664), 0);
    ToolRun run = run_limited(
        joined(joined(as_nobody("65534,4242"), tool_words()), {script}), root, 120);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(script), rewritten);
    EXPECT_EQ(read_file(script + ".sdk"), original);
    struct stat st;
    ASSERT_EQ(lstat(script.c_str(), &st), 0);
    EXPECT_TRUE(st.st_gid == 4242 || (st.st_mode & 070) == 0)
        << "group " << st.st_gid << ", mode " << std::oct << (st.st_mode & 07777);
}

// The copy's writes come from the script itself where a long run of it is
// unchanged. Another program cuts the script short just before such a
// write: that is a failed read of the script, and no copy is left.
TEST(SharedFolder, AScriptCutShortBeforeAWriteFromItIsAFailedRead) {
    std::string why = refusal(NEED_TRACER);
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string root = scratch_folder("shared_cut_short");
    std::string mod = root + "/mod", script = mod + "/a.xml";
    std::string long_script = "<section>\r\nscale = 1.500000\r\n";
    for (int i = 0; i < 4000; i++)
        long_script += "name = Alpha\r\n";
    long_script += "scale = 2.500000\r\n</section>\r\n";
    auto set_scene = [&] {
        fs::remove_all(mod);
        fs::create_directories(mod);
        write_file(script, long_script);
    };
    ToolRun run;
    ASSERT_TRUE(act_in_pause(
        {"writev", 1, true}, {script}, root, set_scene,
        [&] { EXPECT_EQ(truncate(script.c_str(), 0), 0); }, &run));
    // The held write is one that writes the long run.
    std::vector<std::string> writes = calls_in(read_file(root + "/trace"), "writev");
    ASSERT_FALSE(writes.empty());
    EXPECT_GE(longest_piece(writes[0]), 16384u) << writes[0].substr(0, 300);
    EXPECT_EQ(run.err, "Unable to read file \"" + script + "\".\n");
    EXPECT_EQ(names_in(mod), "a.xml");
}

// A set-id script of its own, rewritten by a user who is not root: the
// copy's writes must not clear its set-id bits.
TEST(SharedFolder, SetIdBitsOutliveTheCopysWrites) {
    std::string why = refusal(NEED_NOBODY);
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string root = scratch_folder("shared_set_id");
    std::string mod = root + "/mod", script = mod + "/a.xml";
    fs::create_directories(mod);
    ASSERT_EQ(chown(mod.c_str(), 65534, 65534), 0);
    write_file(script, original);
    ASSERT_EQ(chown(script.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(script.c_str(), 06754), 0);
    ToolRun run =
        run_limited(joined(joined(as_nobody(), tool_words()), {script}), root, 120);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(script), rewritten);
    EXPECT_EQ(mode_of(script), 06754u) << std::oct << mode_of(script);
}

// A script with a file capability (net_raw, permitted and effective),
// rewritten by root: the copy's writes must not clear it.
TEST(SharedFolder, AFileCapabilityOutlivesTheCopysWrites) {
    std::string why = refusal(NEED_ROOT | NEED_ACL);
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string script = scratch_folder("shared_capability") + "/a.xml";
    write_file(script, original);
    // Revision 2, effective; permitted: bit 13 (net_raw); inheritable: none.
    std::string said;
    if (!run_shell("setfattr -n security.capability -v "
                   "0x0100000200200000000000000000000000000000 '" +
                       script + "'",
                   &said))
        GTEST_SKIP() << "this file system keeps no file capabilities: " << said;
    std::string show =
        "getfattr --absolute-names -n security.capability -e hex '" + script + "'";
    std::string before = shell_output(show);
    ASSERT_NE(before.find("security.capability=0x01000002002000"), std::string::npos)
        << before;
    ToolRun run = run_limited(joined(tool_words(), {script}),
                              scratch_folder("shared_capability_streams"), 120);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(script), rewritten);
    EXPECT_EQ(shell_output(show), before);
}
