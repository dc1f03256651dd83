// The tool against faults, hostile bytes and a second copy of itself.
#include "platform/platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/windows_files.h"

#include <aclapi.h>
#include <cstring>
#include <sddl.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

static const std::string original = "<dest>\r\nscale = 1.500000\r\n";
static const std::string rewritten = "<dest>\r\nscale = 1.5\r\n";

// Opens the script at `path` as a pass does, and lets go of what the pass
// lets go of before its commit, for the commit steps alone.
static void open_for_commit(const std::string &path, ScriptFile *script) {
    script_file_init(script);
    int64_t wait = 0;
    ASSERT_TRUE(platform_open_script(path.c_str(), script, &wait)) << path;
    platform_close_script(script);
}

static void release(ScriptFile *script) {
    platform_close_script(script);
    platform_release_lock(script);
    platform_close_folder(&script->folder);
    platform_close_folder(&script->folder); // safe twice
}

// A script opened for its commit steps, released however the test ends (a
// folder left held would keep the scratch folders from going).
struct HeldScript {
    ScriptFile file;
    HeldScript() {
        script_file_init(&file);
    }
    ~HeldScript() {
        release(&file);
    }
};

// The commit's steps on this system, one at a time: between making the
// backup and replacing the script a crash may stop the tool, and the
// script's name still holds its old bytes. The run's own link is no change
// by another program; a taken name is never replaced; a name is removed
// only while it leads to the file meant.
TEST(Hardening, TheCommitsStepsLeaveTheScriptWholeAtEachStop) {
    std::string folder = scratch_folder("commit_steps");
    std::string script = folder + "/a.xml", copy = script + ".new",
                backup = script + ".sdk";
    write_file(script, original);
    write_file(copy, rewritten);
    ScriptFile file;
    open_for_commit(script, &file);

    FileIdentity made, again;
    ASSERT_EQ(platform_link_beside(&file, script.c_str(), backup.c_str(), &made),
              LINK_MADE);
    EXPECT_EQ(read_file(script), original); // stopped here: nothing lost
    EXPECT_EQ(read_file(backup), original);
    EXPECT_TRUE(platform_is_script_unchanged(&file, script.c_str()));
    EXPECT_EQ(platform_link_beside(&file, script.c_str(), backup.c_str(), &again),
              LINK_NAME_TAKEN);
    // What the next run finds there: the backup is the script itself.
    NameStatus at_script, at_backup;
    ASSERT_TRUE(platform_look_at(&file, script.c_str(), &at_script));
    ASSERT_TRUE(platform_look_at(&file, backup.c_str(), &at_backup));
    EXPECT_EQ(at_backup.kind, NAME_FILE);
    EXPECT_TRUE(same_identity(&at_script.identity, &at_backup.identity));
    EXPECT_TRUE(same_identity(&made, &at_backup.identity));
    EXPECT_GE(at_backup.links, 2u);

    NameStatus at_copy;
    ASSERT_TRUE(platform_look_at(&file, copy.c_str(), &at_copy));
    EXPECT_EQ(platform_remove_beside(&file, copy.c_str(), &made), REMOVE_OTHER);
    // Only the copy this run wrote takes the script's name.
    EXPECT_EQ(platform_replace_file(&file, copy.c_str(), script.c_str(), &made),
              REPLACE_FAILED);
    EXPECT_EQ(read_file(script), original);
    ASSERT_EQ(
        platform_replace_file(&file, copy.c_str(), script.c_str(), &at_copy.identity),
        REPLACE_DONE);
    EXPECT_FALSE(platform_is_script_unchanged(&file, script.c_str()));
    EXPECT_EQ(read_file(script), rewritten);
    EXPECT_EQ(read_file(backup), original);
    EXPECT_FALSE(file_exists(copy));
    release(&file);
}

