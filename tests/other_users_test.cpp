// Another user or another program against a run: what they could do to the
// files the run creates and commits, found by acting while the run is held
// at a chosen system call (strace's delay injection); the symbolic links
// they make for root to follow; and the names they hold in a folder they
// share with the script.
#include "other_user.h"
#include "paused_run.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

static const std::string original = "<section>\r\nscale = 1.500000\r\n</section>\r\n";
static const std::string rewritten = "<section>\r\nscale = 1.5\r\n</section>\r\n";

// Runs the bash script `body` with the arguments `arguments` (quoted here),
// its output and error streams joined in *said. A script that holds the tool
// uses hold(): it starts the rest of its line in the background under strace,
// held for four seconds before the first of the calls $CALLS (after it, with
// HOLD=delay_exit), its trace in
// $TRACE and its error stream in $ERR, and returns once the hold has begun,
// the pid in $HELD. What it started is killed when the script ends. The tool
// is "${Z[@]}", and "${nobody[@]}" runs what follows as nobody.
static bool run_script(const std::string &folder, const std::string &body,
                       const std::vector<std::string> &arguments, std::string *said) {
    static const char hold[] =
        "hold() { strace -f -o \"$TRACE\" -e trace=\"$CALLS\" "
        "-e inject=\"$CALLS\":${HOLD:-delay_enter}=4000000:when=1 \"$@\" 2>\"$ERR\" & "
        "HELD=$!; "
        "trap 'kill $HELD 2>/dev/null' EXIT; "
        "for i in $(seq 1200); do grep -qE \"(${CALLS//,/|})\\(\" \"$TRACE\" 2>/dev/null "
        "&& return 0; sleep 0.05; done; echo no hold; return 1; }\n"
        "Z=(" ZURUVAR_RUNNER " '" ZURUVAR_EXE "')\n"
        "nobody=(setpriv --reuid=65534 --regid=65534 --groups=65534)\n"
        // A sanitized tool cannot check for leaks under a tracer.
        "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"\n";
    std::string path = folder + "/script.sh";
    write_file(path, std::string(hold) + body);
    std::string command = "bash '" + path + "'";
    for (const std::string &argument : arguments)
        command += " '" + argument + "'";
    return run_shell(command, said);
}

static std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// An empty file at the backup's name is taken over as a claim a run cut
// short left. In a sticky folder it may be another user's, who keeps it open:
// she must not read the script's bytes through it, nor change the backup.
TEST(OtherUsers, AnotherUsersEmptyBackupNameLeaksNothing) {
    std::string why = refusal(NEED_TRACER | NEED_NOBODY);
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string root = scratch_folder("other_users_empty_backup");
    std::string mod = root + "/mod", script = mod + "/a.xml";
    fs::create_directories(mod);
    ASSERT_EQ(chmod(mod.c_str(), 01777), 0);
    const std::string secret = original + "secret = 7\r\n";
    write_file(script, secret);
    ASSERT_EQ(chmod(script.c_str(), 0600), 0);
    // nobody opens the empty name and holds it until the run is over.
    std::string said;
    bool ran = run_script(
        root,
        "\"${nobody[@]}\" sh -c 'exec 3<>\"$1/a.xml.sdk\" || exit 1; "
        ": >\"$1/ready\"; while [ ! -e \"$1/go\" ]; do sleep 0.05; done; "
        "cat <&3; echo FORGED >&3' sh \"$1\" >\"$2/seen\" & held=$!\n"
        "trap 'kill $held 2>/dev/null' EXIT\n"
        "for i in $(seq 400); do [ -e \"$1/ready\" ] && break; sleep 0.05; done\n"
        "\"${Z[@]}\" \"$1/a.xml\"; : >\"$1/go\"; wait $held\n",
        {mod, root}, &said);
    ASSERT_TRUE(ran) << said;
    EXPECT_EQ(read_file(root + "/seen").find("secret"), std::string::npos)
        << "nobody read through the backup:\n"
        << read_file(root + "/seen");
    // Either the run left the script alone, or its backup holds exactly the
    // script's former bytes.
    if (read_file(script) != secret) {
        EXPECT_EQ(read_file(script + ".sdk"), secret)
            << "the backup was written by nobody";
    }
}

