/*
 * Tests how AsyncTask hands start, progress and finish reports to its observers. A report made on
 * any thread is posted to the creating thread's task runner and delivered only when that runner
 * runs, in the order the reports were made. Status and progress change only at delivery. The
 * fixture installs a ManualTaskRunner as the current runner, so RunUntilIdle is the only point
 * where deliveries happen. Cancel, errors, task lifetime while reports are pending, and the checks
 * that stop on misuse are covered too.
 */
#include "torvane/device/async_task.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/base/logging.h"
#include "platform/base/manual_task_runner.h"
#include "platform/base/platform_thread.h"
#include "platform/base/values.h"

namespace {

// Records every delivery as text, with the thread it came on.
class RecordingObserver : public AsyncTaskObserver {
 public:
  void OnTaskStart(AsyncTask*, const base::Value* details) override { Add("start", details); }
  // The status is logged as its number: these tests expect 4 for finish, 3 for cancel and 2 for
  // error.
  void OnTaskFinish(AsyncTask*, AsyncTaskStatus status, const base::Value* details) override {
    Add("finish " + std::to_string(status), details);
  }
  void OnTaskProgress(AsyncTask*, int percent, const base::Value* details) override {
    Add("progress " + std::to_string(percent), details);
  }

  std::vector<std::string> events;
  std::vector<base::PlatformThreadId> threads;

 private:
  // Integer details are appended as " #n", while null or non-integer details add nothing. The
  // delivering thread is recorded so tests can check where each report arrived.
  void Add(std::string text, const base::Value* details) {
    int v = 0;
    if (details && details->GetAsInteger(&v)) text += " #" + std::to_string(v);
    events.push_back(text);
    threads.push_back(base::PlatformThread::CurrentId());
  }
};

class AsyncTaskTest : public ::testing::Test {
 protected:
  // Members initialize in declaration order, so the manual runner is installed as the current
  // thread's runner before the task is made.
  AsyncTaskTest() : runner_(new base::ManualTaskRunner()), handle_(runner_), task_(new AsyncTask()) {
    task_->AddObserver(&observer_);
  }
  ~AsyncTaskTest() override {
    // A test may null `task_` itself, hence the check.
    if (task_) task_->RemoveObserver(&observer_);
  }

  scoped_refptr<base::ManualTaskRunner> runner_;
  base::ThreadTaskRunnerHandle handle_;
  scoped_refptr<AsyncTask> task_;
  RecordingObserver observer_;
};

TEST_F(AsyncTaskTest, WorkerReportsArriveLaterOnTheCreatingThreadInOrder) {
  // The lambda captures its own reference, so the worker holds the task while it reports.
  std::thread worker([task = task_] {
    task->NotifyStart(base::Value::CreateIntegerValue(7));
    task->NotifyProgress(false, 50, nullptr);
    task->NotifyFinish(base::Value::CreateIntegerValue(8));
  });
  worker.join();
  EXPECT_TRUE(observer_.events.empty());
  EXPECT_TRUE(task_->IsReady());  // nothing delivered yet

  runner_->RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"start #7", "progress 50", "finish 4 #8"}), observer_.events);
  for (base::PlatformThreadId id : observer_.threads) EXPECT_EQ(base::PlatformThread::CurrentId(), id);
  EXPECT_TRUE(task_->IsFinish());
  EXPECT_EQ(50, task_->GetProgress());
}

TEST_F(AsyncTaskTest, SameThreadReportIsNeverDeliveredInsideTheCall) {
  task_->NotifyStart(nullptr);
  EXPECT_TRUE(observer_.events.empty());
  // The pending task's location shows the report was posted rather than run inside NotifyStart.
  EXPECT_EQ("AsyncTask::NotifyStart", std::string(runner_->PendingTaskLocations()[0].function_name()));
  runner_->RunUntilIdle();
  EXPECT_EQ(std::vector<std::string>{"start"}, observer_.events);
  EXPECT_TRUE(task_->IsRunning());
}

