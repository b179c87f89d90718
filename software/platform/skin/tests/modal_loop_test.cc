// Modal loops: their result, input refusal and WM_QUIT.
#include "platform/skin/modal_loop.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/skin/input.h"
#include "platform/skin/test_driver.h"
#include "platform/skin/tests/test_window.h"

namespace skin {
namespace {

using testing::MakeWindow;
using testing::WindowLog;

constexpr UINT kNotice = WM_USER + 1;

// For posted and sent WM_CLOSE alike, the loop returns the close's wParam, 1 or 2.
TEST(ModalLoopTest, ReturnsTheCloseValue) {
  for (bool sent : {false, true}) {
    SCOPED_TRACE(sent ? "sent WM_CLOSE" : "posted WM_CLOSE");
    TestDriver driver;
    WindowLog log;
    HWND main = MakeWindow(&log);
    HWND dialog = MakeWindow(&log, WS_POPUP | WS_VISIBLE, {200, 100, 600, 380}, main);
    int result = -1;
    // This step runs the loop; the next step runs from inside it.
    driver.Then([&] { result = RunModalLoop(dialog); });
    driver.Then([&] {
      if (sent) {
        SendMessage(dialog, WM_CLOSE, 2, 0);
      } else {
        PostMessage(dialog, WM_CLOSE, 1, 0);
      }
    });
    EXPECT_TRUE(driver.Run());
    EXPECT_EQ(result, sent ? 2 : 1);
    EXPECT_FALSE(IsWindow(dialog));  // the default handling of WM_CLOSE destroyed it
    EXPECT_EQ(ModalLoopDepth(), 0);
    DestroyWindow(main);
  }
}

TEST(ModalLoopTest, InputReachesOnlyTheModalWindowWhilePostsReachEveryWindow) {
  TestDriver driver;
  WindowLog main_log;
  WindowLog dialog_log;
  HWND main = MakeWindow(&main_log);
  SetFocus(main);
  HWND dialog = MakeWindow(&dialog_log, WS_POPUP | WS_VISIBLE, {200, 100, 600, 380}, main);
  int result = -1;
  driver.Then([&] { result = RunModalLoop(dialog); });
  driver.Then([&] {
    EXPECT_EQ(GetFocus(), dialog);
    // Refused because the dialog starts at 200,100; the call still returns true, and main_log
    // shows no click.
    EXPECT_TRUE(DeliverMouseInput(WM_LBUTTONDOWN, {10, 10}, MK_LBUTTON));  // over the main window only
    // Inside the dialog, at client point 250-200 = 50, 150-100 = 50, as checked below.
    EXPECT_TRUE(DeliverMouseInput(WM_LBUTTONDOWN, {250, 150}, MK_LBUTTON));
    EXPECT_TRUE(DeliverKeyboardInput(WM_KEYDOWN, VK_ESCAPE, 0));
    SetFocus(main);
    EXPECT_TRUE(DeliverKeyboardInput(WM_KEYDOWN, VK_RETURN, 0));  // focus moved out: refused
    SetFocus(dialog);
    // Posts are not input, so they reach main even during the loop.
    EXPECT_TRUE(PostMessage(main, kNotice, 0, 0));
    EXPECT_TRUE(PostMessage(main, WM_KEYDOWN, VK_RETURN, 0));  // posted, not input
  });
  driver.Then([&] { PostMessage(dialog, WM_CLOSE, 1, 0); });
  EXPECT_TRUE(driver.Run());
  EXPECT_EQ(result, 1);

  EXPECT_EQ(main_log.Count(main, WM_LBUTTONDOWN), 0);
  EXPECT_EQ(main_log.Count(main, kNotice), 1);
  std::vector<std::pair<UINT, WPARAM>> dialog_input;
  for (const auto& seen : dialog_log.seen) {
    if (seen.message == WM_LBUTTONDOWN) {
      EXPECT_EQ(seen.wparam, MK_LBUTTON);
      EXPECT_EQ(GET_X_LPARAM(seen.lparam), 50);
      EXPECT_EQ(GET_Y_LPARAM(seen.lparam), 50);
    }
    if (seen.message == WM_LBUTTONDOWN || seen.message == WM_KEYDOWN)
      dialog_input.push_back({seen.message, seen.wparam});
  }
  EXPECT_EQ(dialog_input,
            (std::vector<std::pair<UINT, WPARAM>>{{WM_LBUTTONDOWN, MK_LBUTTON}, {WM_KEYDOWN, VK_ESCAPE}}));
  int main_keys = 0;
  for (const auto& seen : main_log.seen) main_keys += seen.message == WM_KEYDOWN;
  EXPECT_EQ(main_keys, 1);  // only the posted one

  // With the dialog gone the main window has its focus back and takes input again.
  EXPECT_EQ(GetFocus(), main);
  // The same point that was refused during the loop now reaches main.
  EXPECT_TRUE(DeliverMouseInput(WM_LBUTTONDOWN, {10, 10}, MK_LBUTTON));
  driver.RunUntilIdle();
  EXPECT_EQ(main_log.Count(main, WM_LBUTTONDOWN), 1);
  DestroyWindow(main);
}

// A box owned by the main window but opened from a dialog's control: when it goes, the focus goes
// back to that control, not to the box's owner, so the dialog takes the keys again. A focus that
// went away meanwhile is not brought back.
TEST(ModalLoopTest, TheFocusGoesBackWhereItWasWhenTheLoopEnds) {
  for (bool hide_meanwhile : {false, true}) {
    SCOPED_TRACE(hide_meanwhile ? "the dialog hidden meanwhile" : "the dialog still shown");
    TestDriver driver;
    WindowLog log;
    HWND main = MakeWindow(&log);
    HWND dialog = MakeWindow(&log, WS_POPUP | WS_VISIBLE, {100, 100, 500, 400}, main);
    HWND list = MakeWindow(&log, WS_CHILD | WS_VISIBLE, {10, 10, 300, 200}, dialog);
    SetFocus(list);
    // Owned by main, although the focus is on list, which belongs to dialog.
    HWND box = MakeWindow(&log, WS_POPUP | WS_VISIBLE, {200, 150, 400, 300}, main);
    driver.Then([&] { RunModalLoop(box); });
    driver.Then([&] {
      EXPECT_EQ(GetFocus(), box);
      // A hidden dialog cannot take the focus back, so the focus falls to the box's owner.
      if (hide_meanwhile) ShowWindow(dialog, SW_HIDE);
      DeliverKeyboardInput(WM_KEYDOWN, VK_RETURN, 0);
      DestroyWindow(box);
    });
    EXPECT_TRUE(driver.Run());
    EXPECT_EQ(GetFocus(), hide_meanwhile ? main : list);
    if (!hide_meanwhile) {
      EXPECT_TRUE(DeliverKeyboardInput(WM_KEYDOWN, VK_ESCAPE, 0));
      driver.RunUntilIdle();
      ASSERT_FALSE(log.seen.empty());
      // The Escape lands on list, the control that had the focus before the box opened.
      EXPECT_EQ(log.seen.back().hwnd, list);
      EXPECT_EQ(log.seen.back().message, static_cast<UINT>(WM_KEYDOWN));
    }
    DestroyWindow(main);
  }
}

// PostQuitMessage inside two nested loops ends both, each returning 0, and leaves WM_QUIT with
// wParam 3 for the outer GetMessage.
TEST(ModalLoopTest, WmQuitInsideEndsEveryLoop) {
  TestDriver driver;
  WindowLog log;
  HWND main = MakeWindow(&log);
  HWND first = MakeWindow(&log, WS_POPUP | WS_VISIBLE, {100, 100, 400, 300}, main);
  HWND second = MakeWindow(&log, WS_POPUP | WS_VISIBLE, {150, 150, 350, 250}, first);
  int first_result = -1;
  int second_result = -1;
  // Each result is set only when its loop returns, so both stay -1 unless the quit ends them.
  driver.Then([&] { first_result = RunModalLoop(first); });
  driver.Then([&] { second_result = RunModalLoop(second); });
  driver.Then([&] {
    EXPECT_EQ(ModalLoopDepth(), 2);
    PostQuitMessage(3);
  });
  MSG msg;
  int outer = 0;
  while (GetMessage(&msg, nullptr, 0, 0)) {
    DispatchMessage(&msg);
    // Guards against a loop that never sees the quit.
    ASSERT_LT(++outer, 100);
  }
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_EQ(first_result, 0);
  EXPECT_EQ(second_result, 0);
  EXPECT_TRUE(IsWindow(second));  // a quit ends loops, not windows
  DestroyWindow(main);
  // Destroying main also destroys first and second, which it owns directly or through first.
  EXPECT_FALSE(IsWindow(first));
  EXPECT_FALSE(IsWindow(second));
}

// A thread may run a modal loop only for its own window; otherwise the call returns 0 and sets
// ERROR_WINDOW_OF_OTHER_THREAD.
TEST(ModalLoopTest, RefusesAWindowOfAnotherThread) {
  TestDriver driver;
  WindowLog log;
  HWND main = MakeWindow(&log);
  int result = -1;
  DWORD error = 0;
  std::thread([&] {
    result = RunModalLoop(main);
    error = os::GetLastError();
  }).join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(error, ERROR_WINDOW_OF_OTHER_THREAD);
  DestroyWindow(main);
}

}  // namespace
}  // namespace skin
