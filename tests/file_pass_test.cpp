#include "platform/platform.h"
#include "script/file_pass.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#ifdef _WIN32
#include <windows.h>

#include "platform/windows_files.h"

#include <aclapi.h>
#include <sddl.h>
#else
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

static const std::string touched = "<section>\r\nscale = 1.500000\r\n</section>\r\n";
static const std::string rewritten = "<section>\r\nscale = 1.5\r\n</section>\r\n";
static const std::string untouched = "<section>\r\nname = Alpha\r\n</section>\r\n";

TEST(FilePass, CommitsAChangedScriptWithItsBackup) {
    std::string script = scratch_folder("commit") + "/a.xml";
    write_file(script, touched);
    ToolRun run = run_tool({script});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(script), rewritten);
    EXPECT_EQ(read_file(script + ".sdk"), touched);
    EXPECT_FALSE(file_exists(script + ".new"));
}

// The stale copy is what a run stopped while writing its copy left: the
// first bytes of what the tool writes.
TEST(FilePass, LeavesAnUntouchedScriptAsItWasAndDropsAStaleCopy) {
    std::string script = scratch_folder("discard") + "/a.xml";
    write_file(script, untouched);
    write_file(script + ".new", untouched.substr(0, untouched.size() / 2));
    ToolRun run = run_tool({script});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(script), untouched);
    EXPECT_FALSE(file_exists(script + ".new"));
    EXPECT_FALSE(file_exists(script + ".sdk"));
}

// A patched script that is edited so that a rule fires on it again: the
// second run must not replace the first run's backup.
TEST(FilePass, NeverReplacesAnExistingBackup) {
    std::string script = scratch_folder("second_run") + "/a.xml";
    const std::string original = "<dest>\r\nv = 0.123457, 1.500000\r\n";
    write_file(script, original);
    run_tool({script});
    const std::string first = read_file(script);
    EXPECT_EQ(first, "<dest>\r\nv = 0.123457, 1.5\r\n");

    const std::string edited = first + "w = 2.500000\r\n";
    write_file(script, edited);
    ToolRun second = run_tool({script});
    EXPECT_EQ(second.err,
              stream_text("Unable to create backup \"" + script + ".sdk\".\n"));
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(read_file(script + ".sdk"), original);
    EXPECT_EQ(read_file(script), edited);
    EXPECT_EQ(read_file(script + ".new"), first + "w = 2.5\r\n");
}

TEST(FilePass, ReportsScriptsItCannotTake) {
    std::string folder = scratch_folder("cannot");
    write_file(folder + "/empty.xml", "");
    fs::create_directory(folder + "/folder.xml");
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {folder + "/missing.xml", "Unable to open \"" + folder + "/missing.xml\".\n"},
        {folder + "/folder.xml", "Unable to open \"" + folder + "/folder.xml\".\n"},
        {folder + "/empty.xml",
         "Unable to create file mapping for \"" + folder + "/empty.xml\".\n"},
    };
    for (const Case &c : cases) {
        ToolRun run = run_tool({c.path});
        EXPECT_EQ(run.err, stream_text(c.message));
        EXPECT_EQ(run.status, 0);
        EXPECT_FALSE(file_exists(c.path + ".new")) << c.path;
        EXPECT_FALSE(file_exists(c.path + ".sdk")) << c.path;
    }
    EXPECT_EQ(read_file(folder + "/empty.xml"), "");
}

TEST(FilePass, ReportsACopyNameThatIsTaken) {
    std::string script = scratch_folder("copy_blocked") + "/a.xml";
    write_file(script, touched);
    fs::create_directory(script + ".new");
    ToolRun run = run_tool({script});
    EXPECT_EQ(run.err, stream_text("Unable to create file \"" + script + ".new\".\n"));
    EXPECT_EQ(read_file(script), touched);
    EXPECT_FALSE(file_exists(script + ".sdk"));
}

#ifndef _WIN32
// A name is never cut short: a script whose derived names would not fit is
// reported and left alone. (Windows: no command line holds such a name.)
TEST(FilePass, ReportsAPathTooLongForItsDerivedNames) {
    std::string folder = scratch_folder("long");
    std::string script = folder + "/";
    while (script.size() + 5 < (size_t)PLATFORM_PATH_MAX - 2)
        script += "./";
    script +=
        std::string((size_t)PLATFORM_PATH_MAX - 2 - script.size() - 4, 's') + ".xml";
    ASSERT_EQ(script.size(), (size_t)PLATFORM_PATH_MAX - 2);
    write_file(script, touched);
    ToolRun run = run_tool({script});
    EXPECT_EQ(run.err, stream_text("Unable to create file \"" + script + ".new\".\n"));
    EXPECT_EQ(read_file(script), touched);
    EXPECT_EQ(fs::directory_entry(folder).exists(), true);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}
