// Window classes, creation and destruction, painting, window state and the test driver.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/skin/input.h"
#include "platform/skin/message_queue.h"
#include "platform/skin/test_driver.h"
#include "platform/skin/tests/test_window.h"

namespace skin {
namespace {

using testing::MakeWindow;
using testing::WindowLog;

// A window and one of its creation or destruction messages.
struct Lifecycle {
  HWND hwnd;
  UINT message;
  bool operator==(const Lifecycle&) const = default;
};

// Only WM_NCCREATE, WM_CREATE, WM_DESTROY and WM_NCDESTROY are kept, in the order they were seen.
std::vector<Lifecycle> LifecycleOf(const WindowLog& log) {
  std::vector<Lifecycle> out;
  for (const auto& s : log.seen) {
    if (s.message == WM_NCCREATE || s.message == WM_CREATE || s.message == WM_DESTROY || s.message == WM_NCDESTROY)
      out.push_back({s.hwnd, s.message});
  }
  return out;
}

TEST(WindowTest, CreationAndDestructionSendTheirMessagesOwnedWindowsFirst) {
  TestDriver driver;
  WindowLog log;
  HWND main = MakeWindow(&log, WS_POPUP | WS_VISIBLE, {0, 0, 800, 480}, nullptr, "Main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(log.Messages({WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW}),
            (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW}));
  // This relies on WM_SIZE being the third message the window receives overall, not only among the
  // filtered ones.
  EXPECT_EQ(log.seen[2].lparam, MAKELPARAM(800, 480));
  // The popup is owned by main and stays hidden. The child lies at {5,5,25,15} inside the popup at
  // {10,10}.
  HWND popup = MakeWindow(&log, WS_POPUP, {10, 10, 110, 60}, main);
  HWND child = MakeWindow(&log, WS_CHILD | WS_VISIBLE, {5, 5, 25, 15}, popup);
  EXPECT_EQ(GetParent(child), popup);
  EXPECT_EQ(FindWindow(testing::kTestClass, "Main"), main);
  EXPECT_EQ(FindWindow("skintestwindow", "Main"), main);  // class names without case

  RECT rect;
  ASSERT_TRUE(GetWindowRect(child, &rect));
  // Child left is 10+5=15 and bottom is 10+15=25 on screen.
  EXPECT_EQ(rect.left, 15);
  EXPECT_EQ(rect.bottom, 25);
  POINT point{1, 2};
  ASSERT_TRUE(ClientToScreen(child, &point));
  EXPECT_EQ(point.x, 16);
  EXPECT_EQ(point.y, 17);

  // A class cannot be removed while any window of it is alive.
  EXPECT_FALSE(UnregisterClass(testing::kTestClass, nullptr));
  EXPECT_EQ(os::GetLastError(), ERROR_CLASS_HAS_WINDOWS);

  // Clearing here leaves only the messages caused by destruction.
  log.seen.clear();
  DestroyWindow(main);
  // Each owned or child window gets both of its messages before the next window up. Main is last.
  EXPECT_EQ(LifecycleOf(log), (std::vector<Lifecycle>{{child, WM_DESTROY},
                                                      {child, WM_NCDESTROY},
                                                      {popup, WM_DESTROY},
                                                      {popup, WM_NCDESTROY},
                                                      {main, WM_DESTROY},
                                                      {main, WM_NCDESTROY}}));
  for (HWND h : {main, popup, child}) EXPECT_FALSE(IsWindow(h));
  // Destroying main also invalidated the handles of its popup and its child.
  EXPECT_FALSE(DestroyWindow(main));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_WINDOW_HANDLE);
}