// What stands at the backup's name when a commit comes: a backup that is
// not the script's own is never replaced, whatever it holds (another file's
// second name, a symbolic link to the script); one that holds exactly the
// script's bytes is the script's backup, left as it is; an empty file of its
// own holds nothing: a claim that a run cut short left, which gives way to
// the backup.
TEST(Hardening, ATakenBackupNameIsNeverReplaced) {
    struct Row {
        const char *taker;
        bool commits;
    };
    std::vector<Row> rows = {{"an older backup", false},
                             {"the script's bytes", true},
                             {"an empty second name of another file", false},
                             {"an empty file", true}};
#ifndef _WIN32
    rows.push_back({"a symbolic link to the script", false});
#endif
    for (const Row &row : rows) {
        std::string folder = scratch_folder("taken");
        std::string script = folder + "/a.xml", backup = script + ".sdk";
        std::string taker = row.taker, other = folder + "/other";
        write_file(script, original);
        if (taker == "an older backup")
            write_file(backup, "an older backup\r\n");
        else if (taker == "the script's bytes")
            write_file(backup, original);
        else if (taker == "an empty file")
            write_file(backup, "");
        else if (taker == "a symbolic link to the script")
            fs::create_symlink("a.xml", fs::u8path(backup));
        else {
            write_file(other, "");
            fs::create_hard_link(fs::u8path(other), fs::u8path(backup));
        }
        std::string before = read_file(backup);
        ToolRun run = run_tool({script});
        if (row.commits) {
            EXPECT_EQ(run.err, "") << taker;
            EXPECT_EQ(read_file(script), rewritten) << taker;
            EXPECT_EQ(read_file(backup), original) << taker;
            EXPECT_FALSE(file_exists(script + ".new")) << taker;
            continue;
        }
        EXPECT_EQ(run.err, stream_text("Unable to create backup \"" + backup + "\".\n"))
            << taker;
        EXPECT_EQ(read_file(script), original) << taker;
        EXPECT_EQ(read_file(script + ".new"), rewritten) << taker;
        EXPECT_TRUE(fs::is_symlink(fs::u8path(backup)) || read_file(backup) == before)
            << taker;
        EXPECT_TRUE(!file_exists(other) || read_file(other) == "") << taker;
    }
}

// The script's folder is read from its path once, when it is opened: every
// later step acts in the folder then reached, through its handle, whatever
// the path leads to afterwards (a link on the way re-pointed by someone who
// may write above the mod's folder). Here the steps are handed the names of
// another folder of the same shape, "mod2", with a script of its own: every
// step still lands in "mod1", and "mod2" keeps exactly what it held. The
// script's name is one character, the shortest a rename or a link can name.
TEST(Hardening, TheCommitsStepsActInTheFolderHeldWhateverThePathLeadsTo) {
    std::string root = scratch_folder("steps_in_held_folder");
    std::string held = root + "/mod1", other = root + "/mod2";
    for (const std::string &folder : {held, other})
        fs::create_directory(fs::u8path(folder));
    write_file(held + "/a", original);
    write_file(held + "/a.new", rewritten);
    write_file(other + "/a", "another script\r\n");
    HeldScript opened_script;
    ScriptFile &file = opened_script.file;
    open_for_commit(held + "/a", &file);
    std::string script = other + "/a", copy = script + ".new", backup = script + ".sdk",
                made = other + "/b.new";

    NameStatus at_script, at_held;
    ASSERT_TRUE(platform_look_at(&file, script.c_str(), &at_script));
    ASSERT_TRUE(platform_look_at(&file, (held + "/a").c_str(), &at_held));
    EXPECT_TRUE(same_identity(&at_script.identity, &at_held.identity));
    EXPECT_EQ(at_script.size, original.size());
    EXPECT_TRUE(at_script.owned);
    EXPECT_TRUE(platform_is_script_unchanged(&file, script.c_str()));

    int taken = 0;
    FileIdentity new_file;
    intptr_t created = platform_create_beside(&file, made.c_str(), &taken, &new_file);
    ASSERT_NE(created, PLATFORM_NO_HANDLE);
    EXPECT_TRUE(platform_close_copy(created));
    EXPECT_TRUE(file_exists(held + "/b.new"));
    EXPECT_EQ(platform_remove_beside(&file, made.c_str(), &new_file), REMOVE_DONE);
    EXPECT_FALSE(file_exists(held + "/b.new"));

    NameStatus at_copy;
    intptr_t read = platform_open_beside(&file, copy.c_str(), &at_copy);
    ASSERT_NE(read, PLATFORM_NO_HANDLE);
    EXPECT_EQ(at_copy.size, rewritten.size());
    platform_close_copy(read);

    FileIdentity linked;
    ASSERT_EQ(platform_link_beside(&file, script.c_str(), backup.c_str(), &linked),
              LINK_MADE);
    EXPECT_EQ(read_file(held + "/a.sdk"), original);
    EXPECT_TRUE(platform_is_script_unchanged(&file, script.c_str()));
    ASSERT_EQ(
        platform_replace_file(&file, copy.c_str(), script.c_str(), &at_copy.identity),
        REPLACE_DONE);
    platform_restore_attributes(script.c_str(), &file, 1);
    EXPECT_EQ(read_file(held + "/a"), rewritten);
    EXPECT_FALSE(file_exists(held + "/a.new"));

    std::vector<std::string> left;
    for (const fs::directory_entry &entry : fs::directory_iterator(fs::u8path(other)))
        left.push_back(entry.path().filename().u8string());
    EXPECT_EQ(left, std::vector<std::string>{"a"});
    EXPECT_EQ(read_file(script), "another script\r\n");
}