// An increase adds to the progress already delivered: 30, then 30 + 30 = 60.
TEST_F(AsyncTaskTest, IncreasesAddToTheDeliveredProgressOnly) {
  task_->NotifyStart(nullptr);
  task_->NotifyProgress(true, 30, nullptr);
  runner_->RunUntilIdle();
  task_->NotifyProgress(true, 30, nullptr);
  runner_->RunUntilIdle();
  EXPECT_EQ(60, task_->GetProgress());

  // Two increases made before either is delivered both count from 60.
  task_->NotifyProgress(true, 20, nullptr);
  task_->NotifyProgress(true, 20, nullptr);
  runner_->RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"start", "progress 30", "progress 60", "progress 80", "progress 80"}),
            observer_.events);

  // A non-increase sets the value outright, and 99.9 is truncated to 99.
  task_->NotifyProgress(false, 99.9, nullptr);
  runner_->RunUntilIdle();
  EXPECT_EQ(99, task_->GetProgress());
  EXPECT_EQ("progress 99", observer_.events.back());
}

TEST_F(AsyncTaskTest, CancelIsSeenByTheWorkerWhichReportsIt) {
  task_->NotifyStart(nullptr);
  // Capture starts after the start report, so only the Cancel messages are looked for.
  logging::ScopedLogCapture capture;
  task_->Cancel();
  EXPECT_TRUE(task_->UserCancel());
  EXPECT_FALSE(capture.Contains("call cancel more than once"));
  task_->Cancel();
  EXPECT_TRUE(capture.Contains("call cancel more than once, may the work thread no response"));
  EXPECT_TRUE(task_->IsReady());  // Cancel itself changes no status

  std::thread worker([task = task_] {
    // Cancel only sets a flag. The worker must poll UserCancel and report NotifyCancel, which
    // arrives as "finish 3".
    if (task->UserCancel()) task->NotifyCancel(nullptr);
  });
  worker.join();
  runner_->RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"start", "finish 3"}), observer_.events);
  EXPECT_TRUE(task_->IsCancel());
}

TEST_F(AsyncTaskTest, ErrorEndsWithItsDetails) {
  task_->NotifyStart(nullptr);
  task_->NotifyError(base::Value::CreateIntegerValue(-20));
  runner_->RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"start", "finish 2 #-20"}), observer_.events);
  EXPECT_TRUE(task_->IsError());
}

TEST_F(AsyncTaskTest, PendingReportsKeepTheTaskAlive) {
  task_->NotifyStart(nullptr);
  task_->NotifyFinish(nullptr);
  task_->RemoveObserver(&observer_);
  RecordingObserver late;
  task_->AddObserver(&late);
  // The posted reports still hold the task, and `late` receives both. The observer list is
  // therefore read at delivery, not when a report is posted.
  task_ = nullptr;  // the requester lets go; the reports still hold it
  runner_->RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"start", "finish 4"}), late.events);
}

// With checks set to log instead of abort, a thread with no runner logs the failed check. Its
// reports are dropped and the status stays ready.
TEST(AsyncTaskNoLoopTest, WithoutALoopReportsAreDroppedSafely) {
  logging::ScopedLogCapture capture;
  logging::SetCheckState(true);
  std::thread([] {
    scoped_refptr<AsyncTask> task(new AsyncTask());
    task->NotifyStart(base::Value::CreateIntegerValue(1));
    task->NotifyFinish(nullptr);
    EXPECT_TRUE(task->IsReady());
  }).join();
  logging::SetCheckState(false);
  EXPECT_TRUE(capture.Contains("Check failed: message_loop_.get(). "));
}

using AsyncTaskDeathTest = AsyncTaskTest;

// The second finish is posted without complaint. The check fails when it is delivered, because the
// status is no longer running.
TEST_F(AsyncTaskDeathTest, SecondEndReportEndsTheProcessAtDelivery) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        task_->NotifyStart(nullptr);
        task_->NotifyFinish(nullptr);
        task_->NotifyFinish(nullptr);
        runner_->RunUntilIdle();
      },
      "Check failed: status_ == kRunning\\. ");
}

// A progress above 100 is checked when reported, not at delivery: 60 + 50 = 110 fails inside
// NotifyProgress itself.
TEST_F(AsyncTaskDeathTest, ProgressAboveHundredEndsTheProcessAtTheReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  task_->NotifyStart(nullptr);
  task_->NotifyProgress(true, 60, nullptr);
  runner_->RunUntilIdle();
  EXPECT_DEATH(task_->NotifyProgress(true, 50, nullptr), "Check failed: 0 <= percent && percent <= 100\\. ");
}

}  // namespace