#endif

// A script deep in folders, its path past the 260 characters of Windows'
// plain names: rewritten and backed up like any other, named as it is or
// reached through wildcards in the middle of its path.
TEST(FilePass, CommitsAScriptUnderALongPath) {
    std::string root = scratch_folder("long_path");
    std::string middle = std::string(120, 'd') + "/" + std::string(120, 'e');
    std::string folder = root + "/" + middle;
    fs::create_directories(fs::u8path(folder));
    std::string script = folder + "/" + std::string(40, 's') + ".xml";
    ASSERT_GT(script.size(), 300u);
    for (const std::string &named : {script, root + "/d*/*e/s*.xml"}) {
        write_file(script, touched);
        remove_file(script + ".sdk");
        ASSERT_EQ(read_file(script), touched);
        ToolRun run = run_tool({named});
        EXPECT_EQ(run.err, "") << named;
        EXPECT_EQ(read_file(script), rewritten) << named;
        EXPECT_EQ(read_file(script + ".sdk"), touched) << named;
        EXPECT_FALSE(file_exists(script + ".new")) << named;
    }
}

TEST(FilePass, TakesEachArgumentInTurnAfterAFailure) {
    std::string folder = scratch_folder("several");
    write_file(folder + "/b.xml", touched);
    ToolRun run = run_tool({folder + "/none.xml", folder + "/b.xml"});
    EXPECT_EQ(run.err, stream_text("Unable to open \"" + folder + "/none.xml\".\n"));
    EXPECT_EQ(read_file(folder + "/b.xml"), rewritten);
}

#ifndef _WIN32
// Runs the pass on `script` in a child whose files cannot grow past `limit`
// bytes, as on a full disk. Returns what it wrote to the error stream.
static std::string pass_with_file_size_limit(const std::string &script, rlim_t limit) {
    std::string err = script + ".err";
    pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        if (!freopen(err.c_str(), "w", stderr))
            _exit(1);
        struct rlimit most = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &most);
        RunState run;
        run_state_init(&run);
        process_script(script.c_str(), &run);
        finish_run(&run);
        fflush(stderr);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::string said = read_file(err);
    remove_file(err);
    return said;
}

// The copy cannot grow past a few bytes, as on a full disk: the script must
// keep its bytes and no truncated copy may remain.
TEST(FilePass, ReportsAFailedWriteAndKeepsTheScript) {
    std::string folder = scratch_folder("write_failure");
    std::string script = folder + "/a.xml";
    std::string big = "<dest>\r\n";
    for (int i = 0; i < 20000; i++)
        big += "v = 1.500000, 2.250000\r\n";
    write_file(script, big);
    EXPECT_EQ(pass_with_file_size_limit(script, 4096),
              "Unable to write file \"" + script + ".new\".\n");
    EXPECT_EQ(read_file(script), big);
    EXPECT_FALSE(file_exists(script + ".new"));
    EXPECT_FALSE(file_exists(script + ".sdk"));
}

// A limit on the size of the files a process writes (RLIMIT_FSIZE) is a
// full disk to the run: it reports the copy and goes on with the next script.
TEST(FilePass, ReportsAFileSizeLimitAsAFailedWrite) {
    std::string root = scratch_folder("size_limit");
    std::string big = root + "/big.xml", small = root + "/small.xml";
    std::string many;
    while (many.size() < 600 * 1024)
        many += touched;
    write_file(big, many);
    write_file(small, touched);
    std::string said;
    run_shell("sh -c 'ulimit -f 128; exec " + tool_command() + " \"$1\" \"$2\"' sh '" +
                  big + "' '" + small + "'",
              &said);
    EXPECT_EQ(said, "Unable to write file \"" + big + ".new\".");
    EXPECT_EQ(read_file(big), many);
    EXPECT_FALSE(file_exists(big + ".new"));
    EXPECT_EQ(read_file(small), rewritten);
}

