// Another user or another program against a run: what they could do to the
// files the run creates and commits, found by acting while the run is held
// at a chosen system call (strace's delay injection).
#include "other_user.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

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

// An editor saves (a new file renamed over the script) just as the run
// replaces the script: the edit must survive, at the script's name.
TEST(OtherUsers, AnEditorsSaveAtTheReplaceIsNeverLost) {
    std::string why = refusal(NEED_TRACER);
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string root = scratch_folder("other_users_save_at_replace");
    std::string mod = root + "/mod", script = mod + "/a.xml";
    fs::create_directories(mod);
    write_file(script, original);
    const std::string edit = "<section>\r\nscale = 3.250000\r\n</section>\r\n";
    write_file(root + "/edit", edit);
    std::string said;
    bool ran =
        run_script(root,
                   "TRACE=\"$1/trace\" ERR=\"$1/err\" CALLS=renameat,renameat2,rename\n"
                   "hold \"${Z[@]}\" \"$2\" || exit 1\n"
                   "cp \"$1/edit\" \"$2.tmp\" && mv \"$2.tmp\" \"$2\"\n"
                   "wait $HELD\n",
                   {root, script}, &said);
    ASSERT_TRUE(ran) << said;
    std::string found;
    for (const char *name : {"", ".new", ".sdk"}) {
        if (file_exists(script + name) && read_file(script + name) == edit)
            found += std::string(" a.xml") + name;
    }
    EXPECT_EQ(found, " a.xml") << "the edit is at:" << found
                               << "; the run said: " << read_file(root + "/err");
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