// A runner who is not root cannot give the copy the script's group. Where the
// script has an ACL, the copy's group entry must not grant the runner's own
// group, meanwhile, what the script grants its group.
TEST(OtherUsers, TheCopyOfARunnerWhoCannotGiveTheGroupGrantsHisGroupNothing) {
    std::string why = refusal(NEED_TRACER | NEED_NOBODY | NEED_ACL);
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string root = scratch_folder("other_users_acl_group");
    std::string mod = root + "/mod", script = mod + "/a.xml";
    fs::create_directories(mod);
    ASSERT_EQ(chown(mod.c_str(), 65534, 65534), 0);
    write_file(script, original);
    std::string said;
    ASSERT_TRUE(run_shell("chmod 660 '" + script +
                              "' && setfacl -m u:65534:rw-,g::rw-,m::rw-,o::--- '" +
                              script + "'",
                          &said))
        << said;
    // Another member of the runner's group, to whom the script grants nothing.
    const std::string member = "setpriv --reuid=12345 --regid=65534 --groups=65534";
    ASSERT_FALSE(run_shell(member + " sh -c ': <\"$1\"' sh '" + script + "'"));
    // Held at the copy's first write, after it was given the script's ACL.
    bool ran =
        run_script(root,
                   "TRACE=\"$1/trace\" ERR=\"$1/err\" CALLS=write,writev\n"
                   "hold \"${nobody[@]}\" \"${Z[@]}\" \"$2\" || exit 1\n"
                   "setpriv --reuid=12345 --regid=65534 --groups=65534 sh -c "
                   "': <\"$1\" && echo opened read; : >>\"$1\" && echo opened write' "
                   "sh \"$2.new\" 2>/dev/null\n"
                   "wait $HELD\n",
                   {root, script}, &said);
    ASSERT_TRUE(ran) << said;
    EXPECT_EQ(said.find("opened"), std::string::npos)
        << "another member of the runner's group opened the copy:\n"
        << said;
    EXPECT_EQ(read_file(script), rewritten);
}

