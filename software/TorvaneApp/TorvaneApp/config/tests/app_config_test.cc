/*
 * Exercises AppConfigDocument against a fake machine: each case lays out drives under a temporary
 * folder through the os test hooks. It then checks which drives become data disks and in what
 * order, and how the network keys of app_config.xml fall back. The fixture records the letters it
 * registered so they are removed between cases and at the end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "TorvaneApp/TorvaneApp/config/app_config_document.h"
#include "platform/os/drives.h"

namespace {

namespace fs = std::filesystem;

// A machine folder whose drives a test lays out: letter -> {size in GB, has "Windows", kind}.
class AppConfigTest : public ::testing::Test {
 protected:
  struct Drive {
    uint64_t gigabytes;
    bool windows = false;
    os::DriveKind kind = os::DriveKind::kFixed;
  };
  void SetUp() override {
    char templ[] = "/tmp/app_config_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    machine_ = templ;
    os::SetMachineFolder(machine_.string());
  }
  void TearDown() override {
    for (char letter : letters_) os::RemoveDrive(letter);
    fs::remove_all(machine_);
  }
  void Lay(const std::map<char, Drive>& drives) {
    for (const auto& [letter, drive] : drives) {
      const fs::path folder = machine_ / std::string(1, letter);
      fs::create_directories(folder);
      if (drive.windows) fs::create_directories(folder / "Windows");
      ASSERT_TRUE(os::SetDrive(letter, folder.string(), drive.kind));
      // Sizes in bytes: 100 GB is 100 << 30, and the other value is half of that.
      ASSERT_TRUE(os::SetDiskSpaceForTesting(letter, drive.gigabytes << 29, drive.gigabytes << 30));
      letters_.push_back(letter);
    }
  }
  fs::path machine_;
  std::vector<char> letters_;
};

TEST_F(AppConfigTest, DataDisks) {
  // Expected outcomes: C with Windows is never a data disk, a fifth disk (D, the smallest) drops
  // out of the four roots, equal sizes go in letter order, and a removable drive is ignored
  // however large it is.
  struct Case {
    std::map<char, Drive> drives;
    std::string data_path;  // "" for none
    std::string roots[4];
    bool several;
  } cases[] = {
      {{{'C', {100, true}}}, "", {"", "", "", ""}, false},
      {{{'C', {100, true}}, {'E', {500}}, {'F', {1000}}},
       "F:\\pelmar\\",
       {"F:\\pelmar\\", "E:\\pelmar\\", "", ""},
       true},
      {{{'D', {10}}, {'E', {50}}, {'F', {40}}, {'G', {30}}, {'H', {20}}},
       "E:\\pelmar\\",
       {"E:\\pelmar\\", "F:\\pelmar\\", "G:\\pelmar\\", "H:\\pelmar\\"},
       true},
      {{{'D', {300}}, {'G', {300}}}, "D:\\pelmar\\", {"D:\\pelmar\\", "G:\\pelmar\\", "", ""}, true},
      {{{'D', {300}}, {'U', {900, false, os::DriveKind::kRemovable}}},
       "D:\\pelmar\\",
       {"D:\\pelmar\\", "", "", ""},
       false},
  };
  for (const Case& c : cases) {
    // The cases share one fixture, so the previous case's drives are removed first.
    for (char letter : letters_) os::RemoveDrive(letter);
    letters_.clear();
    Lay(c.drives);
    AppConfigDocument config;
    // A sentinel shows that GetDataPath leaves the string alone when it returns false.
    std::string path = "untouched";
    EXPECT_EQ(!c.data_path.empty(), config.GetDataPath(&path));
    EXPECT_EQ(c.data_path.empty() ? "untouched" : c.data_path, path);
    std::string roots[4];
    EXPECT_EQ(c.several, config.GetDiskRoots(roots));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.roots[i], roots[i]) << c.data_path << " " << i;
  }
}

TEST_F(AppConfigTest, NetworkKeys) {
  struct Case {
    const char* text;  // null: no file
    uint16_t port;
    const char* password;
  } cases[] = {
      {nullptr, 2000, ""},
      {"<Config><NetService><port>3456</port><pwd>secret</pwd></NetService></Config>", 3456, "secret"},
      {"<Config><NetService><pwd></pwd></NetService></Config>", 2000, ""},
      {"<Config><NetService><port>0</port></NetService></Config>", 2000, ""},
      {"<Config><NetService><port>70000</port></NetService></Config>", 2000, ""},
      {"<Config><NetService><port>x</port></NetService></Config>", 2000, ""},
  };
  for (const Case& c : cases) {
    AppConfigDocument config;
    const fs::path file = machine_ / "app_config.xml";
    // Clears the previous case's file so the null case really has none.
    fs::remove(file);
    // The temporary stream closes at the end of the statement, so the text is on disk before Load.
    if (c.text != nullptr) std::ofstream(file) << c.text;
    EXPECT_EQ(c.text != nullptr, config.Load(file.string()));
    // Ports 0 and 70000 and non-numeric text all fall back to 2000.
    EXPECT_EQ(c.port, config.GetNetServicePort()) << (c.text ? c.text : "none");
    EXPECT_EQ(c.password, config.GetNetServicePassword());
  }
}

}  // namespace
