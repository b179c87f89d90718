/*
 * Tests how the machine folder turns into drive letters: one-letter sub-folders as fixed drives, a
 * drives.txt table giving kinds and folders, removal of a drive, and free-space figures read from
 * the host folder or set for testing. Each test gets a new temporary machine folder, which is
 * reset and deleted afterwards.
 */
#include "platform/os/drives.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace os {
namespace {

class DrivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/os_drives_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    root_ = templ;
  }
  void TearDown() override {
    // The machine folder is set back to none before its folder is removed, so no later test sees
    // drives in a deleted folder.
    SetMachineFolder("");
    std::filesystem::remove_all(root_);
  }
  std::string root_;
};

TEST_F(DrivesTest, OneLetterFoldersAreFixedDrivesWithoutATableFile) {
  for (const char* d : {"C", "D", "e", "notadrive"}) std::filesystem::create_directories(root_ + "/" + d);
  SetMachineFolder(root_);
  // Bit n stands for the n-th letter from A, so C, D and E give bits 2, 3 and 4. A lower-case
  // folder name counts; a longer name does not.
  EXPECT_EQ((1u << 2) | (1u << 3) | (1u << 4), GetLogicalDrives());
  EXPECT_EQ((std::vector<std::string>{"C:\\", "D:\\", "E:\\"}), GetLogicalDriveRoots());
  EXPECT_EQ(DRIVE_FIXED, GetDriveType("e:\\"));
  EXPECT_EQ(DRIVE_NO_ROOT_DIR, GetDriveType("Z:\\"));
  EXPECT_EQ(DRIVE_UNKNOWN, GetDriveType("D:\\pelmar"));
}

TEST_F(DrivesTest, TableFileGivesKindsAndFolders) {
  std::filesystem::create_directories(root_ + "/disk0");
  std::filesystem::create_directories(root_ + "/stick");
  // Relative folders are taken from the machine folder and an absolute one as written. A trailing
  // # comment is dropped, and a line that does not parse is skipped.
  std::ofstream(root_ + "/drives.txt") << "# letter kind folder\n"
                                       << "D fixed disk0\n"
                                       << "g removable " << root_ << "/stick  # absolute\n"
                                       << "bad line\n";
  SetMachineFolder(root_);
  ASSERT_TRUE(GetDrive('d'));
  EXPECT_EQ(root_ + "/disk0", GetDrive('D')->host_folder);
  EXPECT_EQ(DRIVE_REMOVABLE, GetDriveType("G:"));
  EXPECT_EQ(root_ + "/stick", GetDrive('G')->host_folder);
  EXPECT_TRUE(RemoveDrive('G'));  // pulled out
  EXPECT_EQ(DRIVE_NO_ROOT_DIR, GetDriveType("G:\\"));
  EXPECT_EQ(1u << 3, GetLogicalDrives());
}

TEST_F(DrivesTest, FreeSpaceComesFromTheFolderUnlessOverridden) {
  SetMachineFolder(root_);
  ASSERT_TRUE(SetDrive('D', root_, DriveKind::kFixed));
  uint64_t free_bytes = 0, total = 0, total_free = 0;
  ASSERT_TRUE(GetDiskFreeSpaceEx("D:\\pelmar\\", &free_bytes, &total, &total_free));
  EXPECT_GT(total, 0u);
  EXPECT_LE(free_bytes, total_free);
  EXPECT_LE(total_free, total);

  const uint64_t kGiB = 1ull << 30;
  ASSERT_TRUE(SetDiskSpaceForTesting('d', 3 * kGiB, 500 * kGiB));
  ASSERT_TRUE(GetDiskFreeSpaceEx("d:\\", &free_bytes, &total, nullptr));
  EXPECT_EQ(3 * kGiB, free_bytes);
  EXPECT_EQ(500 * kGiB, total);
  // Setting the drive again (a disk swapped) drops the override.
  ASSERT_TRUE(SetDrive('D', root_, DriveKind::kFixed));
  ASSERT_TRUE(GetDiskFreeSpaceEx("D:\\", &free_bytes, nullptr, nullptr));
  EXPECT_NE(3 * kGiB, free_bytes);

  // An unmapped letter refuses the override and fails the query with ERROR_INVALID_DRIVE.
  EXPECT_FALSE(SetDiskSpaceForTesting('Q', 1, 1));
  EXPECT_FALSE(GetDiskFreeSpaceEx("Q:\\", &free_bytes, nullptr, nullptr));
  EXPECT_EQ(ERROR_INVALID_DRIVE, GetLastError());
}

}  // namespace
}  // namespace os
