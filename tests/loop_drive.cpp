/*
 * Sets up and tears down the LoopDrive fixture's own file system. set_up_drive checks for root and
 * the kind's tools, makes a sparse image, formats it, attaches it with losetup and mounts it.
 * Along the way it records image, loop, drive and kind_, which mount_drive, unmount_drive and
 * TearDown read later, so it must run first. The mounted flag and a non-empty loop tell the
 * tear-down how far set-up got.
 */
#include "loop_drive.h"

#include "test_support.h"

#include <cstdio>
#include <sstream>
#include <unistd.h>

// The mount command is a FUSE helper given the device and the folder; the image is 16 MB.
const LoopDriveKind exfat_drive = {"exFAT",
                                   "mkfs.exfat mount.exfat-fuse losetup",
                                   "exfatprogs exfat-fuse",
                                   "mkfs.exfat",
                                   "mount.exfat-fuse",
                                   16};

const LoopDriveKind xfs_drive = {
    "XFS", "mkfs.xfs xfs_io losetup", "xfsprogs", "mkfs.xfs -q", "mount -t xfs", 320};

void LoopDrive::set_up_drive(const LoopDriveKind &kind) {
    // Stored before any skip, so that mount_drive can find the mount command later.
    kind_ = &kind;
    if (geteuid() != 0)
        GTEST_SKIP() << "not root: no loop device or mount for the " << kind.name
                     << " tests";
    // The blank-separated tool names are checked one by one with command -v; a missing tool fails
    // the test rather than skipping it.
    std::istringstream tools(kind.tools);
    for (std::string tool; tools >> tool;)
        ASSERT_TRUE(run_shell("command -v " + tool))
            << tool << " is missing: apt-get install " << kind.packages;
    // The folder is named after the kind and the current test, so each test gets an image of its
    // own.
    std::string folder =
        scratch_folder(std::string(kind.name) + "_" +
                       testing::UnitTest::GetInstance()->current_test_info()->name());
    image = folder + "/drive.img";
    drive = folder + "/drive";
    std::string said;
    // truncate makes a sparse image of kind.megabytes, make formats it, and mkdir makes the mount
    // point. Because they are chained with &&, the first failure stops the rest, and its output is
    // shown.
    ASSERT_TRUE(run_shell("truncate -s " + std::to_string(kind.megabytes) + "M '" +
                              image + "' && " + kind.make + " '" + image +
                              "' && mkdir '" + drive + "'",
                          &said))
        << said;
    // losetup -f --show prints the device it attached. Output that does not start with "/dev/" is
    // treated as a refusal.
    if (!run_shell("losetup -f --show '" + image + "'", &loop) ||
        loop.rfind("/dev/", 0) != 0) {
        std::string reason = loop;
        // Cleared so that TearDown does not try to detach an error message as if it were a device.
        loop.clear();
        GTEST_SKIP() << "the machine refused a loop device: " << reason;
    }
    // mounted stays false here, so the tear-down's unmount returns true at once without running
    // umount.
    if (!mount_drive())
        GTEST_SKIP() << "the machine refused the " << kind.name << " mount";
    std::printf("%s drive mounted from %s at %s\n", kind.name, loop.c_str(),
                drive.c_str());
}

bool LoopDrive::mount_drive() {
    std::string said;
    mounted =
        run_shell(std::string(kind_->mount) + " '" + loop + "' '" + drive + "'", &said);
    if (!mounted)
        std::printf("mount: %s\n", said.c_str());
    return mounted;
}

// A drive may be busy for a moment after a process on it was killed (a FUSE
// request still under way): the unmount is tried again for a few seconds.
bool LoopDrive::unmount_drive() {
    // At most 50 tries, 100 ms apart, about five seconds. The loop ends as soon as one umount
    // succeeds.
    for (int attempt = 0; mounted && attempt < 50; attempt++) {
        if (run_shell("umount '" + drive + "'"))
            mounted = false;
        else
            usleep(100 * 1000);
    }
    return !mounted;
}

// Runs also when a test failed or skipped half-way.
void LoopDrive::TearDown() {
    // Unmounted before the loop device is detached.
    EXPECT_TRUE(unmount_drive());
    if (!loop.empty()) {
        EXPECT_TRUE(run_shell("losetup -d '" + loop + "'"));
    }
}
