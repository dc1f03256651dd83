// A file system of a test's own: an image in its scratch folder, attached to
// a loop device and mounted in the fixture's set-up, unmounted and detached
// in its tear-down, also when the test failed. Needs root; where the machine
// refuses the loop device or the mount, the test is skipped with the reason.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct LoopDriveKind {
    const char *name;     // "exFAT", shown in what the fixture prints
    const char *tools;    // the commands needed, separated by blanks
    const char *packages; // what installs them
    const char *make;     // the command that formats the image, given its path
    const char *mount;    // the command that mounts a device on a folder
    int megabytes;
};

// A real exFAT mounted through FUSE, as a USB stick shared with Windows
// would be: no hard links. A real XFS, which can be shut down as by a power
// cut.
extern const LoopDriveKind exfat_drive;
extern const LoopDriveKind xfs_drive;

class LoopDrive : public testing::Test {
  protected:
    std::string image, loop, drive;
    bool mounted = false;

    // Called from SetUp; ends the test (failed or skipped) where it cannot.
    void set_up_drive(const LoopDriveKind &kind);
    // Mounts the attached device again after unmount_drive; false when refused.
    bool mount_drive();
    bool unmount_drive();
    void TearDown() override;

  private:
    const LoopDriveKind *kind_ = nullptr;
};
