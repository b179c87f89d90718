/*
 * Tests GetPrivateProfileInt on an INI file. Section and key names match whatever their case and
 * the spaces around them. A value is read up to its first non-digit, an empty value gives 0, and a
 * missing key, section or file gives the default.
 */
#include "platform/os/profile.h"

#include <fstream>

#include "gtest/gtest.h"
#include "platform/base/file_util.h"

namespace os {
namespace {

TEST(ProfileTest, ReadsIntegersOfASection) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  std::string path = base::JoinPath(dir.path(), "Lib.ini");
  std::ofstream(path) << "; settings\n[Other]\nDebug=7\n[ main ]\n DEBUG = 12 \nLevel=-3x\nEmpty=\n";
  struct Case {
    const char* section;
    const char* key;
    int expected;
  } cases[] = {
      {"Main", "Debug", 12}, {"MAIN", "debug", 12},   {"Other", "Debug", 7},   {"Main", "Level", -3},
      {"Main", "Empty", 0},  {"Main", "Missing", 99}, {"Absent", "Debug", 99},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetPrivateProfileInt(c.section, c.key, 99, path), c.expected) << c.section << "/" << c.key;
  }
  EXPECT_EQ(GetPrivateProfileInt("Main", "Debug", 5, base::JoinPath(dir.path(), "none.ini")), 5);
}

}  // namespace
}  // namespace os
