// The bridge inside the skin engine's message loop, with the common threads posting to it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "loopbridge/message_loop_mfc.h"
#include "loopbridge/message_pump_mfc.h"
#include "loopbridge/thread_mfc.h"
#include "platform/base/histogram.h"
#include "platform/base/logging.h"
#include "platform/base/message_loop.h"
#include "platform/base/waitable_event.h"
#include "platform/common/common_thread.h"
#include "platform/common/common_thread_manager.h"
#include "platform/skin/message_queue.h"
#include "platform/skin/modal_loop.h"
#include "platform/skin/test_driver.h"
#include "platform/skin/user.h"

namespace loopbridge {
namespace {

using skin::HWND;
using skin::MSG;

// The process object's binding: the manager starts and quits the user-interface loop through
// the bridge.
class TestProcess : public common::CommonThreadManager {
 public:
  void MessageLoopStart() override { loopbridge::MessageLoopStart(); }
  void MessageLoopQuit() override { loopbridge::MessageLoopQuit(); }
};

// The test's main thread is the marked thread; the factory is set once per process.
void InitOnce() {
  static const bool done = (InitMFCThread(), true);
  (void)done;
}

// A window whose procedure hands the messages at or above WM_USER to a function.
using MessageHook = std::function<void(skin::UINT)>;
skin::LRESULT HookProc(HWND hwnd, skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam) {
  if (message == skin::WM_NCCREATE) {
    auto* cs = reinterpret_cast<skin::CREATESTRUCT*>(lparam);
    skin::SetWindowLongPtr(hwnd, skin::GWLP_USERDATA, reinterpret_cast<skin::LONG_PTR>(cs->lpCreateParams));
  }
  auto* hook = reinterpret_cast<MessageHook*>(skin::GetWindowLongPtr(hwnd, skin::GWLP_USERDATA));
  if (hook != nullptr && message >= skin::WM_USER) (*hook)(message);
  return skin::DefWindowProc(hwnd, message, wparam, lparam);
}

const bool g_class_registered = [] {
  skin::WNDCLASSEX wc;
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &HookProc;
  wc.lpszClassName = "BridgeTestWindow";
  return skin::RegisterClassEx(&wc) != 0;
}();

void GiveUp(HWND, skin::UINT, skin::UINT_PTR, skin::DWORD) {
  ADD_FAILURE() << "the loop was still waiting after five seconds";
  skin::PostQuitMessage(1);
}

// Dispatches until WM_QUIT, as the skin engine's loop does. A loop that waits for work that
// never comes gives up after five seconds, so a broken bridge fails instead of hanging.
void RunMessageLoop() {
  HWND guard =
      skin::CreateWindowEx(0, "BridgeTestWindow", "", 0, 0, 0, 0, 0, skin::HWND_MESSAGE, nullptr, nullptr, nullptr);
  skin::SetTimer(guard, 1, 5000, &GiveUp);
  MSG msg;
  while (skin::GetMessage(&msg, nullptr, 0, 0)) skin::DispatchMessage(&msg);
  skin::DestroyWindow(guard);
}

// Dispatches what is ready now.
void DrainMessages() {
  MSG msg;
  while (skin::PeekMessage(&msg, nullptr, 0, 0, skin::PM_REMOVE)) skin::DispatchMessage(&msg);
}

HWND MakeWindow(MessageHook* hook, skin::DWORD style = 0) {
  return skin::CreateWindowEx(0, "BridgeTestWindow", "", style, 0, 0, 100, 100,
                              style == 0 ? skin::HWND_MESSAGE : nullptr, nullptr, nullptr, hook);
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitOnce();
    ASSERT_TRUE(process_.Init());
    loop_ = base::MessageLoop::current();
    ASSERT_NE(MessageLoopMFC::current(), nullptr);
    pump_ = MessageLoopMFC::current()->pump_ui();
  }
  void TearDown() override { process_.ShutdownThreadsAndCleanUp(); }