// A script that no rule touches is only read: its copy is created and
// removed empty, so even a full disk is no failure for it. So is one whose
// six-decimal fields are all short already, which a rewrite would leave
// byte for byte as it is.
TEST(FilePass, OnlyReadsAScriptThatNoRuleTouches) {
    const char *lines[] = {
        "v = 1.5,2.25\r\n", // normalised in a copy, but no rule fires
        "v = 0.123457, -0.012346, 7\r\n",
        "v = 0.123457\n",
    };
    for (const char *line : lines) {
        std::string script = scratch_folder("only_read") + "/a.xml";
        std::string big = "<dest>\r\n";
        for (int i = 0; i < 20000; i++)
            big += line;
        write_file(script, big);
        EXPECT_EQ(pass_with_file_size_limit(script, 4096), "") << line;
        EXPECT_EQ(read_file(script), big) << line;
        EXPECT_FALSE(file_exists(script + ".new")) << line;
        EXPECT_FALSE(file_exists(script + ".sdk")) << line;
    }
}
#endif

// The bytes before the first change are written by scanning them again, not
// copied: value lists there have their separators normalised.
TEST(FilePass, WritesTheNormalisedLinesBeforeTheFirstChange) {
    std::string script = scratch_folder("late_change") + "/a.xml";
    std::string before = "<dest>\r\nv = 1,2\r\n</dest>\r\n";
    std::string lines, expected_lines;
    for (int i = 0; i < 5000; i++) {
        lines += "w = " + std::to_string(i) + ",x\r\n";
        expected_lines += "w = " + std::to_string(i) + ", x\r\n";
    }
    write_file(script, before + "<dest>\r\n" + lines + "z = 0.500000\r\n");
    ToolRun run = run_tool({script});
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(read_file(script) == "<dest>\r\nv = 1, 2\r\n</dest>\r\n<dest>\r\n" +
                                         expected_lines + "z = 0.5\r\n");
}

TEST(FilePass, RewritesAScriptThatExercisesEveryRule) {
    const std::string original = read_file(ZURUVAR_FIXTURES "/every_rule.xml");
    ASSERT_FALSE(original.empty());
    std::string script = scratch_folder("every_rule") + "/every_rule.xml";
    write_file(script, original);
    ToolRun run = run_tool({script});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(script), read_file(ZURUVAR_FIXTURES "/every_rule.expected.xml"));
    EXPECT_EQ(read_file(script + ".sdk"), original);
    EXPECT_FALSE(file_exists(script + ".new"));
}

// The files of a folder and their bytes.
static std::map<std::string, std::string> folder_files(const std::string &folder) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry &entry : fs::directory_iterator(fs::u8path(folder)))
        files[entry.path().filename().u8string()] = read_file(entry.path().u8string());
    return files;
}

#ifndef _WIN32
static ino_t inode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}
#endif

// Players run the tool again and again over the same mods. Over the sample
// mod and the fixtures, patched once, a second run says nothing, leaves no
// copy and changes no byte; the fixture that shows every rule's result is
// left as it is by the first run already.
TEST(FilePass, ASecondRunOverPatchedScriptsIsSilent) {
    std::string folder = scratch_folder("run_again");
    for (const char *from : {ZURUVAR_EXAMPLES, ZURUVAR_FIXTURES})
        for (const fs::directory_entry &entry : fs::directory_iterator(fs::u8path(from)))
            fs::copy_file(entry.path(), fs::u8path(folder) / entry.path().filename());
    const std::string expected = read_file(ZURUVAR_FIXTURES "/every_rule.expected.xml");
    ASSERT_FALSE(expected.empty());
    ToolRun first = run_tool({folder + "/*.xml"});
    EXPECT_EQ(first.err, "");
    std::map<std::string, std::string> patched = folder_files(folder);
    EXPECT_EQ(patched.count("ships.xml.sdk"), 1u); // the first run did patch
    EXPECT_EQ(patched.count("every_rule.xml.sdk"), 1u);
    EXPECT_EQ(patched.count("every_rule.expected.xml.sdk"), 0u);
    EXPECT_TRUE(patched["every_rule.expected.xml"] == expected);
    EXPECT_TRUE(patched["every_rule.xml"] == expected);
    for (const auto &file : patched)
        EXPECT_EQ(file.first.find(".new"), std::string::npos) << file.first;

    ToolRun second = run_tool({folder + "/*.xml"});
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");
    EXPECT_TRUE(folder_files(folder) == patched);
}

