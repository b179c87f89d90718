// Drives the calling thread's windows in tests, on a fake clock and without waiting on the wall
// clock. Include only from GoogleTest tests.
//
// The driver sets up the thread's queue with its own `SimpleTestTickClock` and a null back end
// (or the one it is given).
// A test scripts steps; a step runs when the thread is idle, at whatever loop depth it is (so a
// step can act inside a modal loop that an earlier step opened). When a loop is idle and the
// next step is not ready, the clock moves to the next timer; after `kMaxIdleRounds` such rounds,
// or at once when no timer is left, the test fails and WM_QUIT (`kFailedExitCode`) unwinds every
// loop. One driver per thread; it lives on the stack of the test and ends the queue when it goes.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/base/time.h"
#include "platform/skin/backend.h"
#include "platform/skin/message_queue.h"
#include "platform/skin/user.h"

namespace skin {

class TestDriver {
 public:
  static constexpr int kMaxIdleRounds = 1000;
  static constexpr int kFailedExitCode = -77;

  explicit TestDriver(SIZE screen = NullBackend::kDefaultScreen) : TestDriver(std::make_shared<NullBackend>(screen)) {}
  // With another back end (the off-screen one, to look at what was drawn).
  explicit TestDriver(std::shared_ptr<Backend> backend) {
    EXPECT_TRUE(InitThreadMessageQueue(&clock_, std::move(backend))) << "the thread already had a message queue";
    SetThreadIdleHook([this] { return OnIdle(); });
  }
  ~TestDriver() {
    SetThreadIdleHook(nullptr);
    EndThreadMessageQueue();
  }
  TestDriver(const TestDriver&) = delete;
  TestDriver& operator=(const TestDriver&) = delete;

  base::SimpleTestTickClock& clock() { return clock_; }
  bool failed() const { return failed_; }

  // Runs `step` the next time the thread is idle.
  void Then(std::function<void()> step) { steps_.push_back({nullptr, "", false, std::move(step)}); }
  // Runs `step` once `ready` holds when the thread is idle; meanwhile the clock moves from timer
  // to timer. `what` names the awaited event in the failure.
  void ThenWhen(std::function<bool()> ready, std::string what, std::function<void()> step) {
    steps_.push_back({std::move(ready), std::move(what), false, std::move(step)});
  }
  // Runs `step` with the first window of the class once one exists on this thread.
  void ThenWhenWindow(std::string class_name, std::function<void(HWND)> step) {
    auto found = std::make_shared<HWND>(nullptr);
    ThenWhen([found, class_name] { return (*found = FindWindow(class_name.c_str(), nullptr)) != nullptr; },
             "a window of class " + class_name, [found, step = std::move(step)] { step(*found); });
  }
  // As ThenWhen, for an event another thread brings: the idle loop waits for messages instead of
  // moving the clock (a test that uses this must make sure the other thread acts).
  void ThenWhenOtherThread(std::function<bool()> ready, std::string what, std::function<void()> step) {
    steps_.push_back({std::move(ready), std::move(what), true, std::move(step)});
  }

  // Dispatches until nothing is ready at this level; nested loops run the steps when idle.
  void RunUntilIdle() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit_code_ = static_cast<int>(msg.wParam);
        quit_ = true;
        return;
      }
      DispatchMessage(&msg);
    }
  }

  // Runs the thread's loop until every step has run and nothing is ready. False when the run
  // failed or WM_QUIT ended it (its code in quit_code()).
  bool Run() {
    quit_ = false;
    for (;;) {
      RunUntilIdle();
      if (quit_) return false;
      if (steps_.empty()) return !failed_;
      if (!OnIdle()) WaitMessage();
    }
  }

  // Moves the clock to the next timer of the thread; false when it has none.
  bool AdvanceToNextTimer() {
    base::TimeTicks next = NextThreadTimerDue();
    if (next.is_null()) return false;
    if (next > clock_.NowTicks()) clock_.SetNowTicks(next);
    return true;
  }

  bool quit() const { return quit_; }
  int quit_code() const { return quit_code_; }

 private:
  struct Step {
    std::function<bool()> ready;
    std::string what;
    bool other_thread;
    std::function<void()> action;
  };

  bool OnIdle() {
    if (failed_) {
      PostQuitMessage(kFailedExitCode);
      return true;
    }
    if (!steps_.empty()) {
      Step& next = steps_.front();
      if (!next.ready || next.ready()) {
        auto action = std::move(next.action);
        steps_.pop_front();
        idle_rounds_ = 0;
        action();
        return true;
      }
      if (next.other_thread) return false;
    }
    if (++idle_rounds_ <= kMaxIdleRounds && AdvanceToNextTimer()) return true;
    failed_ = true;
    ADD_FAILURE() << (steps_.empty() ? std::string("a loop is idle with no step left")
                                     : "never happened: " + steps_.front().what);
    steps_.clear();
    PostQuitMessage(kFailedExitCode);
    return true;
  }

  base::SimpleTestTickClock clock_;
  std::deque<Step> steps_;
  int idle_rounds_ = 0;
  bool failed_ = false;
  bool quit_ = false;
  int quit_code_ = 0;
};

}  // namespace skin
