/*
 * Tests GetFileVersionInfo on ELF files. The test program and a shared library in the program
 * folder must report their built version and their name, and any file that cannot hold a readable
 * note must give false. Each TEST_F gets a fresh temporary folder from SetUp, and TearDown removes
 * it with all its contents. Write puts damaged copies of the program there, so each case reads a
 * file of known bytes.
 */
#include "platform/os/file_version.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/os/program_folder.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as raw bytes; a path that cannot be opened gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FileVersionTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/file_version_test.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir_;
};

TEST_F(FileVersionTest, TheTestProgramCarriesItsBuiltVersion) {
  os::FileVersionInfo info;
  ASSERT_TRUE(os::GetFileVersionInfo(os::GetModuleFileName(), &info));
  EXPECT_EQ(TORVANE_BUILT_VERSION, info.product_version);
  EXPECT_EQ(TORVANE_BUILT_VERSION, info.file_version);
  EXPECT_EQ("platform_os_tests", info.name);
  // Libraries carry it too.
  ASSERT_TRUE(os::GetFileVersionInfo(os::ProgramFolderPath("libplatform_os.so"), &info));
  EXPECT_EQ("platform_os", info.name);
}

TEST_F(FileVersionTest, FilesWithoutAReadableNoteGiveFalse) {
  const std::string program = ReadAll(os::GetModuleFileName());
  // Guards the cuts below: with more than 4096 bytes, the 64-byte header and the half cut are both
  // strictly shorter than the whole program.
  ASSERT_GT(program.size(), 4096u);
  std::string renamed = program;
  // The owner is searched with its trailing NUL, four bytes in all; changing the first byte keeps
  // the note's layout but its owner no longer matches.
  size_t owner = renamed.find(std::string("FDO\0", 4));
  ASSERT_NE(std::string::npos, owner);
  renamed[owner] = 'X';  // the note is someone else's
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "not a program\n"},
      {"elf header only", program.substr(0, 64)},
      {"cut in the middle", program.substr(0, program.size() / 2)},
      {"cut before the end", program.substr(0, program.size() - 1)},
      {"other owner", renamed},
  };
  for (const Case& c : cases) {
    os::FileVersionInfo info;
    EXPECT_FALSE(os::GetFileVersionInfo(Write("file", c.bytes), &info)) << c.name;
  }
  os::FileVersionInfo info;
  EXPECT_FALSE(os::GetFileVersionInfo(dir_ + "/absent", &info));
  // A folder path, not a regular file, must also give false.
  EXPECT_FALSE(os::GetFileVersionInfo(dir_, &info));
}

}  // namespace