// A folder that the runner may write and search but not list: its commits
// must still reach the disk before the run ends.
TEST(OtherUsers, AFolderThatCannotBeListedIsStillFlushed) {
    std::string why = refusal(NEED_TRACER | NEED_NOBODY);
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string root = scratch_folder("other_users_unlisted");
    std::string mod = root + "/mod", script = mod + "/a.xml";
    fs::create_directories(mod);
    write_file(script, original);
    ASSERT_EQ(chown(script.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(mod.c_str(), 0733), 0);
    std::string trace = root + "/trace", said;
    ASSERT_TRUE(run_shell(
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
        "strace -f -o '" +
            trace + "' -e trace=renameat,renameat2,fsync,fdatasync,syncfs " +
            shell_words(as_nobody()) + " " + tool_command() + " '" + script + "'",
        &said))
        << said;
    EXPECT_EQ(said, "");
    ASSERT_EQ(chmod(mod.c_str(), 0755), 0);
    EXPECT_EQ(read_file(script), rewritten);
    std::vector<std::string> calls = lines_of(read_file(trace));
    size_t renamed = calls.size();
    for (size_t i = 0; i < calls.size(); i++) {
        if (calls[i].find("rename") != std::string::npos)
            renamed = i;
    }
    ASSERT_LT(renamed, calls.size()) << read_file(trace);
    bool flushed = false;
    for (size_t i = renamed + 1; i < calls.size(); i++) {
        if (calls[i].find("sync") != std::string::npos &&
            calls[i].compare(calls[i].size() - 4, 4, " = 0") == 0)
            flushed = true;
    }
    EXPECT_TRUE(flushed) << "nothing was flushed after the last commit:\n"
                         << read_file(trace);
}

static bool trades_names(const std::string &line) {
    return line.find("RENAME_EXCHANGE") != std::string::npos;
}

// An editor saves (a new file renamed over the script) between the run's
// last check and its trade of the names: the trade gives the save the
// copy's name, and the run trades back. With a second save between the check
// after the trade and the trade back, the trade back meets that one. Every
// save survives, each under a name the next run leaves alone; the run's own
// copy, made from bytes the script no longer holds, goes.
TEST(OtherUsers, TheTradeBackChecksWhatItTrades) {
    std::string why = refusal(NEED_TRACER);
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string root = scratch_folder("other_users_trade_back");
    std::string mod = root + "/mod", script = mod + "/a.xml";
    fs::create_directories(mod);
#ifdef RENAME_EXCHANGE
    write_file(mod + "/one", "1");
    write_file(mod + "/two", "2");
    if (renameat2(AT_FDCWD, (mod + "/one").c_str(), AT_FDCWD, (mod + "/two").c_str(),
                  RENAME_EXCHANGE) != 0)
        GTEST_SKIP() << "this file system trades no names: " << strerror(errno);
#else
    GTEST_SKIP() << "this system trades no names";
#endif
    const std::string first = "<section>\r\nscale = 3.250000\r\n</section>\r\n";
    const std::string second = "<section>\r\nscale = 4.750000\r\n</section>\r\n";
    auto save = [&](const std::string &bytes) {
        write_file(mod + "/.a.xml.saving", bytes);
        EXPECT_EQ(std::rename((mod + "/.a.xml.saving").c_str(), script.c_str()), 0);
    };
    auto set_scene = [&] {
        fs::remove_all(mod);
        fs::create_directories(mod);
        write_file(script, original);
    };
    std::string streams = root + "/streams";
    fs::create_directories(streams);
    // Held before the trade, and before the trade back (the next call).
    set_scene();
    int trade = number_of_call("renameat2", trades_names, {script}, streams);
    ASSERT_GT(trade, 0);
    const Pause at_the_trade = {"renameat2", trade, true};

    ToolRun run;
    ASSERT_TRUE(act_in_pause(
        at_the_trade, {script}, streams, set_scene, [&] { save(first); }, &run));
    EXPECT_EQ(run.err, "Unable to replace \"" + script + "\".\n");
    EXPECT_EQ(read_file(script), first) << "the editor's save lost its name";
    EXPECT_EQ(names_in(mod), "a.xml");

    ASSERT_TRUE(act_in_pause(at_the_trade, {script}, streams, set_scene,
                             {[&] { save(first); }, [&] { save(second); }}, &run));
    EXPECT_EQ(run.err, "Unable to replace \"" + script + "\".\n");
    std::string at_script = read_file(script), at_copy = read_file(script + ".new");
    EXPECT_TRUE((at_script == first && at_copy == second) ||
                (at_script == second && at_copy == first))
        << "at a.xml: " << at_script << "\nat a.xml.new: " << at_copy;
    std::string script_was = file_state(script), copy_was = file_state(script + ".new");
    ToolRun next = run_limited(joined(tool_words(), {script}), streams, 120);
    EXPECT_EQ(next.err, "Unable to create file \"" + script + ".new\".\n");
    EXPECT_EQ(file_state(script), script_was);
    EXPECT_EQ(file_state(script + ".new"), copy_was);
}

// A second run of the tool starts just as the first one trades the names of
// its copy and the script: for that moment the old file stands at the copy's
// name. The second run, which makes its copy before it knows whether the
// script changes, must not take it for a stale copy of its own, and nothing
// of the script may be lost; it waits for the first run's commit, and so
// finds the script patched and says nothing.
TEST(OtherUsers, ASecondRunAsTheFirstTradesNamesLosesNothing) {
    std::string why = refusal(NEED_TRACER);
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string root = scratch_folder("other_users_second_run");
    std::string mod = root + "/mod", script = mod + "/a.xml";
    fs::create_directories(mod);
    const std::string fires = "<section>\r\nv = 0.123457, 1.500000\r\n</section>\r\n";
    const std::string after = "<section>\r\nv = 0.123457, 1.5\r\n</section>\r\n";
    write_file(script, fires);
    std::string said;
    bool ran =
        run_script(root,
                   "TRACE=\"$1/trace\" ERR=\"$1/err\" CALLS=renameat2 HOLD=delay_exit\n"
                   "hold \"${Z[@]}\" \"$2\" || exit 1\n"
                   "sleep 0.5\n"
                   "\"${Z[@]}\" \"$2\" 2>\"$1/second\"\n"
                   "wait $HELD\n",
                   {root, script}, &said);
    ASSERT_TRUE(ran) << said;
    if (read_file(root + "/trace").find("RENAME_EXCHANGE") == std::string::npos)
        GTEST_SKIP() << "this file system trades no names: "
                     << read_file(root + "/trace");
    EXPECT_EQ(read_file(script), after);
    EXPECT_EQ(read_file(script + ".sdk"), fires) << "the script's former bytes are lost";
    EXPECT_EQ(read_file(root + "/err"), "");
    EXPECT_EQ(read_file(root + "/second"), "");
    EXPECT_FALSE(file_exists(script + ".new"));
}

// A symbolic link is followed only where its maker could have gone: where
// the link's owner is the runner, root, or the owner of what it leads to.
// Elsewhere the link is reported and nothing is touched, on either side of
// it. A link followed is as any script that is a link: replaced by a regular
// file holding the new bytes, the link kept as the backup, the file it leads
// to left with its bytes.
TEST(OtherUsers, AScriptThatIsALinkIsFollowedOnlyWhereItsMakerCouldGo) {
    std::string why = refusal(NEED_NOBODY);
    if (!why.empty())
        GTEST_SKIP() << why;
    struct Case {
        const char *what;
        uid_t link_owner;
        uid_t target_owner;
        bool private_target; // in a folder of the target's owner alone
        bool run_by_nobody;  // else by root
        bool followed;
    } cases[] = {
        {"nobody's link to root's private script, run by root", 65534, 0, true, false,
         false},
        {"root's own link to nobody's script", 0, 65534, false, false, true},
        {"nobody's link to her own script, run by root", 65534, 65534, false, false,
         true},
        {"nobody's own link to root's script, run by nobody", 65534, 0, false, true,
         true},
    };
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string root = scratch_folder("other_users_link_" + std::to_string(number++));
        std::string links = root + "/m", folder = root + "/private";
        std::string link = links + "/x.xml", target = folder + "/s.xml";
        fs::create_directories(links);
        fs::create_directories(folder);
        write_file(target, original);
        ASSERT_EQ(chmod(target.c_str(), c.private_target ? 0600 : 0644), 0);
        ASSERT_EQ(chown(target.c_str(), c.target_owner, c.target_owner), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.private_target ? 0700 : 0755), 0);
        ASSERT_EQ(chown(folder.c_str(), c.target_owner, c.target_owner), 0);
        ASSERT_EQ(chown(links.c_str(), c.link_owner, c.link_owner), 0);
        fs::create_symlink(target, link);
        ASSERT_EQ(lchown(link.c_str(), c.link_owner, c.link_owner), 0);
        std::string streams = root + "/streams";
        fs::create_directories(streams);
        std::vector<std::string> runner =
            c.run_by_nobody ? as_nobody() : std::vector<std::string>();
        ToolRun run =
            run_limited(joined(joined(runner, tool_words()), {link}), streams, 120);
        EXPECT_EQ(read_file(target), original);
        EXPECT_EQ(names_in(folder), "s.xml");
        if (c.followed) {
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(file_state(link).rfind("file ", 0), 0u) << file_state(link);
            EXPECT_EQ(read_file(link), rewritten);
            EXPECT_EQ(file_state(link + ".sdk").rfind("link ", 0), 0u)
                << file_state(link + ".sdk");
            EXPECT_EQ(read_file(link + ".sdk"), original);
            EXPECT_EQ(names_in(links), "x.xml x.xml.sdk");
        } else {
            EXPECT_EQ(run.err, "Unable to open \"" + link + "\".\n");
            std::error_code error;
            EXPECT_EQ(fs::read_symlink(link, error).string(), target);
            EXPECT_EQ(names_in(links), "x.xml");
        }
    }
}

