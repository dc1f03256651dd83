// The tool on a drive without hard links: a real exFAT file system on a loop
// device, mounted through FUSE as a USB stick shared with Windows would be.
// Needs root; the mount is made and taken down around each test.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

// Runs a shell command; returns its first line of output in *out (if given)
// and whether it exited 0.
static bool shell(const std::string &command, std::string *out = nullptr) {
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return false;
    char line[512] = "";
    std::string first;
    while (fgets(line, sizeof line, pipe))
        if (first.empty())
            first = line;
    if (!first.empty() && first.back() == '\n')
        first.pop_back();
    if (out)
        *out = first;
    return pclose(pipe) == 0;
}

class ExfatDrive : public testing::Test {
  protected:
    std::string image, loop, drive;
    bool mounted = false;

    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "not root: no loop device or FUSE mount for the exFAT tests";
        for (const char *tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup"})
            ASSERT_TRUE(shell(std::string("command -v ") + tool))
                << tool << " is missing: apt-get install exfatprogs exfat-fuse";
        std::string folder =
            scratch_folder(std::string("exfat_") +
                           testing::UnitTest::GetInstance()->current_test_info()->name());
        image = folder + "/drive.img";
        drive = folder + "/drive";
        std::string said;
        ASSERT_TRUE(shell("truncate -s 16M '" + image + "' && mkfs.exfat '" + image +
                              "' && mkdir '" + drive + "'",
                          &said))
            << said;
        if (!shell("losetup -f --show '" + image + "'", &loop) ||
            loop.rfind("/dev/", 0) != 0) {
            std::string reason = loop;
            loop.clear();
            GTEST_SKIP() << "the machine refused a loop device: " << reason;
        }
        if (!shell("mount.exfat-fuse '" + loop + "' '" + drive + "'", &said))
            GTEST_SKIP() << "the machine refused the FUSE mount: " << said;
        mounted = true;
        std::printf("exFAT drive mounted from %s at %s\n", loop.c_str(), drive.c_str());
    }

    // Runs also when a test failed or skipped half-way.
    void TearDown() override {
        if (mounted) {
            EXPECT_TRUE(shell("umount '" + drive + "'"));
        }
        if (!loop.empty()) {
            EXPECT_TRUE(shell("losetup -d '" + loop + "'"));
        }
    }
};

static const std::string touched = "<section>\r\nscale = 1.500000\r\n</section>\r\n";
static const std::string rewritten = "<section>\r\nscale = 1.5\r\n</section>\r\n";

TEST_F(ExfatDrive, HasNoHardLinks) {
    write_file(drive + "/a", "x");
    EXPECT_NE(link((drive + "/a").c_str(), (drive + "/b").c_str()), 0);
}

TEST_F(ExfatDrive, CommitsWithABackupAndNeverReplacesIt) {
    std::string script = drive + "/a.xml";
    write_file(script, touched);
    write_file(script + ".new", "stale copy from an earlier run");
    ToolRun first = run_tool({script});
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(read_file(script), rewritten);
    EXPECT_EQ(read_file(script + ".sdk"), touched);
    EXPECT_FALSE(file_exists(script + ".new"));

    // The script triggers a rule again: the first backup stays.
    write_file(script, touched);
    ToolRun second = run_tool({script});
    EXPECT_EQ(second.err, "Unable to create backup \"" + script + ".sdk\".\n");
    EXPECT_EQ(read_file(script + ".sdk"), touched);
    EXPECT_EQ(read_file(script), touched);
    EXPECT_EQ(read_file(script + ".new"), rewritten);
}

TEST_F(ExfatDrive, LeavesAnUntouchedScriptAlone) {
    std::string script = drive + "/plain.xml";
    const std::string plain = "<section>\r\nname = Alpha\r\n</section>\r\n";
    write_file(script, plain);
    ToolRun run = run_tool({script});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(script), plain);
    EXPECT_FALSE(file_exists(script + ".new"));
    EXPECT_FALSE(file_exists(script + ".sdk"));
}