  // Posts `task` to the user-interface loop from common thread 2.
  void PostFromThread2(base::Closure task) {
    scoped_refptr<base::MessageLoopProxy> ui = loop_->message_loop_proxy();
    ASSERT_TRUE(common::CommonThread::PostTask(2, FROM_HERE, [ui, task] { ui->PostTask(FROM_HERE, task); }));
  }

  TestProcess process_;
  base::MessageLoop* loop_ = nullptr;
  MessagePumpMFC* pump_ = nullptr;
};

TEST_F(BridgeTest, TasksFromAnotherThreadRunInTheLoopAndInAModalLoopATaskOpens) {
  std::vector<std::string> events;
  MessageHook none;
  PostFromThread2([&] {
    events.push_back("outer task");
    HWND dialog = MakeWindow(&none, skin::WS_POPUP | skin::WS_VISIBLE);
    PostFromThread2([&, dialog] {
      events.push_back("inner task at depth " + std::to_string(skin::ModalLoopDepth()));
      skin::DestroyWindow(dialog);
    });
    skin::RunModalLoop(dialog);
    events.push_back("modal loop ended");
    skin::PostQuitMessage(0);
  });
  RunMessageLoop();
  EXPECT_EQ(events, (std::vector<std::string>{"outer task", "inner task at depth 1", "modal loop ended"}));
}

TEST_F(BridgeTest, AHundredTasksQueueOneWorkMessageAndLetOtherMessagesInBetween) {
  MessageHook record_other;
  HWND other = MakeWindow(&record_other);
  int ran = 0;
  int other_seen_after = -1;
  record_other = [&](skin::UINT) { other_seen_after = ran; };
  base::WaitableEvent posted(true, false);
  scoped_refptr<base::MessageLoopProxy> ui = loop_->message_loop_proxy();
  common::CommonThread::PostTask(2, FROM_HERE, [&, ui] {
    for (int i = 0; i < 100; ++i) {
      ui->PostTask(FROM_HERE, [&, i] {
        ++ran;
        if (i == 0) skin::PostMessage(other, skin::WM_USER + 7, 0, 0);
        if (i == 99) skin::PostQuitMessage(0);
      });
    }
    posted.Signal();
  });
  posted.Wait();

  MSG msg;
  std::vector<MSG> work;
  while (skin::PeekMessage(&msg, pump_->message_hwnd(), kMsgHaveWork, kMsgHaveWork, skin::PM_REMOVE))
    work.push_back(msg);
  ASSERT_EQ(work.size(), 1u);
  for (const MSG& m : work) skin::DispatchMessage(&m);
  RunMessageLoop();
  EXPECT_EQ(ran, 100);
  EXPECT_EQ(other_seen_after, 1);
  skin::DestroyWindow(other);
}

TEST_F(BridgeTest, AfterQuitAWorkMessageDoesNothingAndANewStartRunsThePostedTasks) {
  MessageLoopQuit();
  // The start's own work message goes first, so the one awaited below is the post's.
  DrainMessages();
  ASSERT_EQ(pump_->work_posted(), 0);
  bool ran = false;
  PostFromThread2([&] {
    ran = true;
    skin::PostQuitMessage(0);
  });
  // The work message arrives and is handled with no loop to run.
  MSG msg;
  while (!skin::PeekMessage(&msg, pump_->message_hwnd(), kMsgHaveWork, kMsgHaveWork, skin::PM_NOREMOVE)) {
    std::this_thread::yield();
  }
  DrainMessages();
  EXPECT_FALSE(ran);
  EXPECT_EQ(pump_->work_posted(), 0);

  MessageLoopStart();  // left started for the manager's shut-down
  RunMessageLoop();
  EXPECT_TRUE(ran);
}

// The window procedure of the bridge's window, wrapped to count what the flood brought.
skin::WNDPROC g_bridge_proc = nullptr;
std::atomic<int> g_flood_handled{0};
constexpr skin::UINT kFloodMsg = skin::WM_USER + 9;

skin::LRESULT CountingProc(HWND hwnd, skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam) {
  if (message == kFloodMsg) {
    // Slower than the poster, so the queue never runs dry.
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    ++g_flood_handled;
  }
  return g_bridge_proc(hwnd, message, wparam, lparam);
}

TEST_F(BridgeTest, ADelayedTaskRunsWhileAnotherThreadFloodsTheBridgesWindow) {
  const HWND hwnd = pump_->message_hwnd();
  g_bridge_proc = reinterpret_cast<skin::WNDPROC>(skin::GetWindowLongPtr(hwnd, skin::GWLP_WNDPROC));
  skin::SetWindowLongPtr(hwnd, skin::GWLP_WNDPROC, reinterpret_cast<skin::LONG_PTR>(&CountingProc));
  g_flood_handled = 0;

  // Keeps a thousand posts waiting until told to stop; gives up after twenty thousand (a
  // starved timer then shows as a task that ran only after the flood).
  std::atomic<bool> stop{false}, flood_over{false};
  std::thread flood([&] {
    for (int posted = 0; posted < 20000 && !stop;) {
      if (posted - g_flood_handled.load() >= 1000) {
        std::this_thread::yield();
        continue;
      }
      if (skin::PostMessage(hwnd, kFloodMsg, 0, 0)) ++posted;
    }
    flood_over = true;
  });
  MSG msg;
  while (g_flood_handled.load() == 0) {
    if (skin::PeekMessage(&msg, nullptr, 0, 0, skin::PM_REMOVE)) skin::DispatchMessage(&msg);
  }

  bool ran_during_flood = false;
  loop_->PostDelayedTask(
      FROM_HERE,
      [&] {
        ran_during_flood = !flood_over;
        stop = true;
        skin::PostQuitMessage(0);
      },
      base::TimeDelta::FromMilliseconds(15));
  RunMessageLoop();
  stop = true;
  flood.join();
  DrainMessages();
  skin::SetWindowLongPtr(hwnd, skin::GWLP_WNDPROC, reinterpret_cast<skin::LONG_PTR>(g_bridge_proc));
  EXPECT_TRUE(ran_during_flood);
}

// On the skin test driver's fake clock: the timer waits the delay rounded up to whole
// milliseconds, and never less than 10 ms.
TEST(BridgeClockTest, DelayedTasksWaitAtLeastTenMillisecondsAndTheirDelayRoundedUp) {
  InitOnce();
  skin::EndThreadMessageQueue();
  skin::TestDriver driver;
  TestProcess process;
  ASSERT_TRUE(process.Init(&driver.clock()));
  base::MessageLoop* loop = base::MessageLoop::current();
  const struct {
    int64_t delay_us;
    int64_t waited_ms;
  } cases[] = {{3000, 10}, {25200, 26}, {10000, 10}};
  for (const auto& c : cases) {
    const base::TimeTicks posted = driver.clock().NowTicks();
    base::TimeTicks ran_at;
    loop->PostDelayedTask(
        FROM_HERE, [&] { ran_at = driver.clock().NowTicks(); }, base::TimeDelta::FromMicroseconds(c.delay_us));
    driver.ThenWhen([&] { return !ran_at.is_null(); }, "the delayed task", [] {});
    ASSERT_TRUE(driver.Run());
    EXPECT_EQ((ran_at - posted).InMicroseconds(), c.waited_ms * 1000) << c.delay_us << " us";
  }
  process.ShutdownThreadsAndCleanUp();
}

// Without a manager: the marked thread's own user-interface loop.
TEST(BridgeStartTest, TasksPostedBeforeStartRunAfterItWithNoLaterPost) {
  InitOnce();
  base::MessageLoopForUI loop;
  MessagePumpMFC* pump = MessageLoopMFC::current()->pump_ui();
  bool ran = false, delayed_ran = false;
  loop.PostTask(FROM_HERE, [&] { ran = true; });
  loop.PostDelayedTask(
      FROM_HERE,
      [&] {
        delayed_ran = true;
        skin::PostQuitMessage(0);
      },
      base::TimeDelta::FromMilliseconds(1));
  // Before the start the work message and the timer come and go without running anything.
  DrainMessages();
  while (!skin::NextThreadTimerDue().is_null()) {
    skin::WaitMessage();
    DrainMessages();
  }
  EXPECT_FALSE(ran);
  EXPECT_FALSE(delayed_ran);
  EXPECT_EQ(pump->work_posted(), 0);

  MessageLoopStart();
  RunMessageLoop();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(delayed_ran);
  MessageLoopQuit();
}

TEST(BridgeStartTest, AFailedPostOrTimerIsCountedAndTheNextPostTriesAgain) {
  InitOnce();
  base::MessageLoopForUI loop;
  MessagePumpMFC* pump = MessageLoopMFC::current()->pump_ui();
  MessageLoopStart();
  DrainMessages();
  base::Histogram* problems = base::LinearHistogram::FactoryGet(kProblemHistogramName, 1, 3, 4, 1);
  EXPECT_EQ(problems->flags(), base::Histogram::kUmaTargetedHistogramFlag);
  const std::vector<int64_t> before = problems->SnapshotCounts();

  skin::DestroyWindow(pump->message_hwnd());  // posts and timers to it now fail
  loop.PostTask(FROM_HERE, [] {});
  EXPECT_EQ(pump->work_posted(), 0);
  loop.PostTask(FROM_HERE, [] {});  // tries again, fails again
  pump->ScheduleDelayedWork(base::TimeTicks::Now() + base::TimeDelta::FromMilliseconds(50));

  const std::vector<int64_t> after = problems->SnapshotCounts();
  // The same samples in a histogram of the same shape give the buckets they belong in.
  base::Histogram* expected = base::LinearHistogram::FactoryGet("BridgeTest.ExpectedProblems", 1, 3, 4, 1);
  const std::vector<int64_t> expected_before = expected->SnapshotCounts();
  expected->Add(kPostWorkFailed);
  expected->Add(kPostWorkFailed);
  expected->Add(kSetTimerFailed);
  const std::vector<int64_t> expected_after = expected->SnapshotCounts();
  ASSERT_EQ(after.size(), expected_after.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i] - before[i], expected_after[i] - expected_before[i]) << "bucket " << i;
  }
  MessageLoopQuit();
}