// Links to mod folders, reached by the wildcard expansion or named in a
// path: nobody's link to her own mod is followed, her link to root's private
// folder is not. The pattern's run reports that link once, as its path and
// the rest of the pattern, and patches the other mods.
TEST(OtherUsers, AFolderLinkIsFollowedOnlyWhereItsMakerCouldGo) {
    std::string why = refusal(NEED_NOBODY);
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string root = scratch_folder("other_users_folder_links");
    std::string mods = root + "/mods", good = mods + "/good";
    std::string secret = root + "/private", hers = root + "/hers";
    fs::create_directories(good);
    fs::create_directories(secret);
    fs::create_directories(hers);
    ASSERT_EQ(chown(mods.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(secret.c_str(), 0700), 0);
    ASSERT_EQ(chown(hers.c_str(), 65534, 65534), 0);
    write_file(good + "/a.xml", original);
    write_file(hers + "/h.xml", original);
    ASSERT_EQ(chown((hers + "/h.xml").c_str(), 65534, 65534), 0);
    for (const char *name : {"/s.xml", "/t.xml"}) {
        write_file(secret + name, original);
        ASSERT_EQ(chmod((secret + name).c_str(), 0600), 0);
    }
    for (const char *name : {"/evil", "/own"}) {
        fs::create_directory_symlink(name == std::string("/evil") ? secret : hers,
                                     mods + name);
        ASSERT_EQ(lchown((mods + name).c_str(), 65534, 65534), 0);
    }
    std::string streams = root + "/streams";
    fs::create_directories(streams);

    ToolRun run = run_limited(joined(tool_words(), {mods + "/*/*.xml"}), streams, 120);
    EXPECT_EQ(run.err, "Unable to open \"" + mods + "/evil/*.xml\".\n");
    EXPECT_EQ(read_file(good + "/a.xml"), rewritten);
    EXPECT_EQ(read_file(good + "/a.xml.sdk"), original);
    EXPECT_EQ(read_file(hers + "/h.xml"), rewritten);
    EXPECT_EQ(names_in(secret), "s.xml t.xml");
    EXPECT_EQ(read_file(secret + "/s.xml"), original);
    EXPECT_EQ(read_file(secret + "/t.xml"), original);

    run = run_limited(joined(tool_words(), {mods + "/evil/s.xml"}), streams, 120);
    EXPECT_EQ(run.err, "Unable to open \"" + mods + "/evil/s.xml\".\n");
    EXPECT_EQ(names_in(secret), "s.xml t.xml");
    EXPECT_EQ(read_file(secret + "/s.xml"), original);
}

// In a sticky folder, as /tmp is, a file that a third user (neither the
// runner nor the script's owner) owns at the copy's or the backup's name is
// hers: root, who could remove it, leaves it alone and says so, whatever it
// holds, also where no rule would touch the script.
TEST(OtherUsers, RootRemovesNoOtherUsersFileInAStickyFolder) {
    std::string why = refusal(NEED_ROOT);
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string root = scratch_folder("other_users_sticky");
    std::string shared = root + "/tmp", script = shared + "/a.xml";
    std::string streams = root + "/streams";
    fs::create_directories(shared);
    fs::create_directories(streams);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string untouched = "<section>\r\nname = Alpha\r\n</section>\r\n";
    const std::string copy_taken = "Unable to create file \"" + script + ".new\".\n";
    const std::string backup_taken = "Unable to create backup \"" + script + ".sdk\".\n";
    struct Case {
        const char *what;
        const char *suffix; // the name she holds
        std::string script;
        std::string hers;
        std::string message;
    } cases[] = {
        {"notes at the copy's name", ".new", original, "her notes\n", copy_taken},
        {"an empty file at the copy's name", ".new", original, "", copy_taken},
        {"the copy's very bytes at its name", ".new", original, rewritten, copy_taken},
        {"notes at the copy's name, the script untouched", ".new", untouched,
         "her notes\n", copy_taken},
        {"an empty file at the backup's name", ".sdk", original, "", backup_taken},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *name : {"", ".new", ".sdk"})
            remove_file(script + name);
        write_file(script, c.script);
        ASSERT_EQ(chown(script.c_str(), 65534, 65534), 0);
        std::string held = script + c.suffix;
        write_file(held, c.hers);
        ASSERT_EQ(chown(held.c_str(), 12345, 12345), 0);
        std::string script_was = file_state(script), held_was = file_state(held);
        ToolRun run = run_limited(joined(tool_words(), {script}), streams, 120);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(file_state(script), script_was);
        EXPECT_EQ(file_state(held), held_was);
        if (std::string(c.suffix) == ".new")
            EXPECT_FALSE(file_exists(script + ".sdk"));
        else
            EXPECT_EQ(read_file(script + ".new"), rewritten);
    }
}

