/*
 * Tests the window-message layer, in which a window is a handle registered against a queue that
 * runs its procedure on a task-runner thread. WindowThread starts such a thread and records every
 * message its procedure handles, under a mutex. It answers each message with wparam doubled, so a
 * send's result shows that the message was handled. Cases cover ordering of posts and sends,
 * invalid handles, drops on unregister, a stopped thread, send timeouts on a fake clock, sends
 * from the window's own thread, concurrent posters, and a bounded queue that coalesces.
 */
#include "platform/os/window_message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/thread.h"
#include "platform/base/waitable_event.h"

namespace os {
namespace {

struct Received {
  HWND window;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

// A window thread whose windows record what they handle.
class WindowThread {
 public:
  // The thread is started before the queue is built on its task runner. The handler runs on that
  // thread, and the clock, when one is given, drives send timeouts.
  explicit WindowThread(const base::TickClock* clock = nullptr) : thread_("window") {
    thread_.Start();
    queue_ = std::make_shared<TaskRunnerWindowQueue>(
        thread_.task_runner(),
        [this](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
          // Locked because received() copies the vector from other threads while the window thread
          // appends to it.
          std::lock_guard<std::mutex> lock(mu_);
          received_.push_back({window, message, wparam, lparam});
          return static_cast<LRESULT>(wparam * 2);
        },
        clock);
  }
  // Stopping in the destructor body joins the window thread before any member, including the mutex
  // and vector the handler uses, is destroyed.
  ~WindowThread() { thread_.Stop(); }

  HWND Register() { return RegisterWindow(queue_); }
  // Runs `task` on the window thread and waits for it.
  void RunOnThread(std::function<void()> task) {
    // The lambda captures task and done by reference; they stay valid because Wait returns only
    // after Signal.
    base::WaitableEvent done(true, false);
    thread_.task_runner()->PostTask(FROM_HERE, [&] {
      task();
      done.Signal();
    });
    done.Wait();
  }
  // Waits until every message posted so far has been handled.
  void Flush() {
    // Relies on the thread running posted tasks in order, so this empty task finishes after every
    // message task queued before it.
    RunOnThread([] {});
  }
  std::vector<Received> received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }
  base::Thread& thread() { return thread_; }

