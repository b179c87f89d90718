// Posting, sending and retrieving across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/skin/message_queue.h"
#include "platform/skin/test_driver.h"
#include "platform/skin/tests/test_window.h"
#include "platform/skin/user.h"

namespace skin {
namespace {

using testing::MakeWindow;
using testing::WindowLog;

// Private message numbers above WM_USER, so none of them collide with messages the windows get on
// their own.
constexpr UINT kFirst = WM_USER + 1;
constexpr UINT kSecond = WM_USER + 2;
constexpr UINT kSent = WM_USER + 3;
constexpr UINT kDone = WM_USER + 4;

// Spins until another thread's send waits in the calling thread's queue.
void AwaitSend() {
  while ((GetQueueStatus(QS_SENDMESSAGE) & QS_SENDMESSAGE) == 0) std::this_thread::yield();
}

// Answers kSent with twice its wParam.
std::optional<LRESULT> Doubler(HWND, UINT message, WPARAM wparam, LPARAM) {
  if (message == kSent) return static_cast<LRESULT>(wparam * 2);
  return std::nullopt;
}

// A message sent from another thread is handled before messages posted earlier, and SendMessage in
// the sender returns the window's answer only once the owner pumps.
TEST(MessageTest, SentFromAnotherThreadIsHandledBeforePostedAndItsSenderWaits) {
  TestDriver driver;
  WindowLog log;
  log.handler = Doubler;
  HWND window = MakeWindow(&log);
  ASSERT_TRUE(PostMessage(window, kFirst, 0, 0));
  ASSERT_TRUE(PostMessage(window, kSecond, 0, 0));
  LRESULT answer = -1;
  std::thread sender([&] { answer = SendMessage(window, kSent, 21, 0); });
  // Without this wait RunUntilIdle could return before the send arrives, leaving the sender
  // waiting with no loop to answer it.
  AwaitSend();
  driver.RunUntilIdle();
  sender.join();
  EXPECT_EQ(answer, 42);
  // kSent comes first although both posts were queued before it.
  EXPECT_EQ(log.Messages(), (std::vector<UINT>{kSent, kFirst, kSecond}));
  // On the window's own thread a send is a call.
  EXPECT_EQ(SendMessage(window, kSent, 4, 0), 8);
  DestroyWindow(window);
}

TEST(MessageTest, EightThreadsPostingEachMessageArrivesOnceInOrder) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 10000;
  // Published only after the window exists, so the posters spin until it is set.
  std::atomic<HWND> target{nullptr};
  // next[t] is the lparam expected next from poster t; each poster sends 0 to 9999 in order.
  std::vector<int> next(kThreads, 0);
  int out_of_order = 0;
  int received = 0;
  std::thread owner([&] {
    WindowLog log;
    log.handler = [&](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> std::optional<LRESULT> {
      if (message != kFirst) return std::nullopt;
      // Any skip or repeat within one poster's sequence counts as out of order; the posters may
      // interleave freely.
      if (static_cast<int>(lparam) != next[wparam]) ++out_of_order;
      next[wparam] = static_cast<int>(lparam) + 1;
      // The 80000th message (8 threads times 10000) destroys the window, which ends the owner's
      // loop through IsWindow.
      if (++received == kThreads * kPerThread) DestroyWindow(window);
      return 0;
    };
    HWND window = MakeWindow(&log, WS_POPUP);
    log.seen.reserve(kThreads * kPerThread + 16);
    target = window;
    MSG msg;
    while (IsWindow(window) && GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
    EndThreadMessageQueue();
  });
  while (target.load() == nullptr) std::this_thread::yield();
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) EXPECT_TRUE(PostMessage(target.load(), kFirst, t, i));
    });
  }
  for (auto& poster : posters) poster.join();
  owner.join();
  EXPECT_EQ(received, kThreads * kPerThread);
  EXPECT_EQ(out_of_order, 0);
  // next[t] equal to 10000 shows that poster t's last lparam, 9999, was the last one handled from
  // it.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPerThread) << "thread " << t;
}