// A script is written only where its bytes change: one whose six-decimal
// fields are short already is left exactly as it is, with no backup, and
// one with a real change is rewritten once and left alone by the next run.
// The market good tail ends a line's text before whichever break it has.
TEST(FilePass, RewritesAScriptOnlyWhereItsBytesChange) {
    const struct {
        const char *what;
        std::string original, patched; // patched == original: left untouched
    } cases[] = {
        {"a short field", "<dest>\r\nspin = 0.123457\r\n</dest>\r\n",
         "<dest>\r\nspin = 0.123457\r\n</dest>\r\n"},
        {"short fields, separators",
         "<section>\r\nv = 0.123457, -0.012346, 1\r\nw = 1,2\r\n",
         "<section>\r\nv = 0.123457, -0.012346, 1\r\nw = 1,2\r\n"},
        {"the fixture of every rule's result",
         read_file(ZURUVAR_FIXTURES "/every_rule.expected.xml"),
         read_file(ZURUVAR_FIXTURES "/every_rule.expected.xml")},
        {"a short field and a real change",
         "<dest>\r\nspin = 0.123457\r\nv = 0.123457, 1.500000\r\n",
         "<dest>\r\nspin = 0.123457\r\nv = 0.123457, 1.5\r\n"},
        {"a short field and a separator", "<dest>\r\nv = 0.123457,1\r\n",
         "<dest>\r\nv = 0.123457, 1\r\n"},
        {"market goods",
         "<section>\r\nMarketGood = a, 0, -1, 0, 0, 1, 1, 1\r\n"
         "MarketGood = b, 0, -1, 0, 0, 1, 1, 1\n"
         "MarketGood = c, 0, -1, 0, 0, 1, 1, 1 \r\n"
         "MarketGood = d, 0, -1, 0, 0, 1, 1, 1",
         "<section>\r\nMarketGood = c, 0, -1, 0, 0, 1, 1, 1 \r\n"},
        {"market goods with LF",
         "<section>\nMarketGood = e, 0, -1, 0, 0, 1, 1, 1\n</section>\n",
         "<section>\n</section>\n"},
    };
    for (const auto &c : cases) {
        ASSERT_FALSE(c.original.empty()) << c.what;
        std::string script = scratch_folder("only_where_bytes_change") + "/a.xml";
        write_file(script, c.original);
        bool changes = c.patched != c.original;
#ifndef _WIN32
        ino_t before = inode_of(script);
#endif
        ToolRun first = run_tool({script});
        EXPECT_EQ(first.err, "") << c.what;
        EXPECT_TRUE(read_file(script) == c.patched) << c.what;
        EXPECT_EQ(file_exists(script + ".sdk"), changes) << c.what;
        if (changes) {
            EXPECT_TRUE(read_file(script + ".sdk") == c.original) << c.what;
        }
        EXPECT_FALSE(file_exists(script + ".new")) << c.what;
#ifndef _WIN32
        EXPECT_EQ(inode_of(script) == before, !changes) << c.what << ": replaced or not";
        before = inode_of(script);
#endif
        ToolRun second = run_tool({script});
        EXPECT_EQ(second.err, "") << c.what;
        EXPECT_TRUE(read_file(script) == c.patched) << c.what;
        EXPECT_FALSE(file_exists(script + ".new")) << c.what;
        if (changes) {
            EXPECT_TRUE(read_file(script + ".sdk") == c.original) << c.what;
        }
#ifndef _WIN32
        EXPECT_EQ(inode_of(script), before) << c.what << ": replaced by the second run";
#endif
    }
}

#ifdef _WIN32
static DWORD attributes_of(const std::string &path) {
    return GetFileAttributesW(fs::u8path(path).wstring().c_str());
}

