// The keyboard filter, loaded by name as the front-panel application loads it.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/os/dynamic_library.h"
#include "platform/skin/hook.h"
#include "platform/skin/input.h"
#include "platform/skin/test_driver.h"

namespace {

using skin::HWND;
using skin::KBDLLHOOKSTRUCT;
using skin::LPARAM;
using skin::LRESULT;
using skin::UINT;
using skin::WPARAM;

// The hook installed before the filter: it is the next hook the filter passes to.
struct NextHookSeen {
  bool called = false;
  WPARAM message = 0;
  LPARAM record = 0;
};
// Reset before each simulated event, so a call left over from an earlier event cannot pass the
// check.
NextHookSeen g_next;
// Differs from the filter's 1, so the answer shows which hook produced it.
constexpr LRESULT kNextAnswer = 42;

LRESULT NextHook(int, WPARAM wparam, LPARAM lparam) {
  g_next = {true, wparam, lparam};
  return kNextAnswer;
}

class TastgripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded and looked up by name, as the front-panel application does; a failed assertion here
    // ends SetUp, so the test body does not run.
    module_ = os::LoadLibrary("Tastgrip.dll");
    ASSERT_NE(module_, nullptr);
    hook_proc_ = reinterpret_cast<skin::HOOKPROC>(os::GetProcAddress(module_, "LLKeyboardHook"));
    ASSERT_NE(hook_proc_, nullptr);
  }
  void TearDown() override {
    // Every hook is removed before the library is freed, since the filter's code lives in it.
    for (skin::HHOOK hook : installed_) EXPECT_TRUE(skin::UnhookWindowsHookEx(hook));
    if (module_ != nullptr) os::FreeLibrary(module_);
  }
  void Install(skin::HOOKPROC proc) {
    // Each hook is recorded so TearDown can remove it even when a later assertion fails.
    skin::HHOOK hook = skin::SetWindowsHookEx(skin::WH_KEYBOARD_LL, proc, module_, 0);
    ASSERT_NE(hook, nullptr);
    installed_.push_back(hook);
  }

  os::HMODULE module_ = nullptr;
  skin::HOOKPROC hook_proc_ = nullptr;
  std::vector<skin::HHOOK> installed_;
};

TEST_F(TastgripTest, OnlyEscDownAndUpWithTheActionCodeReachTheNextHook) {
  // Installed first, NextHook sits behind the filter in the chain, so it sees only what the filter
  // passes on.
  Install(&NextHook);
  Install(hook_proc_);
  // 1 stands for any code other than HC_ACTION.
  const int codes[] = {skin::HC_ACTION, 1};
  const UINT messages[] = {skin::WM_KEYDOWN, skin::WM_KEYUP, skin::WM_SYSKEYDOWN, skin::WM_SYSKEYUP};
  const WPARAM keys[] = {skin::VK_ESCAPE, 'A', skin::VK_F1, skin::VK_CONTROL, skin::VK_SHIFT};
  for (int code : codes) {
    for (UINT message : messages) {
      for (WPARAM key : keys) {
        // The filter ignores flags, so injected events must get the same answers.
        for (bool injected : {false, true}) {
          KBDLLHOOKSTRUCT event;
          event.vkCode = static_cast<skin::DWORD>(key);
          event.scanCode = 0x01;
          event.flags = (injected ? skin::LLKHF_INJECTED : 0) |
                        (message == skin::WM_KEYUP || message == skin::WM_SYSKEYUP ? skin::LLKHF_UP : 0);
          const LPARAM record = reinterpret_cast<LPARAM>(&event);
          // Only 4 of the 80 combinations pass: Esc down or up with the action code, injected or
          // not.
          const bool passes = code == skin::HC_ACTION && (message == skin::WM_KEYDOWN || message == skin::WM_KEYUP) &&
                              key == skin::VK_ESCAPE;
          g_next = {};
          const LRESULT answer = skin::CallKeyboardHooks(code, message, record);
          SCOPED_TRACE(::testing::Message() << "code " << code << ", message 0x" << std::hex << message << ", key 0x"
                                            << key << (injected ? ", injected" : ""));
          EXPECT_EQ(g_next.called, passes);
          EXPECT_EQ(answer, passes ? kNextAnswer : 1);
          if (passes) {
            EXPECT_EQ(g_next.message, message);
            // The record pointer must reach the next hook unchanged.
            EXPECT_EQ(g_next.record, record);
          }
        }
      }
    }
  }
}

// A window that records the keys and text it is given.
std::vector<std::pair<UINT, WPARAM>> g_window_keys;

LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Every message in the keyboard range is recorded, so anything the filter lets through shows up.
  if (message >= skin::WM_KEYFIRST && message <= skin::WM_KEYLAST) g_window_keys.push_back({message, wparam});
  return skin::DefWindowProc(hwnd, message, wparam, lparam);
}

TEST_F(TastgripTest, AWindowGetsOnlyEscDownAndUpThroughTheKeyboardEntry) {
  skin::TestDriver driver;
  skin::WNDCLASSEX wc;
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &RecordingProc;
  wc.lpszClassName = "TastgripTestWindow";
  ASSERT_NE(skin::RegisterClassEx(&wc), 0);
  HWND window = skin::CreateWindowEx(0, "TastgripTestWindow", "", skin::WS_POPUP | skin::WS_VISIBLE, 0, 0, 800, 480,
                                     nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // Keyboard input goes to the focused window, so the new popup must have focus before anything is
  // typed.
  ASSERT_EQ(skin::GetFocus(), window);
  // Only the filter is installed here; what it passes on reaches the window through the normal
  // keyboard path.
  Install(hook_proc_);
  g_window_keys.clear();

  const std::pair<UINT, WPARAM> typed[] = {
      {skin::WM_KEYDOWN, 'A'},
      {skin::WM_KEYUP, 'A'},
      {skin::WM_KEYDOWN, skin::VK_F1},
      {skin::WM_KEYUP, skin::VK_F1},
      {skin::WM_KEYDOWN, skin::VK_SHIFT},
      {skin::WM_KEYUP, skin::VK_SHIFT},
      {skin::WM_KEYDOWN, skin::VK_ESCAPE},
      {skin::WM_KEYUP, skin::VK_ESCAPE},
      {skin::WM_KEYDOWN, skin::VK_MENU},  // Alt+Esc: system keys, dropped
      {skin::WM_KEYDOWN, skin::VK_ESCAPE},
      {skin::WM_KEYUP, skin::VK_ESCAPE},
      {skin::WM_KEYUP, skin::VK_MENU},
  };
  for (const auto& [message, key] : typed) skin::DeliverKeyboardInput(message, key, 0);
  // Hooks and window messages are processed before the recorded keys are compared.
  driver.RunUntilIdle();
  EXPECT_EQ(g_window_keys, (std::vector<std::pair<UINT, WPARAM>>{{skin::WM_KEYDOWN, skin::VK_ESCAPE},
                                                                 {skin::WM_KEYUP, skin::VK_ESCAPE}}));
  skin::DestroyWindow(window);
  skin::UnregisterClass("TastgripTestWindow", nullptr);
}

}  // namespace
