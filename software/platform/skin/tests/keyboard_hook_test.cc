// The keyboard entry and the low-level keyboard hooks it runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/skin/hook.h"
#include "platform/skin/input.h"
#include "platform/skin/test_driver.h"
#include "platform/skin/tests/test_window.h"

namespace skin {
namespace {

using testing::MakeWindow;
using testing::WindowLog;

// What the hooks saw, in call order: "<hook>:<message>:<key>[:alt][:up]".
std::vector<std::string> g_calls;
// Key that hook "b" drops.
DWORD g_dropped_by_b = 0;

// Reads the KBDLLHOOKSTRUCT that lparam points to and writes the message and vkCode as decimal
// numbers. It then adds ":alt" for LLKHF_ALTDOWN and ":up" for LLKHF_UP, in that order, so an Alt
// release seen by hook b reads "b:<WM_SYSKEYUP>:<VK_MENU>:alt:up".
std::string Describe(const char* hook, WPARAM message, LPARAM lparam) {
  const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
  std::string text = std::string(hook) + ":" + std::to_string(message) + ":" + std::to_string(event->vkCode);
  if (event->flags & LLKHF_ALTDOWN) text += ":alt";
  if (event->flags & LLKHF_UP) text += ":up";
  return text;
}

// Records every key and always passes it on, so it never stops one.
LRESULT HookA(int code, WPARAM wparam, LPARAM lparam) {
  g_calls.push_back(Describe("a", wparam, lparam));
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

LRESULT HookB(int code, WPARAM wparam, LPARAM lparam) {
  g_calls.push_back(Describe("b", wparam, lparam));
  // Returning 1 instead of calling the next hook ends the chain for this key: hook a, installed
  // earlier, and the focus window never get it.
  if (reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam)->vkCode == g_dropped_by_b) return 1;
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

TEST(KeyboardHookTest, HooksRunNewestFirstAndADroppedKeyNeverReachesTheWindow) {
  TestDriver driver;
  WindowLog log;
  HWND window = MakeWindow(&log);
  ASSERT_EQ(GetFocus(), window);
  HHOOK a = SetWindowsHookEx(WH_KEYBOARD_LL, &HookA, nullptr, 0);
  // Installed after a, so b is called first for each key.
  HHOOK b = SetWindowsHookEx(WH_KEYBOARD_LL, &HookB, nullptr, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The record starts only once both hooks are in, so it holds just the keys delivered below.
  g_calls.clear();
  g_dropped_by_b = 'X';

  EXPECT_TRUE(DeliverKeyboardInput(WM_KEYDOWN, 'Q', 0));
  // A key that a hook drops makes DeliverKeyboardInput return false; the others return true.
  EXPECT_FALSE(DeliverKeyboardInput(WM_KEYDOWN, 'X', 0));
  // Alt held: its own down and up and every key between are system keys, for hooks and window.
  EXPECT_TRUE(DeliverKeyboardInput(WM_KEYDOWN, VK_MENU, 0));
  EXPECT_TRUE(DeliverKeyboardInput(WM_KEYDOWN, VK_ESCAPE, 0));
  EXPECT_TRUE(DeliverKeyboardInput(WM_KEYUP, VK_MENU, 0));
  // Q goes up after Alt has been released, so it is a plain WM_KEYUP with only the up flag.
  EXPECT_TRUE(DeliverKeyboardInput(WM_KEYUP, 'Q', 0));
  // The hooks have already run inside each delivery; this dispatches what reached the window's
  // queue.
  driver.RunUntilIdle();

  const std::string down = std::to_string(WM_KEYDOWN), up = std::to_string(WM_KEYUP);
  const std::string sysdown = std::to_string(WM_SYSKEYDOWN), sysup = std::to_string(WM_SYSKEYUP);
  const std::string q = std::to_string('Q'), x = std::to_string('X'), alt = std::to_string(VK_MENU),
                    esc = std::to_string(VK_ESCAPE);
  EXPECT_EQ(g_calls,
            (std::vector<std::string>{"b:" + down + ":" + q, "a:" + down + ":" + q,  // newest first
                                      "b:" + down + ":" + x,                         // dropped: a never sees it
                                      "b:" + sysdown + ":" + alt + ":alt", "a:" + sysdown + ":" + alt + ":alt",
                                      "b:" + sysdown + ":" + esc + ":alt", "a:" + sysdown + ":" + esc + ":alt",
                                      "b:" + sysup + ":" + alt + ":alt:up", "a:" + sysup + ":" + alt + ":alt:up",
                                      "b:" + up + ":" + q + ":up", "a:" + up + ":" + q + ":up"}));
  std::vector<std::pair<UINT, WPARAM>> keys;
  // The window log also holds messages that are not keys, so only those between WM_KEYFIRST and
  // WM_KEYLAST are compared.
  for (const auto& seen : log.seen) {
    if (seen.message >= WM_KEYFIRST && seen.message <= WM_KEYLAST) keys.push_back({seen.message, seen.wparam});
  }
  // X is missing because hook b dropped it before it reached the window.
  EXPECT_EQ(keys, (std::vector<std::pair<UINT, WPARAM>>{{WM_KEYDOWN, 'Q'},
                                                        {WM_SYSKEYDOWN, VK_MENU},
                                                        {WM_SYSKEYDOWN, VK_ESCAPE},
                                                        {WM_SYSKEYUP, VK_MENU},
                                                        {WM_KEYUP, 'Q'}}));

  EXPECT_TRUE(UnhookWindowsHookEx(b));
  // A handle that was already unhooked is refused, with ERROR_INVALID_HOOK_HANDLE as the last
  // error.
  EXPECT_FALSE(UnhookWindowsHookEx(b));
  EXPECT_EQ(os::GetLastError(), ERROR_INVALID_HOOK_HANDLE);
  g_calls.clear();
  // With b gone nothing drops X any more, so only a sees it and the delivery succeeds.
  EXPECT_TRUE(DeliverKeyboardInput(WM_KEYDOWN, 'X', 0));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a:" + down + ":" + x}));
  EXPECT_TRUE(UnhookWindowsHookEx(a));
  EXPECT_EQ(CallNextHookEx(nullptr, HC_ACTION, WM_KEYDOWN, 0), 0);  // outside a hook
  DestroyWindow(window);
}

// Three calls are each refused with null and their own last error: a hook type other than
// WH_KEYBOARD_LL, a null procedure, and a nonzero thread id.
TEST(KeyboardHookTest, OnlyGlobalLowLevelKeyboardHooksAreTaken) {
  EXPECT_EQ(SetWindowsHookEx(2, &HookA, nullptr, 0), nullptr);
  EXPECT_EQ(os::GetLastError(), ERROR_INVALID_HOOK_FILTER);
  EXPECT_EQ(SetWindowsHookEx(WH_KEYBOARD_LL, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(os::GetLastError(), ERROR_INVALID_FILTER_PROC);
  EXPECT_EQ(SetWindowsHookEx(WH_KEYBOARD_LL, &HookA, nullptr, 7), nullptr);
  EXPECT_EQ(os::GetLastError(), ERROR_GLOBAL_ONLY_HOOK);
}

}  // namespace
}  // namespace skin