TEST(BridgeStartTest, AnUnmarkedThreadsLoopPumpsItselfAndStartThereOnlyLogs) {
  InitOnce();
  logging::SetCheckState(true);
  logging::ScopedLogCapture capture;
  bool ran = false;
  bool bridged = true;
  std::thread([&] {
    base::MessageLoopForUI loop;
    bridged = dynamic_cast<MessagePumpMFC*>(loop.pump()) != nullptr;
    MessageLoopStart();
    loop.PostTask(FROM_HERE, [&] { ran = true; });
    loop.RunUntilIdle();
  }).join();
  logging::SetCheckState(false);
  EXPECT_FALSE(bridged);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(capture.Contains("Check failed: IsMFCThread()")) << ::testing::PrintToString(capture.lines());
}

TEST(BridgeStartTest, MarkingTwiceWarns) {
  InitOnce();
  logging::ScopedLogCapture capture;
  MarkMFCThread();
  EXPECT_TRUE(IsMFCThread());
  EXPECT_TRUE(capture.Contains("Mark thread more than once, Check you code"));
}

TEST(BridgeDeathTest, ASecondFactoryASecondStartAndAQuitWithoutStartEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        InitMFCThread();
        InitMFCThread();
      },
      "Check failed: ret. Must be only one PumpFactory.");
  EXPECT_DEATH(
      {
        InitOnce();
        base::MessageLoopForUI loop;
        MessageLoopStart();
        MessageLoopStart();
      },
      "Call Start more then once.");
  EXPECT_DEATH(
      {
        InitOnce();
        base::MessageLoopForUI loop;
        MessageLoopQuit();
      },
      "Call Quit without call Start.");
}

}  // namespace
}  // namespace loopbridge
