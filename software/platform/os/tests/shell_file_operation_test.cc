/*
 * Tests deletes through SHFileOperation on a machine folder whose drive D maps to a host
 * directory. SetUp builds a nested tree under D, a file with "@" in its name, and a separate tree
 * outside D. Tests add symbolic links inside D that point outside, then check that deletes never
 * reach past them. Drive paths match host names without regard to case.
 */
#include "platform/os/shell_file_operation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/os/testing/temp_machine_folder.h"

namespace os {
namespace {

namespace fs = std::filesystem;

class ShellDeleteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(machine_.ok());
    fs::create_directories(Host("D/pelmar/P1/sub"));
    fs::create_directories(Host("D/keep"));
    fs::create_directories(Host("outside/dir"));
    Write("D/pelmar/P1/sub/can0.frame");
    Write("D/pelmar/P1_wave0.bin@disk0");
    Write("D/keep/file");
    Write("outside/dir/target");
    Write("outside/file");
    ASSERT_TRUE(SetDrive('D', Host("D"), DriveKind::kFixed));
  }
  std::string Host(const std::string& relative) { return (machine_.path() / relative).string(); }
  void Write(const std::string& relative) { std::ofstream(Host(relative)) << "x"; }
  // symlink_status is used instead of status, so a link is judged by itself and not by its target.
  bool Exists(const std::string& relative) { return fs::exists(fs::symlink_status(Host(relative))); }
  // Returns SHFileOperation's result: 0 on success, otherwise the Win32 error code the tests
  // compare against.
  static int Delete(const std::string& from, UINT function = FO_DELETE) {
    SHFILEOPSTRUCT operation;
    operation.wFunc = function;
    operation.pFrom = from;
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
    return SHFileOperation(&operation);
  }

  testing::TempMachineFolder machine_{"shell_delete"};
};

// The wildcard removes everything inside the folder, including a link to a directory and a link to
// a file further down. The folder itself and the link targets remain, and running it again on the
// empty folder still returns 0.
TEST_F(ShellDeleteTest, AWildcardEmptiesTheFolderAndRemovesLinksWithoutFollowingThem) {
  fs::create_symlink(Host("outside/dir"), Host("D/pelmar/dir_link"));
  fs::create_symlink(Host("outside/file"), Host("D/pelmar/P1/file_link"));
  EXPECT_EQ(Delete("d:\\PELMAR\\*"), 0);
  EXPECT_TRUE(Exists("D/pelmar"));
  EXPECT_TRUE(fs::is_empty(Host("D/pelmar")));
  EXPECT_TRUE(Exists("outside/dir/target"));
  EXPECT_TRUE(Exists("outside/file"));
  EXPECT_TRUE(Exists("D/keep/file"));
  // Nothing left to match is no failure.
  EXPECT_EQ(Delete("d:\\pelmar\\*"), 0);
}

// The pattern removes only the name ending in @disk0. A plain name deletes a whole folder tree,
// matched without regard to case, so "p1" removes P1; naming it again then gives
// ERROR_FILE_NOT_FOUND.
TEST_F(ShellDeleteTest, APatternOrANameTakesOnlyWhatItMatches) {
  EXPECT_EQ(Delete("D:\\pelmar\\*@disk0"), 0);
  EXPECT_FALSE(Exists("D/pelmar/P1_wave0.bin@disk0"));
  EXPECT_TRUE(Exists("D/pelmar/P1/sub/can0.frame"));
  EXPECT_EQ(Delete("D:\\pelmar\\p1"), 0);
  EXPECT_FALSE(Exists("D/pelmar/P1"));
  EXPECT_EQ(Delete("D:\\pelmar\\P1"), static_cast<int>(ERROR_FILE_NOT_FOUND));
}

TEST_F(ShellDeleteTest, RefusedForms) {
  fs::create_symlink(Host("outside"), Host("D/linked"));
  struct Case {
    const char* from;
    UINT function;
    DWORD error;
  } cases[] = {
      {"D:\\*\\P1", FO_DELETE, ERROR_INVALID_PARAMETER},      // wildcard before the last component
      {"D:\\linked\\*", FO_DELETE, ERROR_INVALID_PARAMETER},  // the folder named is a link
      {"D:\\missing\\*", FO_DELETE, ERROR_PATH_NOT_FOUND},    // no such folder
      {"Q:\\pelmar\\*", FO_DELETE, ERROR_PATH_NOT_FOUND},     // no such drive
      {"D:\\pelmar\\", FO_DELETE, ERROR_INVALID_PARAMETER},   // nothing named
      {"D:\\pelmar\\*", 1, ERROR_INVALID_PARAMETER},          // not a delete
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(Delete(c.from, c.function), static_cast<int>(c.error));
  }
  // These checks show that none of the refused forms deleted anything, either inside D or through
  // the link to outside.
  EXPECT_TRUE(Exists("outside/dir/target"));
  EXPECT_TRUE(Exists("D/pelmar/P1/sub/can0.frame"));
}

}  // namespace
}  // namespace os
