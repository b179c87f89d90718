/*
 * Tests loading libraries by host-style name from a temporary program folder set for each test. A
 * name such as zlibprobe.dll is looked up as lib<name>.so without regard to case. Names that are
 * empty or carry a path or drive are refused.
 */
#include "platform/os/dynamic_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/os/program_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSystemLibrary[] = "/usr/lib/x86_64-linux-gnu/libz.so.1";

class DynamicLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dynamic_library_test.XXXXXX";
    folder_ = ::mkdtemp(tmpl);
    os::SetProgramFolderForTesting(folder_);
  }
  void TearDown() override {
    os::SetProgramFolderForTesting("");
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  std::string folder_;
};

TEST_F(DynamicLibraryTest, LoadsFromTheProgramFolderWithoutRegardToCase) {
  // The test copies a system zlib build into the program folder and is skipped where that file
  // does not exist.
  if (!fs::exists(kSystemLibrary)) GTEST_SKIP() << "no library to load";
  fs::copy_file(kSystemLibrary, folder_ + "/libZlibProbe.so");
  EXPECT_EQ(os::LibraryPathForName("zlibprobe.dll"), folder_ + "/libZlibProbe.so");

  os::HMODULE module = os::LoadLibrary("zlibprobe.dll");
  ASSERT_NE(module, nullptr);
  using VersionFn = const char* (*)();
  auto version = reinterpret_cast<VersionFn>(os::GetProcAddress(module, "zlibVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_NE(version()[0], '\0');
  EXPECT_EQ(os::GetProcAddress(module, "NoSuchSymbol"), nullptr);
  EXPECT_EQ(os::FreeLibrary(module), 1);
}

TEST_F(DynamicLibraryTest, MissingAndUnsafeNamesAreRefused) {
  EXPECT_EQ(os::LoadLibrary("tvdaqlib.dll"), nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);
  // Each of these names holds nothing, a parent step, an absolute host path, a drive or a
  // sub-folder. Each fails with ERROR_INVALID_NAME rather than not-found.
  for (const char* name : {"", "../libz.dll", "/usr/lib/libz.so", "C:\\x.dll", "sub/x.dll"}) {
    EXPECT_EQ(os::LoadLibrary(name), nullptr) << name;
    EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_NAME) << name;
  }
  // A file that is not a library does not load.
  {
    FILE* f = fopen((folder_ + "/libBroken.so").c_str(), "w");
    fputs("x", f);
    fclose(f);
  }
  EXPECT_EQ(os::LoadLibrary("broken.dll"), nullptr);
  EXPECT_EQ(os::GetProcAddress(nullptr, "x"), nullptr);
}

}  // namespace
