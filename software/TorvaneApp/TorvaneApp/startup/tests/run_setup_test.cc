// What the run command prepares: the build's install step of the run-time files (run over a
// program folder the recorder and its operator have changed) and the machine folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <strings.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TorvaneApp/TorvaneApp/config/app_config_document.h"
#include "pelmar/get_pelmar.h"
#include "platform/os/drives.h"
#include "platform/os/registry.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ResInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/res_install_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    folder_ = templ;
  }
  void TearDown() override { fs::remove_all(folder_); }
  // The command the build runs for its torvane_res target.
  void Install() {
    const std::string command = std::string("\"") + TORVANE_CMAKE_COMMAND + "\" -DSOURCE=\"" + res_.string() +
                                "\" -DDEST=\"" + folder_.string() + "\" -P \"" + TORVANE_SOURCE_DIR +
                                "/cmake/install_res.cmake\"";
    ASSERT_EQ(system(command.c_str()), 0) << command;
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(folder_ / name) << text; }

  const fs::path res_ = fs::path(TORVANE_SOURCE_DIR) / "res";
  fs::path folder_;
};

TEST_F(ResInstallTest, ReinstallKeepsChangedSettingsAndRenewsShippedFiles) {
  Install();
  ASSERT_EQ(ReadAll(folder_ / "init_config.xml"), ReadAll(res_ / "init_config.xml"));
  ASSERT_EQ(ReadAll(folder_ / "app_config.xml"), ReadAll(res_ / "app_config.xml"));

  // What the recorder rewrites and the operator edits, and a shipped file damaged or removed.
  Write("init_config.xml", "<Config>CH2 enabled</Config>");
  Write("app_config.xml", "<Config><password>secret</password></Config>");
  Write("menu.xml", "damaged");
  fs::remove(folder_ / "battery.xml");

  Install();
  EXPECT_EQ(ReadAll(folder_ / "init_config.xml"), "<Config>CH2 enabled</Config>");
  EXPECT_EQ(ReadAll(folder_ / "app_config.xml"), "<Config><password>secret</password></Config>");
  EXPECT_EQ(ReadAll(folder_ / "menu.xml"), ReadAll(res_ / "menu.xml"));
  EXPECT_EQ(ReadAll(folder_ / "battery.xml"), ReadAll(res_ / "battery.xml"));
  EXPECT_TRUE(fs::is_directory(folder_ / "skin"));

  // A settings file that went missing comes back as shipped.
  fs::remove(folder_ / "init_config.xml");
  Install();
  EXPECT_EQ(ReadAll(folder_ / "init_config.xml"), ReadAll(res_ / "init_config.xml"));
}