// In a sticky folder that its group may write, a member of the script's
// group who is not root may link another user's group-writable script as its
// backup, but may neither replace the script nor remove that backup again.
// The run says which name remains.
TEST(OtherUsers, AFailedUndoIsReportedWithTheNameThatRemains) {
    std::string why = refusal(NEED_NOBODY);
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string root = scratch_folder("other_users_failed_undo");
    std::string shared = root + "/shared", script = shared + "/a.xml";
    std::string streams = root + "/streams";
    fs::create_directories(shared);
    fs::create_directories(streams);
    ASSERT_EQ(chown(shared.c_str(), 0, 4242), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01775), 0);
    write_file(script, original);
    ASSERT_EQ(chown(script.c_str(), 12345, 4242), 0);
    ASSERT_EQ(chmod(script.c_str(), 0664), 0);
    ToolRun run = run_limited(
        joined(joined(as_nobody("65534,4242"), tool_words()), {script}), streams, 120);
    EXPECT_EQ(run.err, "Unable to replace \"" + script +
                           "\".\nUnable to remove backup \"" + script + ".sdk\".\n");
    EXPECT_EQ(read_file(script), original);
    // The backup that remains is the script's second name.
    struct stat named, backup;
    ASSERT_EQ(lstat(script.c_str(), &named), 0);
    ASSERT_EQ(lstat((script + ".sdk").c_str(), &backup), 0)
        << "no backup was made: " << run.err;
    EXPECT_EQ(named.st_ino, backup.st_ino);
}

