// Dialogs of the front panel on a test skin, over a main window that records what reaches it,
// driven on the skin engine's fake clock by posted panel keys. Include only from GoogleTest
// tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "TorvaneApp/TorvaneApp/bridges/device_project_calls.h"
#include "TorvaneApp/TorvaneApp/dialogs/main_dlg_interface.h"
#include "TorvaneApp/TorvaneApp/dialogs/modal_dialog_base.h"
#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "TorvaneApp/TorvaneApp/window/window_stack.h"
#include "platform/base/at_exit.h"
#include "platform/base/file_util.h"
#include "platform/os/program_folder.h"
#include "platform/skin/paint_manager.h"
#include "platform/skin/test_driver.h"
#include "platform/skin/tests/test_window.h"
#include "torvane/device/testing/idle_device.h"

namespace dialog_testing {

// A temporary resource folder whose skin\Torvane\ holds the given files.
class TorvaneSkinFolder {
 public:
  TorvaneSkinFolder() {
    EXPECT_TRUE(dir_.CreateUniqueTempDir());
    EXPECT_TRUE(base::CreateDirectory(base::JoinPath(dir_.path(), "skin/Torvane")));
    skin::CPaintManagerUI::SetResourcePath(dir_.path());
  }
  ~TorvaneSkinFolder() { skin::CPaintManagerUI::SetResourcePath(""); }

  void Write(const std::string& file, const std::string& text) {
    const std::string path = base::JoinPath(dir_.path(), "skin/Torvane/" + file);
    ASSERT_EQ(base::WriteFile(path, text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
  }
  const std::string& path() const { return dir_.path(); }

 private:
  base::ScopedTempDir dir_;
};

// The main window as the dialogs see it: soft keys F1 and F3 to F5 are enabled.
class FakeMainDlg : public IMainDlg {
 public:
  bool IsSoftKeyEnabled(int slot) const override { return enabled_slots.count(slot) != 0; }
  bool IsStopping() const override { return stopping; }

  std::set<int> enabled_slots{0, 2, 3, 4};
  bool stopping = false;
};

// The device as the dialogs read it: a status and an information record, each of which can fail.
class StubDevice : public fake::IdleDevice {
 public:
  unsigned status = 2;  // idle
  bool status_fails = false;
  _DEVICE_INFO info{};
  bool info_fails = false;

  int32_t GetDeviceStatus(unsigned& out) override {
    if (status_fails) return 0;
    out = status;
    return 1;
  }
  int32_t GetPlateward(_DEVICE_INFO& out) override {
    if (info_fails) return 0;
    out = info;
    return 1;
  }

  int32_t IsDeviceReady() override { return 1; }
};

// A fresh WindowStack (its at-exit manager), the thread's fake-clock driver and a main window on
// the stack that records the messages it receives.
class DialogTest : public ::testing::Test {
 protected:
  DialogTest() {
    main_ = skin::testing::MakeWindow(&main_log_);
    WindowStack::GetInstance()->Push(main_);
    WindowStack::GetInstance()->SetMainWindow(main_);
  }
  ~DialogTest() override {
    if (skin::IsWindow(main_)) skin::DestroyWindow(main_);
    SetDeviceObjectForTesting(nullptr);
  }

  // The dialogs' own skins, as the build copied them into the program folder; and the stub
  // device behind the device functions.
  void UseProgramSkinsAndStubDevice() {
    skin::CPaintManagerUI::SetResourcePath(os::GetProgramFolder() + "/");
    SetDeviceObjectForTesting(&device_);
  }
  // The text of a dialog's control.
  static std::string TextOf(ModalDialogImpl& dialog, const std::string& name) {
    skin::CControlUI* control = dialog.GetPaintManager().FindControl(name);
    EXPECT_NE(control, nullptr) << name;
    return control != nullptr ? control->GetText() : std::string();
  }
  static bool VisibleOf(ModalDialogImpl& dialog, const std::string& name) {
    skin::CControlUI* control = dialog.GetPaintManager().FindControl(name);
    EXPECT_NE(control, nullptr) << name;
    return control != nullptr && control->IsVisible();
  }

  static skin::HWND Top() { return WindowStack::GetInstance()->Top(); }
  static void PostKey(int key) {
    skin::PostMessage(Top(), kKeyDownMsg, key, 0);
    skin::PostMessage(Top(), kKeyUpMsg, key, 0);
  }
  // (message, wParam) of the application's messages the main window received, in order.
  std::vector<std::pair<skin::UINT, skin::WPARAM>> MainReceived() const {
    std::vector<std::pair<skin::UINT, skin::WPARAM>> out;
    for (const skin::testing::Seen& seen : main_log_.seen) {
      if (seen.message >= kKeyDownMsg && seen.message <= kNetworkApplyFailedMsg)
        out.push_back({seen.message, seen.wparam});
    }
    return out;
  }

  base::AtExitManager at_exit_;
  skin::TestDriver driver_;
  TorvaneSkinFolder skins_;
  skin::testing::WindowLog main_log_;
  skin::HWND main_ = nullptr;
  FakeMainDlg main_dlg_;
  StubDevice device_;
};

}  // namespace dialog_testing
