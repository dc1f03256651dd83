// The tool on a drive without hard links: a real exFAT file system on a loop
// device, mounted through FUSE as a USB stick shared with Windows would be.
// Needs root; the mount is made and taken down around each test.
#include "loop_drive.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

class ExfatDrive : public LoopDrive {
  protected:
    void SetUp() override {
        set_up_drive(exfat_drive);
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
    write_file(script + ".new", rewritten.substr(0, 12)); // a copy cut short
    ToolRun first = run_tool({script});
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(read_file(script), rewritten);
    EXPECT_EQ(read_file(script + ".sdk"), touched);
    EXPECT_FALSE(file_exists(script + ".new"));

    // An update of the script triggers a rule again: the first backup stays.
    const std::string updated = "<section>\r\nscale = 2.500000\r\n</section>\r\n";
    write_file(script, updated);
    ToolRun second = run_tool({script});
    EXPECT_EQ(second.err, "Unable to create backup \"" + script + ".sdk\".\n");
    EXPECT_EQ(read_file(script + ".sdk"), touched);
    EXPECT_EQ(read_file(script), updated);
    EXPECT_EQ(read_file(script + ".new"), "<section>\r\nscale = 2.5\r\n</section>\r\n");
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
