// Window timers on the fake clock.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <vector>

#include "platform/skin/message_queue.h"
#include "platform/skin/test_driver.h"
#include "platform/skin/tests/test_window.h"

namespace skin {
namespace {

using testing::MakeWindow;
using testing::WindowLog;

// The one timer procedure of the front panel's windows: it turns every expiry into this message.
constexpr UINT kTimerMsg = WM_USER + 1000 + 4;

// Posts the expiry instead of handling it, so a procedure firing is seen as kTimerMsg with the
// timer id in wparam. The Fired it causes is recorded when RunUntilIdle dispatches that message,
// at the same fake time.
void PostingTimerProc(HWND window, UINT, UINT_PTR id, DWORD time) { PostMessage(window, kTimerMsg, id, time); }

// An operation is applied once the fake clock reaches at_ms. window indexes the two test windows,
// and with_proc installs PostingTimerProc.
struct TimerOp {
  int at_ms;
  int window;
  UINT_PTR id;
  UINT period_ms;  // 0: kill
  bool with_proc;
};

// at_ms is counted from the case's start. by_proc tells a procedure's kTimerMsg apart from a plain
// WM_TIMER.
struct Fired {
  int64_t at_ms;
  int window;
  UINT_PTR id;
  bool by_proc;
  bool operator==(const Fired&) const = default;
};

// gtest uses this overload to print a Fired when the comparison at the end fails.
void PrintTo(const Fired& f, std::ostream* os) {
  *os << "{" << f.at_ms << " ms, window " << f.window << ", id " << f.id << (f.by_proc ? ", procedure}" : "}");
}

// Events due after until_ms end the case, while an event due exactly at until_ms still runs.
struct TimerCase {
  const char* name;
  std::vector<TimerOp> ops;
  int until_ms;
  std::vector<Fired> expected;
};

TEST(TimerTest, FiresOnTheFakeClockInOrder) {
  // In the 10 ms floor case, a 3 ms period fires at 10 and 20, and 30 lies past 25. Setting the
  // same id again restarts its period: the timer set again at 50 fires at 150, not 100. Timers are
  // kept per window and id, so window 1's id 7 is separate from window 0's.
  const TimerCase cases[] = {
      {"period", {{0, 0, 1, 100, false}}, 350, {{100, 0, 1, false}, {200, 0, 1, false}, {300, 0, 1, false}}},
      {"10 ms floor", {{0, 0, 1, 3, false}}, 25, {{10, 0, 1, false}, {20, 0, 1, false}}},
      {"same id replaced, 400 ms then 50 ms",
       {{0, 0, 1, 400, false}, {100, 0, 1, 50, false}},
       260,
       {{150, 0, 1, false}, {200, 0, 1, false}, {250, 0, 1, false}}},
      {"same id set again restarts",
       {{0, 0, 1, 100, false}, {50, 0, 1, 100, false}},
       260,
       {{150, 0, 1, false}, {250, 0, 1, false}}},
      {"kill", {{0, 0, 1, 100, false}, {150, 0, 1, 0, false}}, 400, {{100, 0, 1, false}}},
      {"two windows, one id",
       {{0, 0, 7, 100, false}, {0, 1, 7, 150, false}},
       300,
       {{100, 0, 7, false}, {150, 1, 7, false}, {200, 0, 7, false}, {300, 0, 7, false}, {300, 1, 7, false}}},
      {"two windows, one id, one killed",
       {{0, 0, 7, 100, false}, {0, 1, 7, 100, false}, {150, 1, 7, 0, false}},
       300,
       {{100, 0, 7, false}, {100, 1, 7, false}, {200, 0, 7, false}, {300, 0, 7, false}}},
      {"WM_TIMER against a timer procedure",
       {{0, 0, 1, 100, false}, {0, 0, 2, 100, true}},
       100,
       {{100, 0, 1, false}, {100, 0, 2, true}}},
  };
  for (const TimerCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestDriver driver;
    const base::TimeTicks start = driver.clock().NowTicks();
    // Milliseconds since the case began, read through the fake clock.
    auto now_ms = [&] { return (driver.clock().NowTicks() - start).InMilliseconds(); };
    WindowLog log;
    HWND windows[2] = {MakeWindow(&log), MakeWindow(&log)};
    // Any handle other than the first window counts as window 1.
    auto index = [&](HWND h) { return h == windows[0] ? 0 : 1; };
    std::vector<Fired> fired;
    // Returns nullopt so the default procedure still runs after each message is recorded.
    log.handler = [&](HWND h, UINT message, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
      if (message == WM_TIMER) fired.push_back({now_ms(), index(h), wparam, false});
      if (message == kTimerMsg) fired.push_back({now_ms(), index(h), wparam, true});
      return std::nullopt;
    };
    size_t next_op = 0;
    for (;;) {
      // Applies every operation due by now before running, so the operations at 0 ms are in place
      // before the first RunUntilIdle.
      for (; next_op < c.ops.size() && c.ops[next_op].at_ms <= now_ms(); ++next_op) {
        const TimerOp& op = c.ops[next_op];
        if (op.period_ms == 0) {
          EXPECT_TRUE(KillTimer(windows[op.window], op.id));
        } else {
          EXPECT_EQ(SetTimer(windows[op.window], op.id, op.period_ms, op.with_proc ? PostingTimerProc : nullptr),
                    op.id);
        }
      }
      driver.RunUntilIdle();
      // The next stop is the earlier of the next timer due and the next pending operation. With
      // neither one, next is INT64_MAX, which ends the case.
      base::TimeTicks due = NextThreadTimerDue();
      int64_t next = due.is_null() ? INT64_MAX : (due - start).InMilliseconds();
      if (next_op < c.ops.size()) next = std::min<int64_t>(next, c.ops[next_op].at_ms);
      if (next > c.until_ms) break;
      // The clock jumps straight to the next event, so nothing runs at the times in between.
      driver.clock().SetNowTicks(start + base::TimeDelta::FromMilliseconds(next));
    }
    EXPECT_EQ(fired, c.expected);
    DestroyWindow(windows[0]);
    DestroyWindow(windows[1]);
  }
}

TEST(TimerTest, EndsWithItsWindowAndRefusesOtherThreads) {
  TestDriver driver;
  WindowLog log;
  HWND window = MakeWindow(&log);
  // A timer that was never set cannot be killed.
  EXPECT_FALSE(KillTimer(window, 5));
  ASSERT_EQ(SetTimer(window, 5, 100, nullptr), 5u);
  UINT_PTR from_elsewhere = 1;
  DWORD error = 0;
  std::thread([&] {
    from_elsewhere = SetTimer(window, 6, 100, nullptr);
    error = os::GetLastError();
  }).join();
  EXPECT_EQ(from_elsewhere, 0u);
  EXPECT_EQ(error, ERROR_WINDOW_OF_OTHER_THREAD);
  DestroyWindow(window);
  // Destroying the window leaves no timer of this thread due.
  EXPECT_TRUE(NextThreadTimerDue().is_null());
}

TEST(TimerTest, AWmTimerPostedWithAForeignProcedureIsNotCalled) {
  TestDriver driver;
  WindowLog log;
  HWND window = MakeWindow(&log);
  // Only a live timer's own procedure is ever called through lParam.
  PostMessage(window, WM_TIMER, 9, reinterpret_cast<LPARAM>(&PostingTimerProc));
  driver.RunUntilIdle();
  EXPECT_EQ(log.Count(window, kTimerMsg), 0);
  DestroyWindow(window);
}

TEST(TimerTest, ADueTimerGoesAheadOfMessagesPostedAfterItCameDue) {
  TestDriver driver;
  WindowLog log;
  HWND window = MakeWindow(&log);
  ASSERT_EQ(SetTimer(window, 1, 10, nullptr), 1u);
  const UINT kEarly = WM_USER + 1, kLate = WM_USER + 2;
  // kEarly is posted at 5 ms. The timer is due at 10 ms. The three kLate messages are posted at 15
  // ms.
  driver.clock().Advance(base::TimeDelta::FromMilliseconds(5));
  PostMessage(window, kEarly, 0, 0);
  driver.clock().Advance(base::TimeDelta::FromMilliseconds(10));  // the timer came due at 10 ms
  for (int i = 0; i < 3; ++i) PostMessage(window, kLate, 0, 0);
  std::vector<UINT> order;
  MSG msg;
  while (order.size() < 5 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) order.push_back(msg.message);
  EXPECT_EQ(order, (std::vector<UINT>{kEarly, WM_TIMER, kLate, kLate, kLate}));
  DestroyWindow(window);
}

}  // namespace
}  // namespace skin
