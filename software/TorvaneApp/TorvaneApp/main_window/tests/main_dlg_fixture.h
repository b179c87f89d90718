// The main window on its own skin, over a device double and fake services, driven by posted
// panel keys on the skin engine's fake clock. Include only from GoogleTest tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TorvaneApp/TorvaneApp/dialogs/tests/config_dialog_fixture.h"
#include "TorvaneApp/TorvaneApp/main_window/main_dlg.h"
#include "TorvaneApp/TorvaneApp/window/panel_keys.h"
#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "TorvaneApp/TorvaneApp/window/window_stack.h"
#include "platform/base/at_exit.h"
#include "platform/base/command_line.h"
#include "platform/base/file_util.h"
#include "platform/os/drives.h"
#include "platform/os/program_folder.h"
#include "platform/skin/backend.h"
#include "platform/skin/screen.h"
#include "platform/skin/test_driver.h"
#include "platform/toolkit/popup_control.h"

namespace main_dlg_testing {

namespace fs = std::filesystem;

// Root: logo entries (picture up and down), a plain one, "config" (a logo entry with a
// sub-menu) and, on the second page, the project page and the system menu.
constexpr char kTestMenu[] = R"(<Menu>
  <E id="main" name="主页" logo="true" path="softkey_main.png" pushed="softkey_main_pushed.png" direction="up"/>
  <E id="channel" name="通道" logo="true" path="softkey_channel.png" pushed="softkey_channel_pushed.png"/>
  <E id="device_run" name="运行"/>
  <E id="config" name="配置" logo="true" path="softkey_config.png" pushed="softkey_config_pushed.png" direction="up">
    <E id="prev_channel" name="上一通道"/><E id="next_channel" name="下一通道"/><E id="configenable" name="启用"/>
    <E id="baudrate" name="波特率"/><E id="samplerate" name="波形采样"/><E id="oscconfig" name="模拟输入"/>
  </E>
  <E id="projectmanager" name="工程"><E id="delproject" name="删除工程"/></E>
  <E id="system" name="系统"><E id="networkservice" name="开启共享"/></E>
</Menu>)";

// The device: a status the test sets, starts and stops counted.
class MainDevice : public config_testing::ConfigDevice {
 public:
  int32_t GetDeviceStatus(unsigned& out) override {
    out = status;
    return 1;
  }
  int32_t StartRecord() override {
    ++starts;
    if (!start_ok) return 0;
    status = 4;
    return 1;
  }
  int32_t GetBaudRate(uint8_t channel, unsigned* rate) override {
    auto it = measured.find(channel);
    if (it == measured.end()) return 0;
    *rate = it->second;
    return 1;
  }
  int32_t StopRecord() override {
    ++stops;
    if (!stop_ok) return 0;
    status = 0;  // draining
    return 1;
  }
  int32_t IsDeviceReady() override { return ready ? 1 : 0; }

  std::atomic<unsigned> status{2};  // also read by the recording engine's reader thread
  bool start_ok = true;
  bool stop_ok = true;
  bool ready = true;
  std::map<int, unsigned> measured;  // bit rates by channel
  int starts = 0;
  int stops = 0;
};

// Records what the window asks of the services, in order.
class FakeServices : public MainDlgServices {
 public:
  FakeServices(std::vector<std::string>* calls, bool net_starts, const bool* project_ok)
      : calls_(calls), net_starts_(net_starts), project_ok_(project_ok) {}
  bool StartNetService(IComm*, uint16_t, const std::string&) override {
    calls_->push_back("net start");
    return net_starts_;
  }
  void StopNetService() override { calls_->push_back("net stop"); }
  bool StartUsbService(IComm*) override {
    calls_->push_back("usb start");
    return true;
  }
  void StopUsbService() override { calls_->push_back("usb stop"); }
  bool NewProject() override {
    calls_->push_back("project");
    return *project_ok_;
  }
  bool StartRecordingEngine() override {
    calls_->push_back("engine start");
    return true;
  }
  void RequestRecordingStop() override { calls_->push_back("request stop"); }
  void WaitRecordingEnd() override { calls_->push_back("wait"); }
  void SetLocalClient(int count) override { calls_->push_back("client " + std::to_string(count)); }
  void WaitForNetworkApplies() override { calls_->push_back("applies"); }
  void ShutdownSystem() override { calls_->push_back("shutdown"); }
  void UpdateSoftware() override { calls_->push_back("update"); }

 private:
  std::vector<std::string>* calls_;
  bool net_starts_;
  const bool* project_ok_;
};

// Shows `dlg` as the panel's 800 x 480 main window, on top of the window stack; null when it
// could not be created.
inline skin::HWND ShowMainWindow(MainDlg* dlg) {
  skin::HWND hwnd = dlg->Create(nullptr, "Torvane", skin::WS_POPUP | skin::WS_VISIBLE, 0, 0, 0, 800, 480);
  if (hwnd == nullptr) return nullptr;
  dlg->ShowWindow(true, true);
  WindowStack::GetInstance()->Push(hwnd);
  WindowStack::GetInstance()->SetMainWindow(hwnd);
  return hwnd;
}

