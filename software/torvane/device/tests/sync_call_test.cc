/*
 * Tests SyncCall, which runs a closure on a target task runner and makes the caller wait until it
 * has run. The tests cover four cases: a call made on the target thread runs the closure inline, a
 * call from another thread runs it on the target, a refused post returns false, and a queued task
 * that is dropped without running returns false.
 */
#include "torvane/device/sync_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/base/logging.h"
#include "platform/base/manual_task_runner.h"
#include "platform/base/platform_thread.h"
#include "platform/base/thread.h"

namespace torvane {
namespace {

TEST(SyncCallTest, OnTheTargetThreadRunsInlineAndPostsNothing) {
  scoped_refptr<base::ManualTaskRunner> runner(new base::ManualTaskRunner());
  SyncCall call(runner);
  int ran = 0;
  EXPECT_TRUE(call.Call([&] { ++ran; }));
  EXPECT_EQ(1, ran);
  // Nothing was queued, so the closure ran inline and not through the runner.
  EXPECT_FALSE(runner->HasPendingTask());
  EXPECT_TRUE(call.Call(base::Closure()));
}

TEST(SyncCallTest, CrossThreadCallsRunOnTheTargetAndReturnAfterwards) {
  base::Thread target("sync call target");
  ASSERT_TRUE(target.Start());
  SyncCall call(target.task_runner());
  const base::PlatformThreadId target_id = target.thread_id();
  int counter = 0;  // caller's data, used by reference on the target
  for (int i = 0; i < 200; ++i) {
    base::PlatformThreadId ran_on = 0;
    ASSERT_TRUE(call.Call([&] {
      ran_on = base::PlatformThread::CurrentId();
      ++counter;
    }));
    EXPECT_EQ(target_id, ran_on);
    // Each round the counter reads i + 1, so Call returns only after the target has run the
    // closure.
    EXPECT_EQ(i + 1, counter);
  }
  EXPECT_TRUE(call.Call(base::Closure()));  // an empty closure posts, signals and returns
  target.Stop();
}

TEST(SyncCallTest, RefusedPostReturnsFalseWithoutRunning) {
  base::Thread target("sync call ended");
  ASSERT_TRUE(target.Start());
  SyncCall call(target.task_runner());
  // The stopped thread's runner now refuses posts, while the SyncCall still holds that runner.
  target.Stop();
  logging::ScopedLogCapture capture;
  bool ran = false;
  EXPECT_FALSE(call.Call([&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(capture.Contains("SyncCall::Call"));
  // Still usable, and still refusing, on the next call.
  EXPECT_FALSE(call.Call([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(SyncCallTest, TaskDroppedUnrunReturnsFalse) {
  scoped_refptr<base::ManualTaskRunner> runner(new base::ManualTaskRunner());
  std::atomic<int> result{-1};
  bool ran = false;
  std::thread caller([&] {
    SyncCall call(runner);
    result = call.Call([&] { ran = true; }) ? 1 : 0;
  });
  while (!runner->HasPendingTask()) std::this_thread::yield();
  EXPECT_EQ("SyncCall::Call", std::string(runner->PendingTaskLocations()[0].function_name()));
  // Dropping the task must wake the blocked caller with false, or join would hang.
  runner->ClearPendingTasks();  // as a loop destroyed with the task queued
  caller.join();
  EXPECT_EQ(0, result.load());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace torvane