TEST(WindowTest, CreationFailsCleanly) {
  TestDriver driver;
  WindowLog log;
  HWND parent = MakeWindow(&log);
  // A window created and destroyed at once, kept only as a stale handle.
  HWND gone = MakeWindow(&log);
  DestroyWindow(gone);
  struct Row {
    const char* name;
    const char* class_name;
    DWORD style;
    HWND parent;
    bool refuse_create;
    DWORD error;
  } rows[] = {
      {"unknown class", "NoSuchClass", WS_POPUP, nullptr, false, ERROR_CANNOT_FIND_WND_CLASS},
      {"parent is no window", testing::kTestClass, WS_POPUP, gone, false, os::ERROR_INVALID_WINDOW_HANDLE},
      {"child without parent", testing::kTestClass, WS_CHILD, nullptr, false, os::ERROR_INVALID_PARAMETER},
      {"WM_CREATE answers -1", testing::kTestClass, WS_POPUP, parent, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    log.seen.clear();
    // The handler captures the loop's row by reference, so it must be cleared before rows goes
    // away.
    log.handler = [&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (row.refuse_create && message == WM_CREATE) return -1;
      return std::nullopt;
    };
    // Clears the last error so a value left by an earlier row cannot pass the check.
    os::SetLastError(0);
    HWND made = CreateWindowEx(0, row.class_name, "", row.style, 0, 0, 10, 10, row.parent, nullptr, nullptr, &log);
    EXPECT_EQ(made, nullptr);
    if (row.error != 0) {
      EXPECT_EQ(os::GetLastError(), row.error);
    }
    if (row.refuse_create) {
      // WM_NCCREATE, WM_CREATE, WM_DESTROY and WM_NCDESTROY. The refused window is torn down and
      // its handle is dead.
      ASSERT_EQ(LifecycleOf(log).size(), 4u);  // created, then destroyed again
      EXPECT_FALSE(IsWindow(LifecycleOf(log)[0].hwnd));
    }
  }
  log.handler = nullptr;
  DestroyWindow(parent);
}

TEST(WindowTest, InvalidWindowsPaintWhenIdleAndUpdateWindowPaintsAtOnce) {
  TestDriver driver;
  WindowLog log;
  HWND window = MakeWindow(&log, WS_POPUP);
  InvalidateRect(window, nullptr, 1);
  driver.RunUntilIdle();
  // A hidden window does not paint even though it was invalidated.
  EXPECT_EQ(log.Count(window, WM_PAINT), 0);  // hidden

  ShowWindow(window, SW_SHOW);
  PostMessage(window, WM_USER + 1, 0, 0);
  driver.RunUntilIdle();
  // The posted message is dispatched before WM_PAINT, so painting comes only after posted
  // messages.
  EXPECT_EQ(log.Messages({WM_PAINT}), (std::vector<UINT>{WM_USER + 1, WM_PAINT}));

  RECT part{0, 0, 10, 10};
  InvalidateRect(window, &part, 0);
  RECT update;
  ASSERT_TRUE(GetUpdateRect(window, &update, 0));
  EXPECT_EQ(update.right, 10);
  // UpdateWindow paints at once. After it the window is valid, so the next idle pass sends no
  // further WM_PAINT.
  ASSERT_TRUE(UpdateWindow(window));
  EXPECT_EQ(log.Count(window, WM_PAINT), 2);
  EXPECT_FALSE(GetUpdateRect(window, &update, 0));
  driver.RunUntilIdle();
  EXPECT_EQ(log.Count(window, WM_PAINT), 2);

  // Another thread's invalidation wakes the idle loop.
  driver.Then([&] { std::thread([&] { InvalidateRect(window, nullptr, 0); }).join(); });
  driver.ThenWhen([&] { return log.Count(window, WM_PAINT) == 3; }, "the third paint", [] {});
  EXPECT_TRUE(driver.Run());
  DestroyWindow(window);
}

TEST(WindowTest, StateFocusAndPointer) {
  TestDriver driver(SIZE{1024, 768});
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
  WindowLog log;
  HWND window = MakeWindow(&log, WS_POPUP | WS_VISIBLE, {100, 50, 500, 350});
  HWND other = MakeWindow(&log, WS_POPUP | WS_VISIBLE, {0, 0, 50, 50});

  // The window shown last has the focus.
  EXPECT_EQ(GetFocus(), other);  // the last window shown
  log.seen.clear();
  // SetFocus returns the window that had the focus. The old window gets WM_KILLFOCUS before the
  // new one gets WM_SETFOCUS.
  EXPECT_EQ(SetFocus(window), other);
  EXPECT_EQ(SetFocus(other), window);
  EXPECT_EQ(GetFocus(), other);
  EXPECT_EQ(log.Messages({WM_SETFOCUS, WM_KILLFOCUS}),
            (std::vector<UINT>{WM_KILLFOCUS, WM_SETFOCUS, WM_KILLFOCUS, WM_SETFOCUS}));
  // A hidden owned window hands the focus to its owner.
  HWND owned = MakeWindow(&log, WS_POPUP | WS_VISIBLE, {60, 60, 80, 80}, window);
  EXPECT_EQ(GetFocus(), owned);
  ShowWindow(owned, SW_HIDE);
  EXPECT_EQ(GetFocus(), window);
  ShowWindow(owned, SW_SHOWNA);
  EXPECT_EQ(GetFocus(), window);  // shown without activation
  DestroyWindow(owned);
  SetFocus(other);

  // Returns zero because the window was enabled before.
  EXPECT_FALSE(EnableWindow(other, 0));  // was enabled
  EXPECT_FALSE(IsWindowEnabled(other));
  EXPECT_EQ(GetFocus(), nullptr);  // a disabled window loses the focus
  // A disabled window is refused the focus, so null comes back.
  EXPECT_EQ(SetFocus(other), nullptr);
  EXPECT_TRUE(EnableWindow(other, 1));

  // The window is moved to {10,20} with size 100×50. Maximizing fills the 1024-wide screen, and
  // restoring puts back 10..110.
  ASSERT_TRUE(MoveWindow(window, 10, 20, 100, 50, 1));
  RECT rect;
  GetClientRect(window, &rect);
  EXPECT_EQ(rect.right, 100);
  EXPECT_EQ(rect.bottom, 50);
  SendMessage(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  EXPECT_TRUE(IsZoomed(window));
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.right, 1024);
  SendMessage(window, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(IsZoomed(window));
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.left, 10);
  EXPECT_EQ(rect.right, 110);

  // The display counter starts at 0 and counts hides and shows: -1, then 0, then 1.
  EXPECT_EQ(ShowCursor(0), -1);
  EXPECT_EQ(ShowCursor(1), 0);
  EXPECT_EQ(ShowCursor(1), 1);
  SetCursorPos(400, 240);
  POINT pos;
  GetCursorPos(&pos);
  EXPECT_EQ(pos.x, 400);

  EXPECT_TRUE(ShowWindow(window, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(window));
  // The hidden window no longer takes the click at (80,60).
  EXPECT_FALSE(DeliverMouseInput(WM_LBUTTONDOWN, {80, 60}, MK_LBUTTON));  // nothing shown there

  BOOL destroyed = 1;
  DWORD error = 0;
  // Destroying from another thread fails with ERROR_WINDOW_OF_OTHER_THREAD and leaves the window
  // alive for the DestroyWindow below.
  std::thread([&] {
    destroyed = DestroyWindow(window);
    error = os::GetLastError();
  }).join();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(error, ERROR_WINDOW_OF_OTHER_THREAD);
  DestroyWindow(window);
  DestroyWindow(other);
}

// A message-only window driven the way the task-runner bridge drives it.
struct Pump {
  // How many work messages and timer ticks PumpProc has matched.
  int work = 0;
  int timer = 0;
};
// Lets PumpProc reach the test's Pump, since this window has no log in its user data.
Pump* the_pump = nullptr;

// Messages count only when wparam carries the pump's address. The timer is killed on its first
// tick, so it fires once.
LRESULT PumpProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_USER + 2 && wparam == reinterpret_cast<WPARAM>(the_pump)) ++the_pump->work;
  if (message == WM_TIMER && wparam == reinterpret_cast<WPARAM>(the_pump)) {
    KillTimer(hwnd, wparam);
    ++the_pump->timer;
  }
  return DefWindowProc(hwnd, message, wparam, lparam);
}