class MainDlgTest : public ::testing::Test {
 protected:
  explicit MainDlgTest(std::shared_ptr<skin::Backend> backend = std::make_shared<skin::NullBackend>())
      : driver_(std::move(backend)) {
    // Skins from the built program folder; menu and settings from a folder of the test.
    skin::CPaintManagerUI::SetResourcePath(os::GetProgramFolder());
    EXPECT_TRUE(program_.CreateUniqueTempDir());
    EXPECT_TRUE(machine_.CreateUniqueTempDir());
    os::SetProgramFolderForTesting(program_.path());
    std::ofstream(fs::path(program_.path()) / "menu.xml") << kTestMenu;
    fs::create_directories(fs::path(machine_.path()) / "C" / "Windows");
    fs::create_directories(fs::path(machine_.path()) / "D");
    os::SetMachineFolder(machine_.path());
    EXPECT_TRUE(os::SetDiskSpaceForTesting('D', 50ull << 30, 100ull << 30));
    device_.config.wave_chnl_count = 4;
    SetDeviceObjectForTesting(&device_);
    toolkit::ClearPopupNoticeLog();
  }
  ~MainDlgTest() override {
    if (hwnd_ != nullptr && skin::IsWindow(hwnd_)) skin::DestroyWindow(hwnd_);
    SetDeviceObjectForTesting(nullptr);
    os::SetMachineFolder("");
    os::SetProgramFolderForTesting("");
    skin::CPaintManagerUI::SetResourcePath("");
    // The window read the (empty) command line; later tests give their own.
    base::CommandLine::ResetForTesting();
  }

  // Creates the window; it deletes itself when it is gone.
  void Open(bool net_starts = true) {
    calls_.clear();
    dlg_ = new MainDlg(std::make_unique<FakeServices>(&calls_, net_starts, &services_project_ok_));
    hwnd_ = ShowMainWindow(dlg_);
    ASSERT_NE(hwnd_, nullptr);
    // "windowinit" comes with the first paint.
    driver_.ThenWhen([this] { return !calls_.empty(); }, "the window's start", [] {});
  }
  void Post(skin::UINT message, skin::WPARAM wparam = 0, skin::LPARAM lparam = 0) {
    driver_.Then([=, this] { skin::PostMessage(hwnd_, message, wparam, lparam); });
  }
  // A press and release of a panel key.
  void Key(int key) {
    Post(kKeyDownMsg, key);
    Post(kKeyUpMsg, key);
  }
  void Soft(int n) { Key(kPanelKeyF1 + n - 1); }
  void Then(std::function<void()> step) { driver_.Then(std::move(step)); }
  void Run() { EXPECT_TRUE(driver_.Run()); }
  // `esc` leaves the window open, and closes it once the switch "esc" is given.
  void ExpectEscClosesOnlyWithTheSwitch(const std::function<void()>& esc) {
    Open();
    Then(esc);
    Run();
    EXPECT_TRUE(skin::IsWindow(hwnd_));

    const char* argv[] = {"TorvaneApp", "--esc"};
    base::CommandLine::ResetForTesting();
    base::CommandLine::Init(2, argv);
    Then(esc);
    EXPECT_FALSE(driver_.Run());
    base::CommandLine::ResetForTesting();
    EXPECT_FALSE(skin::IsWindow(hwnd_));
  }

  skin::CControlUI* Control(const std::string& name) {
    skin::CControlUI* control = dlg_->GetPaintManager().FindControl(name);
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  std::string Text(const std::string& name) { return Control(name)->GetText(); }
  // What key n shows: its own text, else its label's.
  std::string KeyText(int n) {
    const std::string own = Text("button_f" + std::to_string(n));
    if (!own.empty() || !Control("button_control_text_f" + std::to_string(n))->IsVisible()) return own;
    return Text("button_control_text_f" + std::to_string(n));
  }

  // Another data disk (before Open: the window finds its disks when it is made).
  void AddDisk(char letter, uint64_t free_bytes, uint64_t total_bytes) {
    fs::create_directories(fs::path(machine_.path()) / std::string(1, letter));
    os::SetMachineFolder(machine_.path());  // the drives are listed again
    EXPECT_TRUE(os::SetDiskSpaceForTesting(letter, free_bytes, total_bytes));
  }
  int Count(const std::string& call) const { return static_cast<int>(std::count(calls_.begin(), calls_.end(), call)); }
  // Runs `step` with the first window of the class once one is open.
  void WhenWindow(const std::string& class_name, std::function<void(skin::HWND)> step) {
    driver_.ThenWhenWindow(class_name, std::move(step));
  }
  // The text of a control of the dialog whose window this is.
  static std::string DialogText(skin::HWND window, const std::string& name) {
    auto* dialog = reinterpret_cast<skin::WindowImplBase*>(skin::GetWindowLongPtr(window, skin::GWLP_USERDATA));
    skin::CControlUI* control = dialog != nullptr ? dialog->GetPaintManager().FindControl(name) : nullptr;
    return control != nullptr ? control->GetText() : "";
  }
  static void KeyTo(skin::HWND window, int key) {
    skin::PostMessage(window, kKeyDownMsg, key, 0);
    skin::PostMessage(window, kKeyUpMsg, key, 0);
  }

  base::AtExitManager at_exit_;
  skin::TestDriver driver_;
  base::ScopedTempDir program_;
  base::ScopedTempDir machine_;
  MainDevice device_;
  std::vector<std::string> calls_;
  bool services_project_ok_ = true;
  MainDlg* dlg_ = nullptr;
  skin::HWND hwnd_ = nullptr;
};

}  // namespace main_dlg_testing
