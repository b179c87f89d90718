/*
 * Tests the registry functions against a file in a machine folder that SetUp points at a fresh
 * temporary folder and TearDown clears. The cases cover typed round trips, matching of keys and
 * value names whatever their case, deletes, a damaged file and concurrent writers. SetUp does not
 * create the folder; the first write makes it, so reads before that find nothing.
 */
#include "platform/os/registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/os/drives.h"

namespace {

constexpr char kDevice[] = "HKEY_CURRENT_USER\\Software\\Kalvero\\Pelmar\\Device";

class RegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/registry_test.XXXXXX";
    root_ = ::mkdtemp(tmpl);
    os::SetMachineFolder(root_ + "/machine");  // made by the first change
  }
  void TearDown() override {
    os::SetMachineFolder("");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string root_;
};

TEST_F(RegistryTest, TypedValuesRoundTripThroughTheFile) {
  os::DWORD simulate = 7;
  // A failed read leaves the output as it was and sets ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(os::RegGetDword(kDevice, "Simulate", &simulate));
  EXPECT_EQ(simulate, 7u);
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);

  ASSERT_TRUE(os::RegSetDword(kDevice, "Simulate", 1));
  ASSERT_TRUE(os::RegSetString(kDevice, "Name", "板卡 1"));
  os::RegistryValue q;
  q.type = os::REG_QWORD;
  q.number = 0x123456789ABCull;
  ASSERT_TRUE(os::RegSetValue(kDevice, "Big", q));
  os::RegistryValue multi;
  multi.type = os::REG_MULTI_SZ;
  multi.texts = {"a", "", "c"};
  ASSERT_TRUE(os::RegSetValue(kDevice, "List", multi));
  os::RegistryValue bin;
  bin.type = os::REG_BINARY;
  bin.bytes = {0, 255, 16};
  ASSERT_TRUE(os::RegSetValue("HKEY_LOCAL_MACHINE\\SYSTEM\\MountedDevices", "\\DosDevices\\E:", bin));
  EXPECT_TRUE(std::filesystem::exists(os::RegistryFilePath()));

  ASSERT_TRUE(os::RegGetDword(kDevice, "Simulate", &simulate));
  EXPECT_EQ(simulate, 1u);
  std::string name;
  ASSERT_TRUE(os::RegGetString(kDevice, "Name", &name));
  EXPECT_EQ(name, "板卡 1");
  // A value of another type is not converted, so the read fails.
  EXPECT_FALSE(os::RegGetDword(kDevice, "Name", &simulate));  // another type
  EXPECT_EQ(os::RegGetValue(kDevice, "Big")->number, 0x123456789ABCull);
  EXPECT_EQ(os::RegGetValue(kDevice, "List")->texts, multi.texts);
  EXPECT_EQ(os::RegGetValue("HKEY_LOCAL_MACHINE\\SYSTEM\\MountedDevices", "\\DosDevices\\E:")->bytes, bin.bytes);

  // Replacing keeps one value.
  ASSERT_TRUE(os::RegSetDword(kDevice, "simulate", 0));
  // Writing "simulate" replaced "Simulate" in place: the name keeps its first spelling and its
  // position, and names keep the order they were written in.
  EXPECT_EQ(os::RegEnumValueNames(kDevice), (std::vector<std::string>{"Simulate", "Name", "Big", "List"}));
  ASSERT_TRUE(os::RegGetDword(kDevice, "Simulate", &simulate));
  EXPECT_EQ(simulate, 0u);
}

TEST_F(RegistryTest, KeysAreFoundWithoutRegardToCase) {
  ASSERT_TRUE(os::RegSetDword(kDevice, "Simulate", 1));
  os::DWORD v = 0;
  // A trailing backslash and a different case in the path still find the same key.
  EXPECT_TRUE(os::RegGetDword("hkey_current_user\\software\\KALVERO\\pelmar\\device\\", "SIMULATE", &v));
  EXPECT_EQ(v, 1u);
  EXPECT_TRUE(os::RegKeyExists("HKEY_CURRENT_USER\\Software\\Kalvero"));  // parents exist
  EXPECT_FALSE(os::RegKeyExists("HKEY_CURRENT_USER\\Software\\Other"));
  ASSERT_TRUE(os::RegSetDword("HKEY_CURRENT_USER\\Software\\Kalvero\\Sondrel", "x", 1));
  // Subkeys are listed in the case they were created with.
  EXPECT_EQ(os::RegEnumSubKeys("HKEY_CURRENT_USER\\software\\kalvero"),
            (std::vector<std::string>{"Pelmar", "Sondrel"}));
}

TEST_F(RegistryTest, DeleteValuesAndKeys) {
  ASSERT_TRUE(os::RegSetDword(kDevice, "Simulate", 1));
  ASSERT_TRUE(os::RegSetDword(kDevice, "Other", 2));
  ASSERT_TRUE(os::RegDeleteValue(kDevice, "SIMULATE"));
  // The value is already gone, so a second delete fails.
  EXPECT_FALSE(os::RegDeleteValue(kDevice, "Simulate"));
  EXPECT_EQ(os::RegEnumValueNames(kDevice), std::vector<std::string>{"Other"});
  // Deleting a key removes its subkeys as well, while its parent stays.
  ASSERT_TRUE(os::RegDeleteKey("HKEY_CURRENT_USER\\Software\\Kalvero\\Pelmar"));
  EXPECT_FALSE(os::RegKeyExists(kDevice));
  EXPECT_TRUE(os::RegKeyExists("HKEY_CURRENT_USER\\Software\\Kalvero"));
  EXPECT_FALSE(os::RegDeleteKey("HKEY_CURRENT_USER\\Software\\Kalvero\\Pelmar"));
  // An empty key path or an empty value name is refused.
  EXPECT_FALSE(os::RegSetDword("", "x", 1));
  EXPECT_FALSE(os::RegSetDword(kDevice, "", 1));
}

TEST_F(RegistryTest, DamagedFileIsSetAsideNotLost) {
  std::filesystem::create_directories(root_ + "/machine");
  { std::ofstream(os::RegistryFilePath()) << "{ not json"; }
  os::DWORD v = 5;
  // The damaged file reads as no value; the first write then moves it aside as .bad and starts a
  // new file that holds only the new value.
  EXPECT_FALSE(os::RegGetDword(kDevice, "Simulate", &v));
  ASSERT_TRUE(os::RegSetDword(kDevice, "Simulate", 1));
  std::ifstream bad(os::RegistryFilePath() + ".bad");
  std::string text((std::istreambuf_iterator<char>(bad)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{ not json");
  ASSERT_TRUE(os::RegGetDword(kDevice, "Simulate", &v));
  EXPECT_EQ(v, 1u);
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) os::RegSetDword(kDevice, "v" + std::to_string(t * 10 + i), i);
    });
  }
  for (auto& t : threads) t.join();
  // Four threads each write ten distinct names, v0 to v39, so all 40 must be there after the
  // joins; a lost update would leave fewer.
  EXPECT_EQ(os::RegEnumValueNames(kDevice).size(), 40u);
}

}  // namespace