// A run may read scripts in a folder it may not write: another user's mod,
// or a drive mounted read-only. A script that no rule changes is only read
// there, as anywhere, and says nothing; one that a rule changes cannot get
// its copy, and says so.
TEST(OtherUsers, AnUntouchedScriptInAFolderTheRunnerMayNotWriteIsOnlyRead) {
    std::string why = refusal(NEED_NOBODY);
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string root = scratch_folder("other_users_read_only");
    std::string mod = root + "/mod", streams = root + "/streams";
    fs::create_directories(mod);
    fs::create_directories(streams);
    const std::string untouched = "<section>\r\nname = Alpha\r\n</section>\r\n";
    write_file(mod + "/plain.xml", untouched);
    write_file(mod + "/touched.xml", original);
    ASSERT_EQ(chmod(mod.c_str(), 0755), 0);
    ToolRun run = run_limited(joined(joined(as_nobody(), tool_words()),
                                     {mod + "/plain.xml", mod + "/touched.xml"}),
                              streams, 120);
    EXPECT_EQ(run.err, "Unable to create file \"" + mod + "/touched.xml.new\".\n");
    EXPECT_EQ(read_file(mod + "/plain.xml"), untouched);
    EXPECT_EQ(read_file(mod + "/touched.xml"), original);
    EXPECT_EQ(names_in(mod), "plain.xml touched.xml");
}