// A read-only, hidden script is committed, as two plain renames would do it;
// the rewritten script and the backup both keep its attributes, and the
// rewritten one is marked for archiving, as its content is new.
TEST(FilePass, KeepsAReadOnlyHiddenScriptsAttributes) {
    std::string script = scratch_folder("read_only") + "\\a.xml";
    write_file(script, touched);
    const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    std::wstring wide = fs::u8path(script).wstring();
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), kept));
    // Wine shows every file as to be archived, whatever was set.
    bool archive_shown = (attributes_of(script) & FILE_ATTRIBUTE_ARCHIVE) == 0;
    if (!archive_shown)
        std::printf(
            "this system marks every file for archiving: that part is not shown\n");
    ToolRun run = run_tool({script});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(script), rewritten);
    EXPECT_EQ(read_file(script + ".sdk"), touched);
    EXPECT_FALSE(file_exists(script + ".new"));
    EXPECT_EQ(attributes_of(script) & kept, kept);
    EXPECT_EQ(attributes_of(script + ".sdk") & kept, kept);
    EXPECT_NE(attributes_of(script) & FILE_ATTRIBUTE_ARCHIVE, 0u);
    if (archive_shown) {
        EXPECT_EQ(attributes_of(script + ".sdk") & FILE_ATTRIBUTE_ARCHIVE, 0u);
    }
    for (const std::string &name : {script, script + ".sdk"})
        SetFileAttributesW(fs::u8path(name).wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The DACL of a file in the system's text form, or "" where it has none.
static std::string dacl_of(const std::string &path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring wide = fs::u8path(path).wstring();
    if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr,
                              &descriptor) != ERROR_SUCCESS)
        return "";
    char *text = nullptr;
    std::string dacl;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr))
        dacl = text;
    LocalFree(text);
    LocalFree(descriptor);
    return dacl;
}

// A script whose DACL is its own, not inherited from its folder: the
// rewritten script has the same one, as the backup does.
TEST(FilePass, KeepsAnExplicitDacl) {
    std::string script = scratch_folder("dacl") + "\\a.xml";
    write_file(script, touched);
    // Protected: full control for the system and the administrators, reading
    // for the users; nothing inherited.
    PSECURITY_DESCRIPTOR wanted = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
        "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;BU)", SDDL_REVISION_1, &wanted, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(wanted, &present, &acl, &defaulted));
    std::wstring wide = fs::u8path(script).wstring();
    DWORD set = SetNamedSecurityInfoW(&wide[0], SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION |
                                          PROTECTED_DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, acl, nullptr);
    LocalFree(wanted);
    ASSERT_EQ(set, (DWORD)ERROR_SUCCESS);
    std::string kept = dacl_of(script);
    if (kept.rfind("D:P", 0) != 0) // Wine makes a file's DACL from its Unix mode
        GTEST_SKIP() << "this system does not keep a DACL as it was set: " << kept;
    ToolRun run = run_tool({script});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(script), rewritten);
    EXPECT_EQ(dacl_of(script), kept);
    EXPECT_EQ(dacl_of(script + ".sdk"), kept);
}

// Gives the folder at `path` the DACL of `sddl`, its entries inherited by
// what is made in it.
static bool set_folder_dacl(const std::string &path, const std::string &sddl) {
    PSECURITY_DESCRIPTOR wanted = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
            sddl.c_str(), SDDL_REVISION_1, &wanted, nullptr))
        return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    GetSecurityDescriptorDacl(wanted, &present, &acl, &defaulted);
    std::wstring wide = fs::u8path(path).wstring();
    DWORD set = SetNamedSecurityInfoW(&wide[0], SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION |
                                          PROTECTED_DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, acl, nullptr);
    LocalFree(wanted);
    return set == ERROR_SUCCESS;
}

// A script moved in from a private folder keeps the entries it inherited
// there; the mod folder would give a new file wider ones (here, reading for
// every user). The rewritten script grants exactly what the script did: the
// same entries, now set on it and protected, and nothing of the mod folder.
TEST(FilePass, TheCopyGrantsNoMoreThanAScriptOfInheritedEntries) {
    std::string root = scratch_folder("inherited_dacl");
    std::string private_folder = root + "\\private", mod = root + "\\mod";
    fs::create_directory(fs::u8path(private_folder));
    fs::create_directory(fs::u8path(mod));
    std::string owner =
        "(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + runner_sid() + ")";
    ASSERT_TRUE(set_folder_dacl(private_folder, "D:P" + owner));
    ASSERT_TRUE(set_folder_dacl(mod, "D:P" + owner + "(A;OICI;FR;;;BU)"));
    write_file(private_folder + "\\a.xml", touched);
    std::string script = mod + "\\a.xml";
    ASSERT_TRUE(MoveFileW(fs::u8path(private_folder + "\\a.xml").wstring().c_str(),
                          fs::u8path(script).wstring().c_str()));
    std::string before = dacl_of(script);
    if (before.find("(A;ID;") == std::string::npos) // Wine: a DACL from the Unix mode
        GTEST_SKIP() << "this system does not keep inherited entries: " << before;
    // The same entries, each the file's own, protected from inheritance.
    std::string expected = "D:P" + before.substr(before.find('('));
    for (size_t at; (at = expected.find("(A;ID;")) != std::string::npos;)
        expected.replace(at, 6, "(A;;");
    ToolRun run = run_tool({script});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(script), rewritten);
    EXPECT_EQ(dacl_of(script), expected);
    EXPECT_EQ(dacl_of(script).find(";BU)"), std::string::npos);
}