TEST(MessageTest, SendIsAnsweredInsideTwoNestedModalLoops) {
  TestDriver driver;
  WindowLog log;
  log.handler = Doubler;
  HWND main = MakeWindow(&log);
  HWND first = MakeWindow(&log, WS_POPUP | WS_VISIBLE, {100, 100, 400, 300}, main);
  HWND second = MakeWindow(&log, WS_POPUP | WS_VISIBLE, {150, 150, 350, 250}, first);
  std::atomic<LRESULT> answer{-1};
  std::thread sender;
  // Each step runs from inside the loop that the step before opened, so the sender starts at modal
  // depth 2.
  driver.Then([&] { RunModalLoop(first); });
  driver.Then([&] { RunModalLoop(second); });
  driver.Then([&] {
    sender = std::thread([&] {
      answer = SendMessage(main, kSent, 21, 0);
      PostMessage(main, kDone, 0, 0);  // wakes the owner's loop to see the answer
    });
  });
  // Polls until the post the sender makes after its answer is logged, then destroys second to end
  // the inner loop.
  driver.ThenWhenOtherThread([&] { return log.Count(main, kDone) == 1; }, "the sender's post",
                             [&] { DestroyWindow(second); });
  driver.Then([&] { DestroyWindow(first); });
  EXPECT_TRUE(driver.Run());
  sender.join();
  EXPECT_EQ(answer.load(), 42);
  for (const auto& seen : log.seen) {
    if (seen.message == kSent) {
      // The send was served by the innermost loop, not left for the outer ones.
      EXPECT_EQ(seen.modal_depth, 2);
    }
  }
  DestroyWindow(main);
}