 private:
  base::Thread thread_;
  std::shared_ptr<TaskRunnerWindowQueue> queue_;
  std::mutex mu_;
  std::vector<Received> received_;
};

// The post is queued, and the send waits for its answer, 21 doubled to 42. The send is handled
// after the earlier post, so the record holds both in that order.
TEST(WindowMessageTest, PostAndSendReachTheWindowInOrder) {
  WindowThread windows;
  HWND window = windows.Register();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_TRUE(PostMessage(window, WM_USER + 1, 7, -1));
  DWORD_PTR result = 0;
  EXPECT_TRUE(SendMessageTimeout(window, WM_USER + 2, 21, 0, SMTO_NORMAL, INFINITE, &result));
  EXPECT_EQ(result, 42u);
  auto got = windows.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, WM_USER + 1);
  EXPECT_EQ(got[0].wparam, 7u);
  EXPECT_EQ(got[0].lparam, -1);
  EXPECT_EQ(got[1].message, WM_USER + 2);
  EXPECT_TRUE(UnregisterWindow(window));
}

// Null, an unregistered handle, an event handle and an arbitrary value all fail post, send and
// unregister with ERROR_INVALID_WINDOW_HANDLE. SetLastError(0) before each call proves the error
// comes from that call. The send also zeroes the result, which started at 5.
TEST(WindowMessageTest, HandlesThatAreNoWindowAnswerZeroAndDeliverNothing) {
  WindowThread windows;
  HWND gone = windows.Register();
  ASSERT_TRUE(UnregisterWindow(gone));
  HANDLE event = CreateEvent(1, 0);
  const HWND not_windows[] = {nullptr, gone, reinterpret_cast<HWND>(event), reinterpret_cast<HWND>(uintptr_t{0x7fff0})};
  for (HWND window : not_windows) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(window));
    EXPECT_FALSE(IsWindow(window));
    SetLastError(0);
    EXPECT_EQ(PostMessage(window, WM_USER, 1, 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    SetLastError(0);
    DWORD_PTR result = 5;
    EXPECT_EQ(SendMessageTimeout(window, WM_USER, 1, 1, SMTO_NORMAL, 100, &result), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(result, 0u);
    SetLastError(0);
    EXPECT_EQ(UnregisterWindow(window), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  }
  EXPECT_TRUE(CloseHandle(event));  // the event was not touched as a window
  // Registering with no queue yields no window.
  EXPECT_EQ(RegisterWindow(nullptr), nullptr);
  windows.Flush();
  EXPECT_TRUE(windows.received().empty());
}

// The blocking task keeps both posts queued. Unregistering the first window then drops its
// message, while the other window's message is still delivered.
TEST(WindowMessageTest, MessageQueuedWhenItsWindowIsUnregisteredIsDropped) {
  WindowThread windows;
  HWND window = windows.Register();
  HWND other = windows.Register();
  EXPECT_NE(window, other);
  // Hold the window thread so both posts are still queued when the window goes.
  base::WaitableEvent release(true, false);
  windows.thread().task_runner()->PostTask(FROM_HERE, [&] { release.Wait(); });
  EXPECT_TRUE(PostMessage(window, WM_USER, 1, 0));
  EXPECT_TRUE(PostMessage(other, WM_USER, 2, 0));
  EXPECT_TRUE(UnregisterWindow(window));
  release.Signal();
  windows.Flush();
  auto got = windows.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].window, other);
}

// After the thread stops, a post fails as an invalid window, yet the registration itself remains
// and unregisters successfully.
TEST(WindowMessageTest, PostToAWindowWhoseThreadHasEndedFails) {
  WindowThread windows;
  HWND window = windows.Register();
  windows.thread().Stop();
  SetLastError(0);
  EXPECT_EQ(PostMessage(window, WM_USER, 1, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_TRUE(UnregisterWindow(window));
}

// The window thread is held, so the send cannot be handled. The advancer moves the fake clock 50
// ms per real millisecond until the send returns, so the 1000 ms timeout passes after about 20
// steps. The send then returns 0 with ERROR_TIMEOUT, zeroes the result, and nothing has been
// recorded.
TEST(WindowMessageTest, SendToABusyWindowTimesOutOnTheFakeClock) {
  base::SimpleTestTickClock clock;
  WindowThread windows(&clock);
  HWND window = windows.Register();
  base::WaitableEvent release(true, false);
  windows.thread().task_runner()->PostTask(FROM_HERE, [&] { release.Wait(); });

  std::atomic<bool> returned{false};
  std::thread advancer([&] {
    while (!returned.load()) {
      clock.Advance(base::TimeDelta::FromMilliseconds(50));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  base::TimeTicks start = clock.NowTicks();
  DWORD_PTR result = 9;
  SetLastError(0);
  LRESULT sent = SendMessageTimeout(window, WM_USER, 3, 0, SMTO_NORMAL, 1000, &result);
  // Read at once, before any other call can change the last error.
  DWORD error = GetLastError();
  returned = true;
  advancer.join();
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(error, ERROR_TIMEOUT);
  EXPECT_EQ(result, 0u);
  EXPECT_GE(clock.NowTicks() - start, base::TimeDelta::FromMilliseconds(1000));
  EXPECT_TRUE(windows.received().empty());
  release.Signal();
  EXPECT_TRUE(UnregisterWindow(window));
}

// Inside the task the window thread is busy, so the post waits in the queue. The send with timeout
// 0 runs the procedure directly and returns 5 doubled. The post is handled once the task ends,
// giving two records.
TEST(WindowMessageTest, SendOnTheWindowsOwnThreadIsHandledAtOnce) {
  WindowThread windows;
  HWND window = windows.Register();
  // A message posted before stays behind: the sent one does not wait for the queue.
  windows.RunOnThread([&] {
    EXPECT_TRUE(PostMessage(window, WM_USER + 1, 1, 0));
    DWORD_PTR result = 0;
    EXPECT_TRUE(SendMessageTimeout(window, WM_USER + 2, 5, 0, SMTO_NORMAL, 0, &result));
    EXPECT_EQ(result, 10u);
    auto got = windows.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, WM_USER + 2);
  });
  windows.Flush();
  EXPECT_EQ(windows.received().size(), 2u);
  EXPECT_TRUE(UnregisterWindow(window));
}

// Four threads post numbered messages to three windows that stay and to windows that come
// and go meanwhile; each window sees each poster's messages in posting order, and the windows
// that stay see all of them.
TEST(WindowMessageTest, PostsFromManyThreadsKeepEachWindowsOrder) {
  // Posts to the stable windows must all succeed. Posts to the churning window may fail whenever
  // it has just been unregistered.
  constexpr int kPosters = 4;
  constexpr int kPerPoster = 300;
  WindowThread windows;
  std::vector<HWND> stable = {windows.Register(), windows.Register(), windows.Register()};
  std::atomic<HWND> churning{windows.Register()};
  std::atomic<bool> posting{true};

  std::thread churner([&] {
    while (posting.load()) {
      HWND next = windows.Register();
      // exchange publishes the new window before the old one is unregistered.
      HWND old = churning.exchange(next);
      UnregisterWindow(old);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kPerPoster; ++i) {
        for (HWND window : stable) EXPECT_TRUE(PostMessage(window, WM_USER, p, i));
        PostMessage(churning.load(), WM_USER, p, i);  // may find the window gone
      }
    });
  }
  for (auto& t : posters) t.join();
  posting = false;
  churner.join();
  windows.Flush();

  // Groups the records by window and poster. Each group's numbers must rise strictly, and each
  // stable window must hold all 300 numbers from each of the 4 posters.
  std::map<HWND, std::map<WPARAM, std::vector<LPARAM>>> seen;
  for (const Received& r : windows.received()) seen[r.window][r.wparam].push_back(r.lparam);
  for (auto& [window, by_poster] : seen) {
    for (auto& [poster, numbers] : by_poster) {
      for (size_t i = 1; i < numbers.size(); ++i) ASSERT_LT(numbers[i - 1], numbers[i]) << "poster " << poster;
    }
  }
  for (HWND window : stable) {
    ASSERT_EQ(seen[window].size(), static_cast<size_t>(kPosters));
    for (auto& [poster, numbers] : seen[window]) EXPECT_EQ(numbers.size(), static_cast<size_t>(kPerPoster));
    EXPECT_TRUE(UnregisterWindow(window));
  }
  // The last churning window is still registered and is removed here.
  UnregisterWindow(churning.load());
}

// With the thread held, the queue fills up. The coalesced post with wparam 4 replaces the queued
// even one (2) in its place at the front, ahead of WM_USER + 1. Once the count reaches
// kMaxPostedMessages, a plain post fails with ERROR_NOT_ENOUGH_QUOTA, but a coalesced post still
// succeeds by replacing. So after release the first record carries 6 and 60, and the total is
// exactly kMaxPostedMessages.
TEST(WindowMessageTest, ABusyWindowsQueueIsBoundedAndCoalescesNoticesOfOneKind) {
  WindowThread windows;
  HWND window = windows.Register();
  base::WaitableEvent release(true, false);
  windows.thread().task_runner()->PostTask(FROM_HERE, [&] { release.Wait(); });
  // SameKind receives the queued message's wparam; here any even value counts as the same kind.
  const SameKind same_parity = [](WPARAM queued) { return queued % 2 == 0; };
  EXPECT_TRUE(PostMessageCoalesced(window, WM_USER, 2, 20, same_parity));
  EXPECT_TRUE(PostMessage(window, WM_USER + 1, 0, 0));
  EXPECT_TRUE(PostMessageCoalesced(window, WM_USER, 4, 40, same_parity)) << "takes the queued one's place";
  // Starts at 2 because two slots already hold the coalesced notice and WM_USER + 1, so this loop
  // fills the queue to exactly kMaxPostedMessages.
  for (size_t i = 2; i < kMaxPostedMessages; ++i) ASSERT_TRUE(PostMessage(window, WM_USER + 2, i, 0));
  EXPECT_FALSE(PostMessage(window, WM_USER + 2, 0, 0));
  EXPECT_EQ(ERROR_NOT_ENOUGH_QUOTA, GetLastError());
  EXPECT_TRUE(PostMessageCoalesced(window, WM_USER, 6, 60, same_parity)) << "a full queue still coalesces";
  release.Signal();
  windows.Flush();
  const std::vector<Received> received = windows.received();
  ASSERT_EQ(kMaxPostedMessages, received.size());
  EXPECT_EQ(WM_USER, received[0].message);
  EXPECT_EQ(6u, received[0].wparam);
  EXPECT_EQ(60, received[0].lparam);
  EXPECT_EQ(WM_USER + 1, received[1].message);
  EXPECT_TRUE(PostMessage(window, WM_USER, 0, 0)) << "room again once handled";
  EXPECT_TRUE(UnregisterWindow(window));
}

}  // namespace
}  // namespace os