// What a new file beside a script is created with: the script's whole DACL,
// inherited entries and the script's own alike, every one set on the new
// file, and protected from the folder's inheritance. (Shown apart from the
// files, as Wine keeps no DACL as it is given.)
TEST(FilePass, ANewFileTakesTheScriptsWholeDaclAsItsOwn) {
    struct Row {
        const char *script;
        const char *made;
    } rows[] = {
        {"D:AI(A;ID;FA;;;SY)(A;;FR;;;BU)(A;ID;FW;;;BA)",
         "D:P(A;;FA;;;SY)(A;;FR;;;BU)(A;;FW;;;BA)"},
        {"D:P(A;;FA;;;SY)(A;;FR;;;BU)", "D:P(A;;FA;;;SY)(A;;FR;;;BU)"},
        {"D:AI", "D:P"},
    };
    for (const Row &row : rows) {
        PSECURITY_DESCRIPTOR given = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
            row.script, SDDL_REVISION_1, &given, nullptr));
        BOOL present = FALSE, defaulted = FALSE;
        PACL acl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(given, &present, &acl, &defaulted));
        SECURITY_DESCRIPTOR made;
        ASSERT_TRUE(protected_dacl(acl, &made)) << row.script;
        char *text = nullptr;
        ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorA(
            &made, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
        EXPECT_EQ(std::string(text), row.made) << row.script;
        LocalFree(text);
        LocalFree(given);
    }
}

// Another program holds the script open without delete sharing: the script
// cannot be replaced, so the commit fails, is reported, and the script keeps
// its bytes. Where the backup link was made and cannot be taken back while
// the file is held, that is said too, and it holds the same bytes.
TEST(FilePass, ReportsAScriptHeldOpenByAnotherProgram) {
    std::string script = scratch_folder("held_open") + "\\a.xml";
    write_file(script, touched);
    HANDLE other = CreateFileA(script.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    ToolRun run = run_tool({script});
    CloseHandle(other);
    std::string replace = "Unable to replace \"" + script + "\".\n";
    std::string kept = "Unable to remove backup \"" + script + ".sdk\".\n";
    EXPECT_TRUE(run.err == stream_text(replace) ||
                run.err == stream_text(replace + kept) ||
                run.err.rfind("Unable to create backup", 0) == 0)
        << run.err;
    EXPECT_EQ(read_file(script), touched);
    EXPECT_EQ(file_exists(script + ".sdk"), run.err == stream_text(replace + kept));
    if (file_exists(script + ".sdk")) {
        EXPECT_EQ(read_file(script + ".sdk"), touched);
    }
}
#endif

// Long unchanged runs (written straight from the script, the longest copied
// within the system) between many short rewritten lines (gathered in the
// copy's buffer, flushed many times over): every byte in its place.
TEST(FilePass, RewritesALargeScriptAcrossBufferAndRunBoundaries) {
    std::string original, expected;
    const std::string unchanged_block(3u << 20, 'x');
    for (int round = 0; round < 3; round++) {
        std::string plain = "<data>\r\n" +
                            unchanged_block.substr(0, (size_t)round << 20) +
                            "\r\n</data>\r\n";
        original += plain;
        expected += plain;
        original += "<section>\r\n";
        expected += "<section>\r\n";
        for (int i = 0; i < 30000 + round * 7; i++) {
            original += "v = " + std::to_string(i) + ".500000, " + std::to_string(i % 7) +
                        ".250000\r\n";
            expected +=
                "v = " + std::to_string(i) + ".5, " + std::to_string(i % 7) + ".25\r\n";
        }
        original += "</section>\r\n";
        expected += "</section>\r\n";
    }
    std::string script = scratch_folder("large") + "/large.xml";
    write_file(script, original);
    ToolRun run = run_tool({script});
    EXPECT_EQ(run.err, "");
    std::string now = read_file(script);
    ASSERT_EQ(now.size(), expected.size());
    EXPECT_TRUE(now == expected);
    EXPECT_TRUE(read_file(script + ".sdk") == original);
}

// The copy's name may be taken by a second name of another file: a symbolic
// link, which holds no bytes, gives way to the new copy, which never writes
// through it; a hard link of a file whose bytes are not the tool's is left
// to its owner and reported.
TEST(FilePass, NeverWritesThroughAStaleCopy) {
    std::string folder = scratch_folder("stale_link");
    std::string script = folder + "/a.xml", other = folder + "/other.txt";
    write_file(other, "another file's bytes");
    std::vector<std::string> names = {"hard"};
#ifndef _WIN32
    names.push_back("symbolic");
#endif
    for (const std::string &kind : names) {
        write_file(script, touched);
        remove_file(script + ".sdk");
        if (kind == "hard")
            fs::create_hard_link(other, script + ".new");
        else
            fs::create_symlink(other, script + ".new");
        ToolRun run = run_tool({script});
        if (kind == "hard") {
            EXPECT_EQ(run.err,
                      stream_text("Unable to create file \"" + script + ".new\".\n"));
            EXPECT_EQ(read_file(script), touched);
            remove_file(script + ".new");
        } else {
            EXPECT_EQ(run.err, "") << kind;
            EXPECT_EQ(read_file(script), rewritten) << kind;
        }
        EXPECT_EQ(read_file(other), "another file's bytes") << kind;
    }
}

#ifndef _WIN32
static mode_t mode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The rewritten script has the script's permission bits, whatever the umask;
// the backup is the old file and keeps its own.
TEST(FilePass, KeepsTheScriptsPermissions) {
    std::string folder = scratch_folder("modes");
    mode_t umask_before = umask(077);
    for (mode_t mode : {0600, 0444, 0640, 0755}) {
        std::string script = folder + "/m" + std::to_string(mode) + ".xml";
        write_file(script, touched);
        ASSERT_EQ(chmod(script.c_str(), mode), 0);
        ToolRun run = run_tool({script});
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file(script), rewritten);
        EXPECT_EQ(mode_of(script), mode) << std::oct << mode;
        EXPECT_EQ(mode_of(script + ".sdk"), mode) << std::oct << mode;
    }
    umask(umask_before);
}