TEST(WindowTest, MessageOnlyWindowTakesWorkMessagesAndTimers) {
  TestDriver driver;
  Pump pump;
  the_pump = &pump;
  static int module = 0;
  WNDCLASSEX wc;
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = PumpProc;
  // The class is registered under &module, so creating and unregistering must name the same
  // instance.
  wc.hInstance = &module;
  wc.lpszClassName = "SkinTestPump";
  ASSERT_NE(RegisterClassEx(&wc), 0);
  // A second registration under the same name fails with ERROR_CLASS_ALREADY_EXISTS.
  EXPECT_EQ(RegisterClassEx(&wc), 0);
  EXPECT_EQ(os::GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  HWND window = CreateWindowEx(0, "SkinTestPump", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, &module, nullptr);
  ASSERT_NE(window, nullptr);
  // A message-only window cannot be shown, has no parent, and is not found by FindWindow.
  EXPECT_FALSE(ShowWindow(window, SW_SHOW));
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(GetParent(window), nullptr);
  EXPECT_EQ(FindWindow("SkinTestPump", nullptr), nullptr);

  // Work posted from another thread is handled by this thread's pump.
  std::thread([&] { EXPECT_TRUE(PostMessage(window, WM_USER + 2, reinterpret_cast<WPARAM>(&pump), 0)); }).join();
  driver.RunUntilIdle();
  EXPECT_EQ(pump.work, 1);

  const base::TimeTicks start = driver.clock().NowTicks();
  // Asked for 3 ms, the timer is held to the 10 ms floor that AdvanceToNextTimer then reaches.
  ASSERT_NE(SetTimer(window, reinterpret_cast<UINT_PTR>(&pump), 3, nullptr), 0u);
  driver.RunUntilIdle();
  EXPECT_EQ(pump.timer, 0);
  ASSERT_TRUE(driver.AdvanceToNextTimer());
  EXPECT_EQ((driver.clock().NowTicks() - start).InMilliseconds(), 10);
  driver.RunUntilIdle();
  EXPECT_EQ(pump.timer, 1);
  // No timer remains, because PumpProc killed it on its tick.
  EXPECT_FALSE(driver.AdvanceToNextTimer());  // killed by its handler

  DestroyWindow(window);
  EXPECT_TRUE(UnregisterClass("SkinTestPump", &module));
  the_pump = nullptr;
}

// Fails through the driver, so the caller catches that failure. With a timer the loop never runs
// out of work, and the driver must still give up the same way.
void WaitForAWindowThatNeverComes(bool with_timer) {
  TestDriver driver;
  WindowLog log;
  HWND window = MakeWindow(&log);
  if (with_timer) SetTimer(window, 1, 50, nullptr);
  driver.ThenWhenWindow("NeverMade", [](HWND) {});
  EXPECT_FALSE(driver.Run());
  EXPECT_EQ(driver.quit_code(), TestDriver::kFailedExitCode);
  DestroyWindow(window);
}

TEST(TestDriverTest, FailsWhenAnExpectedWindowNeverAppears) {
  EXPECT_NONFATAL_FAILURE(WaitForAWindowThatNeverComes(false), "never happened: a window of class NeverMade");
  EXPECT_NONFATAL_FAILURE(WaitForAWindowThatNeverComes(true), "never happened: a window of class NeverMade");
}

TEST(TestDriverTest, StepsRunInsideModalLoopsAndTimersMoveTheClock) {
  TestDriver driver;
  WindowLog log;
  HWND main = MakeWindow(&log);
  HWND dialog = nullptr;
  // The main window opens its dialog on a timer; the dialog closes itself on its own timer.
  log.handler = [&](HWND h, UINT message, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
    // The main window's 250 ms timer opens the dialog. It then runs the dialog's modal loop inside
    // this handler, so the next steps run one modal loop deep.
    if (message == WM_TIMER && h == main) {
      KillTimer(main, wparam);
      dialog =
          CreateWindowEx(0, testing::kTestClass, "", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, main, nullptr, nullptr, &log);
      SetTimer(dialog, 2, 1000, nullptr);
      RunModalLoop(dialog);
    } else if (message == WM_TIMER && h == dialog) {
      // The dialog's 1000 ms timer posts WM_CLOSE, and the default procedure destroys the dialog.
      PostMessage(dialog, WM_CLOSE, 1, 0);
    }
    return std::nullopt;
  };
  SetTimer(main, 1, 250, nullptr);
  int depth_seen = -1;
  // Met at once by the main window, which already exists.
  driver.ThenWhenWindow(testing::kTestClass, [](HWND) {});
  driver.ThenWhen([&] { return dialog != nullptr; }, "the dialog", [&] { depth_seen = ModalLoopDepth(); });
  driver.ThenWhen([&] { return !IsWindow(dialog); }, "the dialog's end", [] {});
  const base::TimeTicks start = driver.clock().NowTicks();
  EXPECT_TRUE(driver.Run());
  EXPECT_EQ(depth_seen, 1);
  // 250 ms to open the dialog, plus 1000 ms until it closes itself.
  EXPECT_EQ((driver.clock().NowTicks() - start).InMilliseconds(), 1250);
  DestroyWindow(main);
}

}  // namespace
}  // namespace skin
