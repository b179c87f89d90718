/*
 * Tests settings read from the registry store and JSON tables read from the machine folder. Each
 * test gets a fresh mkdtemp folder set as the machine folder. Afterwards the setting is cleared
 * before the folder is removed.
 */
#include "platform/os/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/base/values.h"
#include "platform/os/drives.h"
#include "platform/os/registry.h"

namespace {

class SettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/settings_test.XXXXXX";
    // mkdtemp rewrites tmpl in place; root_ copies the result before tmpl goes out of scope.
    root_ = ::mkdtemp(tmpl);
    os::SetMachineFolder(root_);
  }
  void TearDown() override {
    os::SetMachineFolder("");
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing inside TearDown.
    std::filesystem::remove_all(root_, ec);
  }
  void WriteTable(const std::string& name, const std::string& text) {
    std::ofstream(root_ + "/" + name, std::ios::binary) << text;
  }
  std::string root_;
};

// GetDword takes the name, a default of 10 and a range of 1 to 3600. It returns 30 as stored, but
// gives 10 for a missing value, for 100000 above the maximum and for a REG_SZ holding digits.
// GetString falls back to its default for a missing value, for a DWORD value and for a
// 300-character string over the 255 limit.
TEST_F(SettingsTest, ValuesFallBackToTheirDefaultsWhenMissingMistypedOrOutOfRange) {
  os::Settings settings("Communication");
  // The key path ends with the name passed to the constructor.
  EXPECT_EQ("HKEY_LOCAL_MACHINE\\SOFTWARE\\Torvane\\Communication", settings.key());
  os::RegistryValue text;
  text.type = os::REG_SZ;
  text.text = "12";
  ASSERT_TRUE(os::RegSetDword(settings.key(), "InRange", 30));
  ASSERT_TRUE(os::RegSetDword(settings.key(), "TooBig", 100000));
  ASSERT_TRUE(os::RegSetValue(settings.key(), "Text", text));
  ASSERT_TRUE(os::RegSetString(settings.key(), "Name", "recorder.lab"));
  ASSERT_TRUE(os::RegSetString(settings.key(), "Long", std::string(300, 'x')));

  struct Row {
    const char* name;
    os::DWORD expected;
  } rows[] = {{"InRange", 30}, {"Missing", 10}, {"TooBig", 10}, {"Text", 10}};
  for (const Row& row : rows) EXPECT_EQ(row.expected, settings.GetDword(row.name, 10, 1, 3600)) << row.name;

  EXPECT_EQ("recorder.lab", settings.GetString("Name", "x"));
  EXPECT_EQ("x", settings.GetString("Missing", "x"));
  EXPECT_EQ("x", settings.GetString("InRange", "x"));
  EXPECT_EQ("x", settings.GetString("Long", "x", 255));
  // Read afresh: a changed value counts at once.
  ASSERT_TRUE(os::RegSetDword(settings.key(), "InRange", 31));
  EXPECT_EQ(31u, settings.GetDword("InRange", 10, 1, 3600));
}

TEST_F(SettingsTest, TablesAreJsonFilesOfTheMachineFolder) {
  EXPECT_EQ(nullptr, os::ReadMachineTable("absent.json"));
  WriteTable("broken.json", "{\"a\": ");
  EXPECT_EQ(nullptr, os::ReadMachineTable("broken.json"));
  // The content is two bytes over kMaxTableBytes, so this valid JSON array is still refused.
  WriteTable("huge.json", "[" + std::string(os::kMaxTableBytes, ' ') + "]");
  EXPECT_EQ(nullptr, os::ReadMachineTable("huge.json"));

  WriteTable("boards.json", "{\"count\": 2}");
  std::unique_ptr<base::Value> table = os::ReadMachineTable("boards.json");
  ASSERT_NE(nullptr, table);
  ASSERT_EQ(base::Value::TYPE_DICTIONARY, table->GetType());
  int count = 0;
  EXPECT_TRUE(static_cast<base::DictionaryValue*>(table.get())->GetInteger("count", &count));
  EXPECT_EQ(2, count);
}

}  // namespace