// While the copy of a private script is written, no one else can read it:
// it has the script's bits from its creation, not the default ones.
TEST(FilePass, ACopyIsNeverWiderThanItsScript) {
    std::string script = scratch_folder("private_copy") + "/a.xml";
    write_file(script, touched);
    ASSERT_EQ(chmod(script.c_str(), 0600), 0);
    mode_t umask_before = umask(0);
    ScriptFile file;
    script_file_init(&file);
    int64_t wait = 0;
    ASSERT_TRUE(platform_open_script(script.c_str(), &file, &wait));
    int taken;
    FileIdentity made;
    intptr_t copy =
        platform_create_beside(&file, (script + ".new").c_str(), &taken, &made);
    umask(umask_before);
    ASSERT_NE(copy, PLATFORM_NO_HANDLE);
    struct stat st;
    ASSERT_EQ(fstat((int)copy, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    platform_copy_permissions(copy, &file);
    ASSERT_EQ(fstat((int)copy, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(platform_close_copy(copy));
    platform_close_script(&file);
    platform_release_lock(&file);
    platform_close_folder(&file.folder);
}
#endif

#ifndef _WIN32
// Only a stale copy, a regular file or a link, is removed: a FIFO or a device
// node at the copy's name stays, the run says so, and the script is
// untouched.
TEST(FilePass, LeavesAnythingButAStaleCopyAtTheCopysName) {
    std::string folder = scratch_folder("not_a_copy");
    struct Case {
        const char *kind;
        const char *command; // makes the node at the copy's name, given as $1
    } cases[] = {
        {"FIFO", "mkfifo \"$1\""},
        {"device node", "mknod \"$1\" c 1 3"},
    };
    for (const Case &c : cases) {
        std::string script = folder + "/a.xml", copy = script + ".new";
        write_file(script, touched);
        remove_file(copy);
        std::string said;
        if (!run_shell(std::string("set -- '") + copy + "'; " + c.command, &said)) {
            ASSERT_NE(geteuid(), 0u) << c.kind << ": " << said;
            std::printf("no %s made (not root): %s\n", c.kind, said.c_str());
            continue;
        }
        struct stat before;
        ASSERT_EQ(lstat(copy.c_str(), &before), 0);
        ToolRun run = run_tool({script});
        EXPECT_EQ(run.err, "Unable to create file \"" + copy + "\".\n") << c.kind;
        EXPECT_EQ(read_file(script), touched) << c.kind;
        EXPECT_FALSE(file_exists(script + ".sdk")) << c.kind;
        struct stat after;
        ASSERT_EQ(lstat(copy.c_str(), &after), 0) << c.kind;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.kind;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.kind;
        EXPECT_EQ(after.st_rdev, before.st_rdev) << c.kind;
        remove_file(copy);
    }
}

// A message is one line whatever the name holds: control bytes are shown as
// escapes, every other byte as it stands.
TEST(FilePass, ShowsControlBytesInANameAsEscapes) {
    std::string folder = scratch_folder("control_bytes");
    // C0, ESC, DEL, and C1 as a character (U+009B) and as a stray byte
    // (0x9B alone, which a terminal that reads bytes takes for a command);
    // other characters beyond ASCII stand as they are.
    std::string name = "a\nb\x1b[31m\tc\x01\x7f\xc3\xa9\xc2\x9b"
                       "1m\x9b"
                       "2m\xe9.xml";
    std::string script = folder + "/" + name;
    write_file(script, touched);
    write_file(script + ".sdk", "an earlier backup");
    ToolRun run = run_tool({script});
    EXPECT_EQ(
        run.err,
        "Unable to create backup \"" + folder +
            "/a\\nb\\e[31m\\tc\\x01\\x7F\xc3\xa9\\xC2\\x9B1m\\x9B2m\xe9.xml.sdk\".\n");
    EXPECT_EQ(read_file(script + ".sdk"), "an earlier backup");
    EXPECT_EQ(read_file(script), touched);
}

static std::string shell_output(const std::string &command) {
    std::string said;
    EXPECT_TRUE(run_shell(command, &said)) << command << ": " << said;
    return said;
}

// What guards a file besides its mode, as the system shows it: its ACL and
// its user attributes (the name line left out).
static std::string guards_of(const std::string &path) {
    return shell_output("getfacl --omit-header --absolute-names --numeric '" + path +
                        "' && getfattr --absolute-names -d -m '^user\\.' '" + path +
                        "' | sed '/^# file:/d'");
}

// The rewritten script keeps the ACL and the extended attributes of the old
// one, which the backup keeps as the old file. A copy made in a folder with
// a default ACL does not keep what it inherits there when the script had no
// ACL: it would let in users whom the script kept out.
TEST(FilePass, KeepsTheAclAndExtendedAttributes) {
    for (const char *tool : {"setfacl", "getfacl", "setfattr", "getfattr"})
        ASSERT_TRUE(run_shell(std::string("command -v ") + tool))
            << tool << " is missing: apt-get install acl attr";
    std::string folder = scratch_folder("acl");
    std::string script = folder + "/a.xml";
    write_file(script, touched);
    std::string said;
    if (!run_shell("setfacl -m u:nobody:rw-,g::---,m::rw-,o::--- '" + script +
                       "' && setfattr -n user.origin -v mod-kit '" + script + "'",
                   &said))
        GTEST_SKIP() << "this file system keeps no ACL or user attributes: " << said;
    ASSERT_EQ(chmod(script.c_str(), 0660), 0); // the group bits hold the ACL's mask
    std::string kept = guards_of(script);
    ASSERT_NE(kept.find("user:65534:rw-"), std::string::npos) << kept;
    ASSERT_NE(kept.find("user.origin=\"mod-kit\""), std::string::npos) << kept;
    ToolRun run = run_tool({script});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(script), rewritten);
    EXPECT_EQ(guards_of(script), kept);
    EXPECT_EQ(guards_of(script + ".sdk"), kept);

    // No ACL on the script, a default one on its folder.
    std::string inheriting = scratch_folder("acl_default");
    std::string plain = inheriting + "/b.xml";
    write_file(plain, touched);
    ASSERT_EQ(chmod(plain.c_str(), 0600), 0);
    shell_output("setfacl -d -m u:nobody:rw- '" + inheriting + "'");
    std::string alone = guards_of(plain);
    ASSERT_EQ(alone.find("nobody"), std::string::npos) << alone;
    ASSERT_EQ(alone.find("65534"), std::string::npos) << alone;
    run = run_tool({plain});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(plain), rewritten);
    EXPECT_EQ(guards_of(plain), alone);
    EXPECT_EQ(mode_of(plain), 0600u);
}
#endif
