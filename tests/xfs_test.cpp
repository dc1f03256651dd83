// A power cut right after a run, on a file system that does not write a
// file's data before a rename that replaces another file: a real XFS on a
// loop device, shut down without flushing and mounted again. Needs root; the
// drive is made and taken down around the test.
#include "loop_drive.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

class XfsDrive : public LoopDrive {
  protected:
    void SetUp() override {
        set_up_drive(xfs_drive);
    }
};

// A script of some 20 KB whose values all shorten, and what it becomes.
static void make_script(int n, std::string *before, std::string *after) {
    *before = "<section>\r\n";
    *after = "<section>\r\n";
    for (int i = 0; i < 600; i++) {
        std::string whole = std::to_string(n * 1000 + i);
        *before += "pos = " + whole + ".500000, -0.250000\r\n";
        *after += "pos = " + whole + ".5, -0.25\r\n";
    }
    *before += "</section>\r\n";
    *after += "</section>\r\n";
}

// The run's renames reach the disk with the log when another program saves a
// file with fsync; the copies' data would not, but that the tool flushed
// them. After the cut every script holds its old bytes or its new ones.
TEST_F(XfsDrive, APowerCutAfterARunLeavesEveryScriptWhole) {
    const int count = 40;
    std::vector<std::string> scripts, before(count), after(count);
    for (int n = 0; n < count; n++) {
        scripts.push_back(drive + "/s" + std::to_string(n) + ".xml");
        make_script(n, &before[n], &after[n]);
        write_file(scripts[n], before[n]);
    }
    ASSERT_TRUE(run_shell("sync -f '" + drive + "'")); // the user's files, safe on disk
    ToolRun run = run_tool(scripts);
    EXPECT_EQ(run.err, "");
    std::string said;
    ASSERT_TRUE(
        run_shell("xfs_io -f -c 'pwrite 0 4096' -c fsync '" + drive + "/other'", &said))
        << said;
    ASSERT_TRUE(run_shell("xfs_io -x -c shutdown '" + drive + "'", &said)) << said;
    ASSERT_TRUE(unmount_drive());
    ASSERT_TRUE(mount_drive());

    int rewritten = 0;
    for (int n = 0; n < count; n++) {
        std::string now = read_file(scripts[n]);
        EXPECT_TRUE(now == before[n] || now == after[n])
            << scripts[n] << ": " << now.size() << " bytes";
        if (now == after[n]) {
            rewritten++;
            EXPECT_TRUE(read_file(scripts[n] + ".sdk") == before[n]) << scripts[n];
        }
    }
    std::printf("after the cut: %d of %d scripts rewritten, the rest as they were\n",
                rewritten, count);
    EXPECT_GT(rewritten, 0)
        << "the renames never reached the disk: the cut proves nothing";
}