// The machine folder of the run command: the board access library's "Simulate" switch is on, so
// its device is the simulator with no open failure to report (not a board that is not ready); a
// folder made before the switch existed gets it and keeps the rest, whatever the layout of its
// registry file, and a file that does not parse is left as it is. What the recorder reads is
// looked at through its own registry and disk search.
TEST(MachineFolderTest, TheRecorderStartsOnItsSimulatorByChoice) {
  char templ[] = "/tmp/machine_folder_test_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(templ));
  const fs::path machine = fs::path(templ) / "machine";
  const std::string command =
      std::string("bash \"") + TORVANE_SOURCE_DIR + "/scripts/machine\" \"" + machine.string() + "\" 2>/dev/null";
  const std::string switch_key =
      std::string("HKEY_CURRENT_USER\\Software\\") + kRegistryKey + "\\" + kRegistryApp + "\\" + kSimulateSection;
  struct Case {
    const char* name;
    const char* before;  // registry.json as found; null: no machine folder yet
    bool kept;           // whether the test value "Kept" is there before
    os::DWORD simulate;  // the switch as the recorder reads it afterwards
    const char* drive;   // a data disk folder there before, or null
  };
  const Case cases[] = {
      {"new", nullptr, false, 1, nullptr},
      {"empty object", "{}", false, 1, nullptr},
      {"empty object over lines", "{\n}\n", false, 1, nullptr},
      {"one line", R"({"HKEY_LOCAL_MACHINE":{"Kept":{"type":4,"data":7}}})", true, 1, nullptr},
      {"indented", "{\n  \"HKEY_LOCAL_MACHINE\": {\"Kept\": {\"type\": 4, \"data\": 7}}\n}\n", true, 1, nullptr},
      {"byte-order mark", "\xEF\xBB\xBF{\"HKEY_LOCAL_MACHINE\": {\"Kept\": {\"type\": 4, \"data\": 7}}}", true, 1,
       nullptr},
      // The registry finds keys and value names in any case: the operator's switch is the one.
      {"switch off", R"({"HKEY_CURRENT_USER\\Software\\Kalvero\\Pelmar\\Device":{"Simulate":{"type":4,"data":0}}})",
       false, 0, nullptr},
      {"switch off, other case",
       R"({"hkey_current_user\\software\\kalvero\\pelmar\\DEVICE":{"simulate":{"type":4,"data":0}}})", false, 0,
       nullptr},
      {"key of other case without the switch",
       R"({"HKEY_CURRENT_USER\\SOFTWARE\\KALVERO\\PELMAR\\DEVICE":{"Kept":{"type":4,"data":7}}})", false, 1, nullptr},
      // The operator's own data disk: no other disks added.
      {"own data disk", "{}", false, 1, "F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(machine);
    if (c.before != nullptr) {
      fs::create_directories(machine);
      std::ofstream(machine / "registry.json") << c.before;
    }
    if (c.drive != nullptr) fs::create_directories(machine / c.drive);
    if (system(command.c_str()) != 0) {
      ADD_FAILURE() << "refused: " << command;
      continue;
    }
    // The recorder's registry moves a file that does not parse aside: reading through it shows
    // both that the file is valid and what it holds.
    os::SetMachineFolder(machine.string());
    os::DWORD value = 0;
    EXPECT_TRUE(os::RegGetDword(switch_key, kSimulateValue, &value));
    EXPECT_EQ(value, c.simulate);
    EXPECT_FALSE(fs::exists(machine / "registry.json.bad"));
    if (c.kept) {
      EXPECT_TRUE(os::RegGetDword("HKEY_LOCAL_MACHINE", "Kept", &value));
      EXPECT_EQ(value, 7u);
    }
    // One key of the switch, whatever its case.
    size_t keys = 0;
    for (const std::string& key : os::RegEnumSubKeys(switch_key.substr(0, switch_key.rfind('\\')))) {
      keys += strcasecmp(key.c_str(), kSimulateSection) == 0;
    }
    EXPECT_EQ(keys, 1u);
    // Every part the recorder needs is there: a system disk, data disks it finds, no key board.
    EXPECT_EQ(fs::is_directory(machine / "C" / "Windows"), true);
    EXPECT_EQ(fs::is_directory(machine / "D"), c.drive == nullptr);
    EXPECT_EQ(fs::is_directory(machine / "E"), c.drive == nullptr);
    EXPECT_TRUE(fs::exists(machine / "serial_ports.json"));
    EXPECT_TRUE(fs::exists(machine / "network_adapters.json"));
    std::string data_path;
    EXPECT_TRUE(AppConfigDocument().GetDataPath(&data_path));
    EXPECT_EQ(data_path, std::string(c.drive == nullptr ? "D" : c.drive) + ":\\pelmar\\");
    // Run again over its own output: nothing added twice, nothing lost.
    const std::string first = ReadAll(machine / "registry.json");
    ASSERT_EQ(system(command.c_str()), 0) << command;
    EXPECT_EQ(ReadAll(machine / "registry.json"), first);
  }

  // A registry file the recorder cannot read is the operator's to mend: refused, not rewritten
  // (as one the recorder does read would be: a number beyond a double comes back as no JSON).
  for (const char* broken :
       {"{\"HKEY_LOCAL_MACHINE\": {", R"({"HKEY_LOCAL_MACHINE": {"V": {"type": 4, "data": 1e400}}})",
        R"({"HKEY_LOCAL_MACHINE": {"V": {"type": 4, "data": NaN}}})",
        R"({"HKEY_LOCAL_MACHINE": {"V": {"type": 1, "data": "a\ud800"}}})"}) {
    SCOPED_TRACE(broken);
    std::ofstream(machine / "registry.json") << broken;
    EXPECT_NE(system(command.c_str()), 0);
    EXPECT_EQ(ReadAll(machine / "registry.json"), broken);
    EXPECT_FALSE(fs::exists(machine / "registry.json.tmp"));
  }

  os::SetMachineFolder("");
  fs::remove_all(templ);
}

}  // namespace