#ifdef _WIN32
// The script's folder is held from its opening to the commit's end: it can be
// neither renamed nor replaced under the run, so no step of it lands in
// another folder.
TEST(Hardening, TheScriptsFolderIsHeldForThePass) {
    std::string root = scratch_folder("held_folder");
    std::string folder = root + "\\mod", moved = root + "\\moved";
    fs::create_directory(fs::u8path(folder));
    write_file(folder + "\\a.xml", original);
    std::wstring from = fs::u8path(folder).wstring(), to = fs::u8path(moved).wstring();
    ScriptFile file;
    open_for_commit(folder + "\\a.xml", &file);
    EXPECT_FALSE(MoveFileW(from.c_str(), to.c_str()));
    release(&file);
    EXPECT_TRUE(MoveFileW(from.c_str(), to.c_str()));
}
#endif

#ifdef _WIN32
// Between the commit's last check and its replace, another program writes
// into the script, or opens it for writing: the replace holds the script
// against writers and checks it once more under that hold, so it replaces
// nothing, and the script keeps what that program gave it. (A save that
// renames over the script or removes it with POSIX semantics at the moment
// between that check and the rename, or on a system that cannot replace a
// file held open, right after the holds are let go, still goes unseen.)
TEST(Hardening, TheReplaceChecksTheScriptUnderItsHold) {
    struct Row {
        const char *other;
        int outcome;
        const char *left;
    } rows[] = {{"writes into it", REPLACE_SAVED, "saved meanwhile\r\n"},
                {"holds it open for writing", REPLACE_FAILED, original.c_str()},
                {"does nothing", REPLACE_DONE, rewritten.c_str()}};
    for (const Row &row : rows) {
        std::string other = row.other;
        std::string folder = scratch_folder("replace_hold");
        std::string script = folder + "\\a.xml", copy = script + ".new";
        write_file(script, original);
        write_file(copy, rewritten);
        HeldScript held;
        open_for_commit(script, &held.file);
        ASSERT_TRUE(platform_is_script_unchanged(&held.file, script.c_str())) << other;
        HANDLE writer = INVALID_HANDLE_VALUE;
        if (other == "writes into it")
            write_file(script, row.left);
        else if (other == "holds it open for writing")
            writer = CreateFileW(fs::u8path(script).wstring().c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        NameStatus at_copy;
        ASSERT_TRUE(platform_look_at(&held.file, copy.c_str(), &at_copy)) << other;
        EXPECT_EQ(platform_replace_file(&held.file, copy.c_str(), script.c_str(),
                                        &at_copy.identity),
                  row.outcome)
            << other;
        if (writer != INVALID_HANDLE_VALUE)
            CloseHandle(writer);
        EXPECT_EQ(read_file(script), row.left) << other;
        EXPECT_EQ(file_exists(copy), row.outcome != REPLACE_DONE) << other;
    }
}

// Who may make a link that a run follows: the runner, the system, the
// administrators, or the owner of what the link leads to.
TEST(Hardening, ALinkIsFollowedOnlyWhereItsMakerCouldGo) {
    std::string me = runner_sid();
    ASSERT_NE(me, "");
    struct Row {
        std::string link_owner, target_owner; // "" for one that cannot be read
        bool followed;
    } rows[] = {{me, "S-1-5-32-545", true},
                {"S-1-5-18", "S-1-5-32-545", true},     // the system
                {"S-1-5-32-544", "S-1-5-32-545", true}, // the administrators
                {"S-1-5-32-545", "S-1-5-32-545", true}, // the target's own owner
                {"S-1-5-32-545", me, false},
                {"S-1-5-32-545", "", false},
                {"S-1-1-0", "S-1-5-18", false}};
    for (const Row &row : rows) {
        PSID link = nullptr, target = nullptr;
        ASSERT_TRUE(ConvertStringSidToSidA(row.link_owner.c_str(), &link));
        if (!row.target_owner.empty()) {
            ASSERT_TRUE(ConvertStringSidToSidA(row.target_owner.c_str(), &target));
        }
        EXPECT_EQ(link_may_lead(link, target) != 0, row.followed)
            << row.link_owner << " -> " << row.target_owner;
        LocalFree(link);
        LocalFree(target);
    }
}

// Makes the folder `junction` lead to `target` (a full path). Returns
// whether the system made it.
static bool make_junction(const std::string &junction, const std::string &target) {
    if (!CreateDirectoryW(fs::u8path(junction).wstring().c_str(), nullptr))
        return false;
    HANDLE folder = CreateFileW(
        fs::u8path(junction).wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    std::wstring substitute = L"\\??\\" + fs::u8path(target).wstring();
    std::wstring print = fs::u8path(target).wstring();
    std::vector<unsigned char> data(8 + 8 + (substitute.size() + print.size() + 2) * 2);
    WORD names[4] = {0, (WORD)(substitute.size() * 2), (WORD)(substitute.size() * 2 + 2),
                     (WORD)(print.size() * 2)};
    DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    WORD length = (WORD)(data.size() - 8);
    memcpy(&data[0], &tag, 4);
    memcpy(&data[4], &length, 2);
    memcpy(&data[8], names, 8);
    memcpy(&data[16], substitute.c_str(), substitute.size() * 2);
    memcpy(&data[16 + names[2]], print.c_str(), print.size() * 2);
    DWORD got = 0;
    bool made = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(),
                                (DWORD)data.size(), nullptr, 0, &got, nullptr);
    CloseHandle(folder);
    return made;
}

// Gives the link `path` itself the owner `sid`, with the privilege to give
// any owner where this runner holds it. Returns whether the system let it.
static bool give_link_owner(const std::string &path, const char *sid) {
    HANDLE token;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
        TOKEN_PRIVILEGES restore = {1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
        if (LookupPrivilegeValueW(nullptr, L"SeRestorePrivilege",
                                  &restore.Privileges[0].Luid))
            AdjustTokenPrivileges(token, FALSE, &restore, 0, nullptr, nullptr);
        CloseHandle(token);
    }
    HANDLE link = CreateFileW(
        fs::u8path(path).wstring().c_str(), WRITE_OWNER, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    PSID owner = nullptr;
    bool given = link != INVALID_HANDLE_VALUE && ConvertStringSidToSidA(sid, &owner) &&
                 SetSecurityInfo(link, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner,
                                 nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    LocalFree(owner);
    if (link != INVALID_HANDLE_VALUE)
        CloseHandle(link);
    return given;
}

// A junction in place of a mod folder, leading into a folder of the
// runner's: followed while it is the runner's own; once it belongs to
// another user (the users' group here), neither the pass nor the wildcard
// expansion follows it, and the scripts behind it keep their bytes.
TEST(Hardening, AJunctionOfAnotherUserLeadsTheRunNowhere) {
    std::string root = scratch_folder("junction");
    std::string target = root + "\\private", mods = root + "\\mods";
    fs::create_directory(fs::u8path(target));
    fs::create_directory(fs::u8path(mods));
    write_file(target + "\\a.xml", original);
    std::string junction = mods + "\\j", script = junction + "\\a.xml";
    if (!make_junction(junction, target))
        GTEST_SKIP() << "this system cannot make a junction (Wine cannot)";
    ToolRun run = run_tool({script});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(target + "\\a.xml"), rewritten);
    for (const char *name : {"\\a.xml", "\\a.xml.sdk"}) {
        std::wstring wide = fs::u8path(target + name).wstring();
        SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(wide.c_str());
    }
    write_file(target + "\\a.xml", original);
    if (!give_link_owner(junction, "S-1-5-32-545"))
        GTEST_SKIP() << "this runner may not give a file another owner";
    run = run_tool({script, mods + "\\*\\*.xml"});
    EXPECT_EQ(run.err, stream_text("Unable to open \"" + script +
                                   "\".\nUnable to open \"" + junction + "\\*.xml\".\n"));
    EXPECT_EQ(read_file(target + "\\a.xml"), original);
    EXPECT_FALSE(file_exists(target + "\\a.xml.sdk"));
}
#endif

// A run cut short between its two commit steps left the backup as a second
// link of the script and a complete copy: the next run finishes the commit
// and says nothing. So too where the script is a symbolic link, which the
// backup is then a second link of, and the file it leads to keeps its bytes.
TEST(Hardening, TheNextRunFinishesAnInterruptedCommit) {
    std::vector<std::string> kinds = {"file"};
#ifndef _WIN32
    kinds.push_back("symbolic link");
#endif
    for (const std::string &kind : kinds) {
        std::string folder = scratch_folder("interrupted");
        std::string script = folder + "/a.xml", target = folder + "/target.xml";
        if (kind == "file") {
            write_file(script, original);
        } else {
            write_file(target, original);
            fs::create_symlink("target.xml", fs::u8path(script));
        }
        fs::create_hard_link(fs::u8path(script), fs::u8path(script + ".sdk"));
        write_file(script + ".new", rewritten);
        ToolRun run = run_tool({script});
        EXPECT_EQ(run.err, "") << kind;
        EXPECT_EQ(read_file(script), rewritten) << kind;
        EXPECT_EQ(read_file(script + ".sdk"), original) << kind;
        EXPECT_FALSE(file_exists(script + ".new")) << kind;
        EXPECT_TRUE(kind == "file" || read_file(target) == original) << kind;
        // Done: after an update of the script, a further run leaves the
        // first backup alone and says so.
        write_file(script, "<dest>\r\nscale = 2.500000\r\n");
        run = run_tool({script});
        EXPECT_EQ(run.err,
                  stream_text("Unable to create backup \"" + script + ".sdk\".\n"))
            << kind;
        EXPECT_EQ(read_file(script + ".sdk"), original) << kind;
    }
}

// Not text at all: no line feed, NUL bytes. Nothing to rewrite, nothing said.
TEST(Hardening, BinaryInputPassesThrough) {
    std::string script = scratch_folder("binary") + "/a.xml";
    std::string bytes;
    for (int i = 0; i < 70000; i++)
        bytes += (char)((i * 7919 + 13) % 256 == '\n' ? 0 : (i * 7919 + 13) % 256);
    bytes[0] = '\0';
    write_file(script, bytes);
    ToolRun run = run_tool({script});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(script), bytes);
    EXPECT_FALSE(file_exists(script + ".new"));
    EXPECT_FALSE(file_exists(script + ".sdk"));
}

#ifndef _WIN32
static int scan_view(void *context) {
    const ScriptFile *script = (const ScriptFile *)context;
    unsigned sum = 0;
    for (uint64_t i = 0; i < script->size; i++)
        sum += (unsigned char)script->view[i];
    return (int)(sum & 1);
}

// Another program cuts the script short while it is mapped: reading the
// lost pages faults, and the guard turns that into a failed read.
TEST(Hardening, AScriptTruncatedWhileMappedIsAFailedRead) {
    std::string script = scratch_folder("truncated") + "/a.xml";
    write_file(script, std::string(1 << 20, 'x'));
    ScriptFile file;
    script_file_init(&file);
    int64_t wait = 0;
    ASSERT_TRUE(platform_open_script(script.c_str(), &file, &wait));
    ASSERT_TRUE(platform_create_mapping(&file));
    ASSERT_TRUE(platform_map_view(&file));
    ASSERT_EQ(truncate(script.c_str(), 0), 0);
    int result = -1;
    EXPECT_EQ(platform_call_guarded(scan_view, &file, &result), 0);
    EXPECT_EQ(result, -1);
    // The guard is gone again, and a sound read completes.
    ASSERT_EQ(truncate(script.c_str(), 1 << 20), 0);
    EXPECT_EQ(platform_call_guarded(scan_view, &file, &result), 1);
    platform_unmap_view(&file);
    platform_close_mapping(&file);
    release(&file);
    platform_release_lock(&file); // safe twice
}

static pid_t start_tool(const std::vector<std::string> &arguments,
                        const std::string &err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words = tool_words();
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The same, end to end: the scan of a large script is under way (its copy
// exists) when another program truncates it. The tool reports the failed
// read, keeps nothing of the copy and goes on with the next script.
TEST(Hardening, TheToolReportsAScriptTruncatedDuringItsPass) {
    std::string folder = scratch_folder("truncated_end_to_end");
    std::string script = folder + "/big.xml", next = folder + "/next.xml";
    write_file(next, original);
    int fd = open(script.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // A change in its first line, so that its copy is written, then zeros,
    // sparse: 2 GiB, or 1 GiB where a 32-bit address space must map it.
    ASSERT_EQ(write(fd, original.data(), original.size()), (ssize_t)original.size());
    ASSERT_EQ(ftruncate(fd, (off_t)1 << (sizeof(void *) >= 8 ? 31 : 30)), 0);
    close(fd);
    pid_t tool = start_tool({script, next}, folder + "/err");
    ASSERT_GT(tool, 0);
    while (!file_exists(script + ".new") && waitpid(tool, nullptr, WNOHANG) == 0)
        usleep(200);
    ASSERT_EQ(truncate(script.c_str(), 4096), 0);
    int status = -1;
    waitpid(tool, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(folder + "/err"), "Unable to read file \"" + script + "\".\n");
    EXPECT_FALSE(file_exists(script + ".new"));
    EXPECT_FALSE(file_exists(script + ".sdk"));
    EXPECT_EQ(read_file(next), rewritten);
}

// Two runs on one script at once: whatever the interleaving, the script holds
// its old bytes or the exact rewritten ones, the backup the old ones, and a
// run that could not do its work says so in one line. (Reading the name at
// the one moment it is absent, on a file system without hard links, finds
// nothing.)
TEST(Hardening, TwoRunsAtOnceNeverCorruptTheScript) {
    std::string folder = scratch_folder("two_runs");
    std::string script = folder + "/big.xml";
    std::string before = "<section>\r\n", after = "<section>\r\n";
    for (int i = 0; i < 60000; i++) {
        before += "pos = " + std::to_string(i) + ".500000, -0.250000, 0.123457\r\n";
        after += "pos = " + std::to_string(i) + ".5, -0.25, 0.123457\r\n";
    }
    for (int round = 0; round < 30; round++) {
        std::remove(script.c_str());
        std::remove((script + ".sdk").c_str());
        std::remove((script + ".new").c_str());
        write_file(script, before);
        std::string err[2] = {folder + "/err0", folder + "/err1"};
        pid_t first = start_tool({script}, err[0]);
        usleep((useconds_t)(round % 10) * 1500); // the second starts ever later
        pid_t second = start_tool({script}, err[1]);
        ASSERT_GT(first, 0);
        ASSERT_GT(second, 0);
        // Anyone reading the script meanwhile sees it whole, old or new.
        int running = 2;
        while (running > 0) {
            std::string seen = read_file(script);
            EXPECT_TRUE(seen.empty() || seen == before || seen == after)
                << "round " << round << ": " << seen.size() << " bytes";
            for (pid_t *child : {&first, &second}) {
                if (*child > 0 && waitpid(*child, nullptr, WNOHANG) == *child) {
                    *child = 0;
                    running--;
                }
            }
        }

        std::string now = read_file(script);
        EXPECT_TRUE(now == after || now == before) << "round " << round;
        EXPECT_EQ(read_file(script + ".sdk"), before) << "round " << round;
        for (const std::string &path : err) {
            std::string said = read_file(path);
            if (said.empty())
                continue;
            EXPECT_EQ(said.rfind("Unable to ", 0), 0u) << said;
            EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
        }
    }
}
#if SIZE_MAX <= UINT32_MAX
// A script larger than a 32-bit address space can map (3 GiB, sparse) gets
// the message of a script too large to map, not a failed open.
TEST(Hardening, AScriptTooLargeToMapIsReported) {
    std::string script = scratch_folder("too_large") + "/large.xml";
    int fd = open(script.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t)3 << 30), 0);
    close(fd);
    ToolRun run = run_tool({script});
    EXPECT_EQ(run.err, "Unable to create file mapping for \"" + script + "\".\n");
    EXPECT_FALSE(file_exists(script + ".new"));
    remove_file(script);
}
#endif

// Where the tool is traced: the leak checker of a sanitizer build cannot
// work under a tracer, and would end the run.
static const std::string traced = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq ";

// The tool killed for real as it renames its copy over the script: the
// backup is made, the script holds its old bytes, the copy is complete. The
// next run finishes the commit and says nothing.
TEST(Hardening, TheNextRunFinishesACommitKilledAtItsReplaceStep) {
    ASSERT_TRUE(run_shell("command -v strace"))
        << "strace is missing: apt-get install strace";
    std::string folder = scratch_folder("killed");
    std::string script = folder + "/a.xml";
    write_file(script, original);
    std::string said;
    run_shell(traced + "-o '" + folder + "/trace' -e 'trace=/^rename' " +
                  "-e 'inject=/^rename(at2?)?$:signal=SIGKILL' " + tool_command() + " '" +
                  script + "'",
              &said);
    if (said.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "the machine refused to trace the tool: " << said;
    ASSERT_TRUE(file_exists(script + ".new")) << "not stopped at the replace: " << said;
    EXPECT_EQ(read_file(script), original);
    EXPECT_EQ(read_file(script + ".sdk"), original);
    EXPECT_EQ(read_file(script + ".new"), rewritten);
    struct stat named, backup;
    ASSERT_EQ(stat(script.c_str(), &named), 0);
    ASSERT_EQ(stat((script + ".sdk").c_str(), &backup), 0);
    EXPECT_EQ(named.st_ino, backup.st_ino); // the backup is a second link

    ToolRun run = run_tool({script});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(script), rewritten);
    EXPECT_EQ(read_file(script + ".sdk"), original);
    EXPECT_FALSE(file_exists(script + ".new"));
}
// Runs the tool under strace with `options`, tracing into `trace`. Returns
// what the tool and strace said; skips the test where the machine refuses
// to trace.
static std::string traced_run(const std::string &options, const std::string &trace,
                              const std::vector<std::string> &arguments) {
    std::string command = traced + "-o '" + trace + "' " + options + " " + tool_command();
    for (const std::string &argument : arguments)
        command += " '" + argument + "'";
    std::string said;
    run_shell(command, &said);
    return said;
}

static int count_calls(const std::string &trace, const std::string &call) {
    std::string text = read_file(trace);
    int count = 0;
    for (size_t at = text.find(" " + call + "("); at != std::string::npos;
         at = text.find(" " + call + "(", at + 1))
        count++;
    return count;
}

// Each folder is flushed once, after its last commit, whatever the number of
// its scripts; a flush that the file system refuses is no failure, one that
// fails is reported, naming the folder, and the commits stand.
TEST(Hardening, EachFolderIsFlushedOnceAfterItsLastCommit) {
    ASSERT_TRUE(run_shell("command -v strace"))
        << "strace is missing: apt-get install strace";
    struct Case {
        const char *inject; // what the folder flushes meet
        bool reported;
    } cases[] = {{"", false}, {"error=EINVAL", false}, {"error=EIO", true}};
    for (const Case &c : cases) {
        std::string folder = scratch_folder("folder_flush");
        for (const char *mod : {"m1", "m2"}) {
            fs::create_directory(fs::u8path(folder + "/" + mod));
            for (const char *name : {"a.xml", "b.xml", "c.xml"})
                write_file(folder + "/" + mod + "/" + name, original);
        }
        write_file(folder + "/m1/plain.xml", rewritten); // no rule fires
        std::string options = "-e trace=fsync,fdatasync";
        if (*c.inject)
            options += std::string(" -e inject=fsync:") + c.inject;
        std::string said = traced_run(options, folder + "/trace",
                                      {folder + "/m1/*.xml", folder + "/m2/*.xml"});
        if (said.find("ptrace") != std::string::npos)
            GTEST_SKIP() << "the machine refused to trace the tool: " << said;
        EXPECT_EQ(count_calls(folder + "/trace", "fdatasync"), 6) << c.inject;
        EXPECT_EQ(count_calls(folder + "/trace", "fsync"), 2) << c.inject;
        std::string expected;
        if (c.reported) {
            for (const char *mod : {"m1", "m2"})
                expected += "Unable to write file \"" + folder + "/" + mod + "/\".\n";
        }
        EXPECT_EQ(said.empty() ? said : said + "\n", expected) << c.inject;
        EXPECT_EQ(read_file(folder + "/m2/c.xml"), rewritten) << c.inject;
        EXPECT_EQ(read_file(folder + "/m2/c.xml.sdk"), original) << c.inject;
    }
}
#endif
