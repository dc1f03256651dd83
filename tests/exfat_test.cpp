// The tool on a drive without hard links: a real exFAT file system on a loop
// device, mounted through FUSE as a USB stick shared with Windows would be.
// Needs root; the mount is made and taken down around each test.
#include "loop_drive.h"
#include "other_user.h"
#include "paused_run.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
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

// Writes `bytes` into the file at `path` from its first byte, in place: the
// file stays, its size too where the bytes are as long as it.
static bool write_in_place(const std::string &path, const std::string &bytes) {
    int fd = open(path.c_str(), O_WRONLY);
    bool done =
        fd >= 0 && pwrite(fd, bytes.data(), bytes.size(), 0) == (ssize_t)bytes.size();
    if (fd >= 0)
        close(fd);
    return done;
}

static time_t written_at(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// Waits for the start of a second of the wall clock, a tenth of a second in
// (the clock a file system reads may lag the precise one by a tick).
static void wait_for_a_new_second() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    long wait_ns = 1100000000L - now.tv_nsec;
    struct timespec pause = {wait_ns / 1000000000L, wait_ns % 1000000000L};
    nanosleep(&pause, nullptr);
}

// exFAT keeps a file's times to the second, and through FUSE its change time
// is its last write time: two writes in one second leave the same times.
// Another program writes into the script, then again, with as many bytes,
// while the run flushes its backup (here, held there), in the same second.
// The run must not commit its rewrite of what the script held before: the
// second write is kept at the script's name, and reported.
TEST_F(ExfatDrive, ASecondWriteInTheSameSecondIsKept) {
    std::string why = refusal(NEED_TRACER);
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string script = drive + "/a.xml", streams = drive + "/../streams";
    ASSERT_TRUE(run_shell("mkdir -p '" + streams + "'"));
    const std::string first = touched;
    const std::string second = "<section>\r\nscale = 7.250000\r\n</section>\r\n";
    ASSERT_EQ(first.size(), second.size());
    time_t first_at = 0, second_at = 0;
    auto set_scene = [&] {
        for (const char *suffix : {"", ".sdk", ".new"})
            remove_file(script + suffix);
        write_file(script, std::string(first.size(), 'x'));
        wait_for_a_new_second();
        EXPECT_TRUE(write_in_place(script, first));
        first_at = written_at(script);
    };
    // The copy's flush is the first, the backup's (a copy here) the second.
    const Pause after_the_backup = {"fdatasync", 2, false};
    ToolRun run;
    bool same_second = false;
    for (int attempt = 0; attempt < 5 && !same_second; attempt++) {
        ASSERT_TRUE(act_in_pause(
            after_the_backup, {script}, streams, set_scene,
            [&] {
                EXPECT_TRUE(write_in_place(script, second));
                second_at = written_at(script);
            },
            &run));
        same_second = first_at == second_at;
    }
    if (!same_second)
        GTEST_SKIP() << "this machine could not write twice in one second around the run";
    EXPECT_EQ(read_file(script), second)
        << "the second write is lost; the run said: " << run.err;
    EXPECT_EQ(run.err, "Unable to replace \"" + script + "\".\n");
}
