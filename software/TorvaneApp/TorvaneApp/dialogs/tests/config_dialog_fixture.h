// The configuration dialogs on the program's own skins, over a device whose configuration the
// test writes and whose set records it keeps. Include only from GoogleTest tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TorvaneApp/TorvaneApp/bridges/device_project_calls.h"
#include "TorvaneApp/TorvaneApp/dialogs/tests/dialog_fixture.h"
#include "TorvaneApp/TorvaneApp/window/panel_keys.h"
#include "TorvaneApp/TorvaneApp/window/utility.h"
#include "pelmar/pelmar_simulate.h"
#include "platform/base/file_util.h"
#include "platform/os/program_folder.h"
#include "platform/skin/control.h"
#include "platform/skin/tests/drawing_fixture.h"
#include "platform/skin/tests/test_window.h"

namespace config_testing {

// Answers GetConfig from `config` (its selected records set by SetConfig) and keeps every set
// record.
class ConfigDevice : public CPelmarSimulate {
 public:
  ConfigDevice() : CPelmarSimulate(SmallOptions()) {}

  int32_t GetConfig(_PELMAR_CONFIG& out) override {
    if (!get_ok) return 0;
    const uint32_t selector = out.selector;
    out = config;
    out.selector = selector;
    return 1;
  }
  int32_t SetConfig(const _PELMAR_CONFIG& in) override {
    if (!set_ok) return 0;
    sets.push_back(in);
    for (int n = 0; n < 8; ++n) {
      if (in.selector & (1u << n)) config.can[n] = in.can[n];
      if (n < 4 && (in.selector & (1u << n))) config.wave[n] = in.wave[n];
    }
    return 1;
  }

  _PELMAR_CONFIG config{};
  std::vector<_PELMAR_CONFIG> sets;
  bool get_ok = true;
  bool set_ok = true;

 private:
  static Options SmallOptions() {
    Options options;
    options.ring_frames = 1024;
    options.block_count = 2;
    return options;
  }
};

class ConfigDialogTest : public dialog_testing::DialogTest {
 protected:
  ConfigDialogTest() {
    // The skins come from the built program folder; init_config.xml goes to a folder of the test.
    skin::CPaintManagerUI::SetResourcePath(os::GetProgramFolder());
    EXPECT_TRUE(program_.CreateUniqueTempDir());
    os::SetProgramFolderForTesting(program_.path());
    SetDeviceObjectForTesting(&device_);
  }
  ~ConfigDialogTest() override {
    SetDeviceObjectForTesting(nullptr);
    os::SetProgramFolderForTesting("");
  }

  // Opens the dialog over the main window at `anchor_` and runs `steps` in turn once it has
  // loaded, each when the dialog is idle; the last one closes it. With `failure_notice` the
  // notice of a configuration that could not be read or set must follow, and is closed. The
  // result of DoModal.
  template <typename Dialog>
  int Run(Dialog* dialog, const char* class_name, std::vector<std::function<void()>> steps,
          bool failure_notice = false) {
    int result = -1;
    driver_.Then([&] { result = dialog->DoModal(main_, &anchor_); });
    driver_.ThenWhenWindow(class_name, [&](skin::HWND) { steps.front()(); });
    for (size_t i = 1; i < steps.size(); ++i) driver_.Then([&, i] { steps[i](); });
    if (failure_notice) driver_.ThenWhenWindow("PopupMessageDlg", [](skin::HWND) { PostKey(kPanelKeyEsc); });
    EXPECT_TRUE(driver_.Run());
    return result;
  }
  static void Keys(std::initializer_list<int> keys) {
    for (int key : keys) PostKey(key);
  }
  static void Next(int count) {
    for (int i = 0; i < count; ++i) PostKey(kPanelKeyNext);
  }
  static skin::CControlUI* Control(skin::WindowImplBase* dialog, const std::string& name) {
    skin::CControlUI* control = dialog->GetPaintManager().FindControl(name);
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  static bool Enabled(skin::WindowImplBase* dialog, const std::string& name) {
    skin::CControlUI* control = Control(dialog, name);
    return control != nullptr && control->IsEnabled();
  }
  // A control's text without the rich-text markup.
  static std::string Text(skin::WindowImplBase* dialog, const std::string& name) {
    skin::CControlUI* control = Control(dialog, name);
    return control != nullptr ? StripMarkup(control->GetText()) : "";
  }
  // The last record set on the device.
  const _PELMAR_CONFIG& LastSet() {
    static const _PELMAR_CONFIG none{};
    EXPECT_FALSE(device_.sets.empty());
    return device_.sets.empty() ? none : device_.sets.back();
  }

  ConfigDevice device_;
  base::ScopedTempDir program_;
  skin::RECT anchor_{700, 200, 800, 260};
};

// The configuration dialogs drawn off-screen on the program's own skins, over a main window on
// the window stack and the configuration device.
class DrawnDialogs {
 public:
  DrawnDialogs() {
    skin::CPaintManagerUI::SetResourcePath(os::GetProgramFolder());
    EXPECT_TRUE(program_.CreateUniqueTempDir());
    os::SetProgramFolderForTesting(program_.path());
    SetDeviceObjectForTesting(&device);
    main = skin::testing::MakeWindow(&log_);
    WindowStack::GetInstance()->Push(main);
    WindowStack::GetInstance()->SetMainWindow(main);
  }
  ~DrawnDialogs() {
    skin::DestroyWindow(main);
    SetDeviceObjectForTesting(nullptr);
    os::SetProgramFolderForTesting("");
    skin::CPaintManagerUI::SetResourcePath("");
  }
  skin::TestDriver& driver() { return drawing_.driver(); }
  skin::Screen* screen() { return drawing_.screen(); }

 private:
  // First made, last gone.
  base::AtExitManager at_exit_;
  skin::testing::DrawingDriver drawing_;
  base::ScopedTempDir program_;
  skin::testing::WindowLog log_;

 public:
  ConfigDevice device;
  skin::HWND main = nullptr;
};

}  // namespace config_testing