TEST(MessageTest, SendToAWindowDestroyedWhileTheSenderWaitsGetsZero) {
  TestDriver driver;
  WindowLog log;
  log.handler = Doubler;
  HWND window = MakeWindow(&log);
  LRESULT handled = -1;
  DWORD error = 0;
  std::thread sender([&] {
    DWORD_PTR result = 7;
    // With no time limit, only the window's destruction ends this wait.
    handled = SendMessageTimeout(window, kSent, 21, 0, os::SMTO_NORMAL, os::INFINITE, &result);
    error = os::GetLastError();
  });
  AwaitSend();
  // Destroyed after the send is queued, so the send is cut short while waiting rather than refused
  // on entry, and the handler never sees it.
  DestroyWindow(window);
  sender.join();
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(error, os::ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(log.Count(window, kSent), 0);
}

TEST(MessageTest, SendAfterTheOwnersLoopEndedGetsZeroUntilItAsksForMessagesAgain) {
  TestDriver driver;
  WindowLog log;
  log.handler = Doubler;
  HWND window = MakeWindow(&log);
  // The quit makes Run return false and leaves the driver marked as quit.
  PostQuitMessage(0);
  EXPECT_FALSE(driver.Run());
  EXPECT_TRUE(driver.quit());
  // The owner no longer runs a loop: a waiting sender would hang (this thread joins it).
  LRESULT answer = -1;
  std::thread([&] { answer = SendMessage(window, kSent, 21, 0); }).join();
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(log.Count(window, kSent), 0);

  // Pumping again makes the thread a loop once more, so the next send waits and is answered.
  driver.RunUntilIdle();  // a loop again
  std::thread sender([&] { answer = SendMessage(window, kSent, 21, 0); });
  AwaitSend();
  driver.RunUntilIdle();
  sender.join();
  EXPECT_EQ(answer, 42);
  DestroyWindow(window);
}

TEST(MessageTest, ASenderWithWindowsServesSendsToItWhileItWaits) {
  constexpr UINT kStop = WM_USER + 6;
  TestDriver driver;
  WindowLog log;
  log.handler = Doubler;
  HWND here = MakeWindow(&log);
  std::atomic<HWND> there{nullptr};
  std::thread other([&] {
    WindowLog other_log;
    // Answers kSent only after asking the sender's window something back.
    other_log.handler = [&](HWND, UINT message, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
      // Sends back to the main thread's window, which answers 21 times 2 = 42 while its own send
      // waits; adding 1 gives the 43 expected below.
      if (message == kSent) return SendMessage(here, kSent, wparam, 0) + 1;
      if (message == kStop) PostQuitMessage(0);
      return std::nullopt;
    };
    HWND window = MakeWindow(&other_log);
    there = window;
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
    DestroyWindow(window);
    EndThreadMessageQueue();
  });
  while (there.load() == nullptr) std::this_thread::yield();
  EXPECT_EQ(SendMessage(there, kSent, 21, 0), 43);
  EXPECT_EQ(log.Count(here, kSent), 1);
  PostMessage(there, kStop, 0, 0);
  other.join();
  DestroyWindow(here);
}

TEST(MessageTest, SendTimesOutOnTheOwnersClockAndIsHandledLater) {
  TestDriver driver;
  WindowLog log;
  log.handler = Doubler;
  HWND window = MakeWindow(&log);
  std::atomic<bool> done{false};
  LRESULT handled = -1;
  DWORD error = 0;
  std::thread sender([&] {
    DWORD_PTR result = 0;
    // The 500 ms limit is counted on the driver's clock, which this thread advances.
    handled = SendMessageTimeout(window, kSent, 21, 0, os::SMTO_ABORTIFHUNG, 500, &result);
    error = os::GetLastError();
    done = true;
  });
  AwaitSend();
  while (!done) {
    // Advances in steps of 100 ms until the sender gives up, which takes at least five steps to
    // pass 500 ms.
    driver.clock().Advance(base::TimeDelta::FromMilliseconds(100));
    std::this_thread::yield();
  }
  sender.join();
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(error, os::ERROR_TIMEOUT);
  driver.RunUntilIdle();
  // A timed-out send stays queued, and the owner still handles it once it pumps.
  EXPECT_EQ(log.Count(window, kSent), 1);
  DestroyWindow(window);
}

TEST(MessageTest, WindowsOfAThreadThatEndedTakeNoMessages) {
  std::atomic<HWND> window{nullptr};
  WindowLog log;
  std::thread([&] { window = MakeWindow(&log); }).join();  // the thread's end ends its queue
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(PostMessage(window, kFirst, 0, 0));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(SendMessage(window, kSent, 1, 0), 0);
}

TEST(MessageTest, MessagesForADestroyedWindowAreDropped) {
  TestDriver driver;
  WindowLog log;
  HWND gone = MakeWindow(&log);
  HWND kept = MakeWindow(&log);
  ASSERT_TRUE(PostMessage(gone, kFirst, 0, 0));
  // A post from another thread waits in the same queue and is dropped along with this thread's
  // post.
  std::thread([&] { EXPECT_TRUE(PostMessage(gone, kFirst, 1, 0)); }).join();
  ASSERT_TRUE(PostMessage(kept, kSecond, 0, 0));
  DestroyWindow(gone);
  EXPECT_FALSE(IsWindow(gone));
  EXPECT_FALSE(PostMessage(gone, kFirst, 2, 0));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_WINDOW_HANDLE);
  driver.RunUntilIdle();
  // Both posts to gone were dropped; only kept's message was dispatched.
  EXPECT_EQ(log.Messages(), (std::vector<UINT>{kSecond}));
  DestroyWindow(kept);
}

TEST(MessageTest, FiltersPickMatchingMessagesAndLeaveTheRest) {
  TestDriver driver;
  WindowLog log;
  HWND a = MakeWindow(&log, WS_POPUP);
  HWND b = MakeWindow(&log, WS_POPUP);
  PostMessage(a, kFirst, 0, 0);
  PostMessage(b, kSecond, 0, 0);
  PostMessage(a, kSent, 0, 0);
  MSG msg;
  // A window filter skips a's earlier kFirst and finds b's message; PM_NOREMOVE leaves it queued
  // for dispatch.
  ASSERT_TRUE(PeekMessage(&msg, b, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, kSecond);
  // A message range picks kSent out from behind kFirst and removes it.
  ASSERT_TRUE(PeekMessage(&msg, nullptr, kSent, kSent, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, a);
  // Nothing else in that range remains.
  EXPECT_FALSE(PeekMessage(&msg, nullptr, kSent, kSent, PM_REMOVE));
  driver.RunUntilIdle();
  // Only the two messages that no filter removed reach the windows, in posting order.
  EXPECT_EQ(log.Messages(), (std::vector<UINT>{kFirst, kSecond}));
  DestroyWindow(a);
  DestroyWindow(b);
}

}  // namespace
}  // namespace skin
