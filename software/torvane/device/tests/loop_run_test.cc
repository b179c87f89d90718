#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "platform/base/logging.h"
#include "platform/base/manual_task_runner.h"
#include "platform/base/message_loop.h"
#include "platform/base/platform_thread.h"
#include "platform/base/run_loop.h"
#include "platform/base/thread.h"
#include "platform/base/waitable_event.h"
#include "torvane/device/data_collecter.h"
#include "torvane/device/read_statistics.h"
#include "torvane/device/threaded_io_loop_run.h"

namespace {

// Runs a script of loop states (WAIT once it is used up) and logs every call.
class ScriptedCollecter : public DataCollecter {
 public:
  std::deque<LoopState> script;
  std::vector<std::string> log;
  bool started_at_stop = false;  // IsStartOrStarting in the last OnStop

  std::string Log() const {
    std::string s;
    for (const auto& e : log) s += (s.empty() ? "" : " ") + e;
    return s;
  }

 protected:
  ~ScriptedCollecter() override = default;
  LoopState Run() override {
    log.push_back("run");
    if (script.empty()) return WAIT;
    LoopState s = script.front();
    script.pop_front();
    return s;
  }
  void OnStateChanged() override {
    log.push_back("state");
    DataCollecter::OnStateChanged();
  }
  void OnStop() override {
    log.push_back("stop");
    started_at_stop = IsStartOrStarting();
  }
};

class LoopRunTest : public ::testing::Test {
 protected:
  LoopRunTest() : runner_(new base::ManualTaskRunner()), loop_(new ScriptedCollecter()) {
    loop_->set_run_thread(runner_);
  }
  // Queued steps hold the loop, which holds the runner.
  ~LoopRunTest() override { runner_->ClearPendingTasks(); }

  std::string NextLocation() { return runner_->PendingTaskLocations().at(0).function_name(); }

  scoped_refptr<base::ManualTaskRunner> runner_;
  scoped_refptr<ScriptedCollecter> loop_;
};

TEST_F(LoopRunTest, StartTwicePostsOneStepAndStopWhileIdleDoesNothing) {
  loop_->Stop();
  EXPECT_FALSE(loop_->IsStartOrStarting());
  EXPECT_FALSE(runner_->HasPendingTask());

  loop_->Start();
  loop_->Start();
  EXPECT_EQ(1u, runner_->GetPendingTaskCount());
  EXPECT_EQ("ThreadedLoopRun::Start", NextLocation());
  EXPECT_TRUE(loop_->IsStartOrStarting());
  EXPECT_FALSE(loop_->IsRunning());
}

TEST_F(LoopRunTest, StopBeforeTheFirstStepEndsWithoutRunning) {
  loop_->Start();
  loop_->Stop();
  runner_->RunUntilIdle();
  EXPECT_EQ("state stop", loop_->Log());
  EXPECT_FALSE(loop_->IsStartOrStarting());
  EXPECT_FALSE(runner_->HasPendingTask());
}

TEST_F(LoopRunTest, AgainRunsWithinTheStepAndWaitRepostsAfterThePeriod) {
  loop_->SetFrequency(10);  // 100 ms
  loop_->script = {DataCollecter::AGAIN, DataCollecter::AGAIN, DataCollecter::AGAIN, DataCollecter::WAIT};
  loop_->Start();
  runner_->RunPendingTasks();
  EXPECT_EQ("state run run run run", loop_->Log());
  EXPECT_TRUE(loop_->IsRunning());
  ASSERT_EQ(1u, runner_->GetPendingTaskCount());
  EXPECT_EQ("ThreadedLoopRun::LoopRun", NextLocation());
  EXPECT_EQ(base::TimeDelta::FromMilliseconds(100), runner_->NextPendingTaskDelay());

  runner_->FastForwardBy(base::TimeDelta::FromMilliseconds(99));
  EXPECT_EQ("state run run run run", loop_->Log());
  runner_->FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  EXPECT_EQ("state run run run run run", loop_->Log());
}

TEST_F(LoopRunTest, StopResultEndsTheLoopAndAStartRunsItAgain) {
  loop_->script = {DataCollecter::AGAIN, DataCollecter::STOP};
  loop_->Start();
  runner_->RunUntilIdle();
  EXPECT_EQ("state run run state stop", loop_->Log());
  EXPECT_FALSE(loop_->IsStartOrStarting());
  EXPECT_FALSE(runner_->HasPendingTask());

  loop_->log.clear();
  loop_->Start();
  runner_->RunPendingTasks();
  EXPECT_EQ("state run", loop_->Log());
  EXPECT_TRUE(loop_->IsRunning());
}

TEST_F(LoopRunTest, AStartDuringAPendingStopRunsTheLoopAgainAfterIt) {
  loop_->SetFrequency(1);  // the idle period of the frame collector
  loop_->Start();
  runner_->RunPendingTasks();
  loop_->Stop();
  loop_->Start();  // the stop is still pending: it ends the run first
  EXPECT_EQ(1u, runner_->GetPendingTaskCount());
  EXPECT_TRUE(loop_->IsRunning());
  runner_->FastForwardBy(base::TimeDelta::FromSeconds(1));
  EXPECT_EQ("state run state stop state run", loop_->Log());
  EXPECT_TRUE(loop_->IsRunning());
  EXPECT_TRUE(loop_->started_at_stop);  // no idle moment between the two runs

  // A stop after such a start cancels it: the loop ends and stays idle.
  loop_->log.clear();
  loop_->Stop();
  loop_->Start();
  loop_->Stop();
  runner_->FastForwardUntilNoTasksRemain();
  EXPECT_EQ("state stop", loop_->Log());
  EXPECT_FALSE(loop_->IsStartOrStarting());
  EXPECT_FALSE(loop_->started_at_stop);
}

TEST_F(LoopRunTest, SetFrequencyGivesTruncatedMilliseconds) {
  struct Case {
    double hertz;
    int64_t period_ms;
  };
  const Case cases[] = {{1000.0, 1}, {3.0, 333}, {2000.0, 0}, {1.0, 1000}, {0.5, 2000}};
  for (const Case& c : cases) {
    loop_->SetFrequency(c.hertz);
    EXPECT_EQ(base::TimeDelta::FromMilliseconds(c.period_ms), loop_->period()) << c.hertz;
  }
  logging::ScopedLogCapture capture;
  logging::SetCheckState(true);
  loop_->SetFrequency(0);
  logging::SetCheckState(false);
  EXPECT_TRUE(capture.Contains("Check failed: hertz > 0. "));
  EXPECT_EQ(base::TimeDelta::FromMilliseconds(2000), loop_->period());
}

TEST_F(LoopRunTest, RefusedPostsLeaveTheLoopIdle) {
  loop_->Start();
  runner_->RunPendingTasks();
  runner_->StopAcceptingTasks();
  runner_->FastForwardUntilNoTasksRemain();  // the repost is refused: the loop ends as on a stop
  EXPECT_EQ("state run run state stop", loop_->Log());
  EXPECT_FALSE(loop_->IsStartOrStarting());

  loop_->Start();
  EXPECT_FALSE(loop_->IsStartOrStarting());
}

TEST_F(LoopRunTest, ObserversAreToldOnTheirOwnThread) {
  base::ThreadTaskRunnerHandle handle(runner_);
  struct Observer : ThreadedLoopRun::Observer {
    void OnStateChanged() override { ++calls; }
    int calls = 0;
  } observer;
  loop_->AddObserver(&observer);
  loop_->Start();
  runner_->RunPendingTasks();
  EXPECT_EQ(0, observer.calls);  // posted, not called inside the step
  runner_->RunPendingTasks();
  EXPECT_EQ(1, observer.calls);
  loop_->RemoveObserver(&observer);
}

TEST(ReadStatisticsTest, CountsAndCopiesOut) {
  ReadStatistics stats;
  stats.Update(100);
  stats.Update(100);
  int64_t total = -1, count = -1;
  stats.Get(&total, &count);
  EXPECT_EQ(200, total);
  EXPECT_EQ(2, count);

  stats.Update(50, 5);
  count = -1;
  stats.Get(nullptr, &count);
  EXPECT_EQ(7, count);

  stats.Set(1, 2);
  stats.Get(&total, &count);
  EXPECT_EQ(1, total);
  EXPECT_EQ(2, count);
  stats.Reset();
  stats.Get(&total, nullptr);
  EXPECT_EQ(0, total);
}

// An IO-loop run that records its calls and the thread they came on, and can be told to
// finish its run from the run thread.
class RecordingIORun : public ThreadedIOLoopRun {
 public:
  std::atomic<int> inits{0};
  std::atomic<int> ends{0};
  std::atomic<int> stops{0};
  std::atomic<base::PlatformThreadId> init_thread{0};
  // What EndRunImpl does: drain and end the run.
  std::atomic<bool> end_on_stop{true};
  std::atomic<int> update_result{-1};

  void UpdateStateOnRunThread(bool finish) { update_result = UpdateState(finish) ? 1 : 0; }
  bool NeedStopForTest() { return NeedStop(); }

 protected:
  ~RecordingIORun() override = default;
  void InitRunImpl() override {
    init_thread = base::PlatformThread::CurrentId();
    ++inits;
  }
  void EndRunImpl() override {
    ++ends;
    if (end_on_stop) update_result = UpdateState(false) ? 1 : 0;
  }
  void OnStop() override { ++stops; }
};

class IOLoopRunTest : public ::testing::Test {
 protected:
  IOLoopRunTest() : io_("io loop run") {
    base::Thread::Options options;
    options.message_loop_type = base::MessageLoop::TYPE_IO;
    EXPECT_TRUE(io_.StartWithOptions(options));
    run_ = new RecordingIORun();
    run_->set_run_thread(static_cast<base::MessageLoopForIO*>(io_.message_loop()));
  }
  ~IOLoopRunTest() override { io_.Stop(); }

  // Waits until everything posted to the IO thread so far has run.
  void Drain() {
    RunOnIO([] {});
  }
  void RunOnIO(base::Closure closure) {
    base::WaitableEvent done(true, false);
    io_.message_loop_proxy()->PostTask(FROM_HERE, [&] {
      closure();
      done.Signal();
    });
    done.Wait();
  }
  // Holds the IO thread until the returned event is signalled.
  void Block(base::WaitableEvent* release) {
    io_.message_loop_proxy()->PostTask(FROM_HERE, [release] { release->Wait(); });
  }

  base::Thread io_;
  scoped_refptr<RecordingIORun> run_;
};

TEST_F(IOLoopRunTest, StartRunsOnTheIOThreadAndObserversOnTheirOwn) {
  base::MessageLoop loop;  // the observer's thread
  base::RunLoop run_loop;
  struct Observer : ThreadedIOLoopRun::Observer {
    void OnStateChanged() override {
      thread = base::PlatformThread::CurrentId();
      quit();
    }
    base::PlatformThreadId thread = 0;
    base::Closure quit;
  } observer;
  observer.quit = run_loop.QuitClosure();
  run_->AddObserver(&observer);

  run_->Start();
  run_loop.Run();
  EXPECT_EQ(base::PlatformThread::CurrentId(), observer.thread);
  Drain();
  EXPECT_EQ(1, run_->inits.load());
  EXPECT_EQ(io_.thread_id(), run_->init_thread.load());
  EXPECT_TRUE(run_->IsRunning());
  EXPECT_EQ(static_cast<base::MessageLoopForIO*>(io_.message_loop()), run_->run_thread());

  run_->Stop();
  Drain();
  EXPECT_EQ(1, run_->ends.load());
  EXPECT_EQ(0, run_->update_result.load());  // the stop was pending: the run ended
  EXPECT_FALSE(run_->IsRunning());

  run_->Start();  // idle again: a new run starts
  Drain();
  EXPECT_EQ(2, run_->inits.load());
  run_->RemoveObserver(&observer);
}

TEST_F(IOLoopRunTest, StopBeforeTheStartTaskRanCallsOnStopInstead) {
  base::WaitableEvent release(true, false);
  Block(&release);
  run_->Start();
  run_->Stop();
  release.Signal();
  Drain();
  EXPECT_EQ(0, run_->inits.load());
  EXPECT_EQ(1, run_->stops.load());
  EXPECT_EQ(0, run_->ends.load());  // the stop task found no run
  EXPECT_FALSE(run_->IsRunning());
  EXPECT_FALSE(run_->NeedStopForTest());
}

TEST_F(IOLoopRunTest, UpdateStateCases) {
  run_->end_on_stop = false;
  run_->Start();
  Drain();

  // No stop pending: the run goes on.
  RunOnIO([&] { run_->UpdateStateOnRunThread(false); });
  EXPECT_EQ(1, run_->update_result.load());
  EXPECT_TRUE(run_->IsRunning());

  // A stop pending while work drains: still running until the subclass ends it.
  run_->Stop();
  Drain();
  EXPECT_EQ(1, run_->ends.load());
  EXPECT_TRUE(run_->IsRunning());
  EXPECT_TRUE(run_->NeedStopForTest());
  RunOnIO([&] { run_->UpdateStateOnRunThread(false); });
  EXPECT_EQ(0, run_->update_result.load());
  EXPECT_FALSE(run_->IsRunning());
  EXPECT_FALSE(run_->NeedStopForTest());

  // Finished by itself: not running, but still started, so a Start is ignored.
  run_->Start();
  Drain();
  EXPECT_EQ(2, run_->inits.load());
  RunOnIO([&] { run_->UpdateStateOnRunThread(true); });
  EXPECT_EQ(0, run_->update_result.load());
  EXPECT_FALSE(run_->IsRunning());
  run_->Start();
  Drain();
  EXPECT_EQ(2, run_->inits.load());
}

TEST_F(IOLoopRunTest, AStartWhileAStopCompletesRunsAgainOnceTheStopTookEffect) {
  run_->end_on_stop = false;
  run_->Start();
  Drain();
  run_->Stop();
  Drain();
  run_->Start();  // the run still drains its work
  Drain();
  EXPECT_EQ(1, run_->inits.load());
  RunOnIO([&] {
    run_->UpdateStateOnRunThread(false);
    // The stop took effect; the new run's start task is queued.
    EXPECT_FALSE(run_->IsRunning());
    EXPECT_FALSE(run_->NeedStopForTest());
  });
  EXPECT_EQ(0, run_->update_result.load());
  Drain();
  EXPECT_EQ(2, run_->inits.load());
  EXPECT_TRUE(run_->IsRunning());

  // A stop after such a start cancels it.
  run_->Stop();
  Drain();
  run_->Start();
  run_->Stop();
  RunOnIO([&] { run_->UpdateStateOnRunThread(false); });
  Drain();
  EXPECT_EQ(2, run_->inits.load());
  EXPECT_FALSE(run_->IsRunning());

  // Stop and start before the start task ran: that task ends the first run, the second follows.
  base::WaitableEvent release(true, false);
  Block(&release);
  run_->Start();
  run_->Stop();
  run_->Start();
  release.Signal();
  Drain();
  Drain();
  EXPECT_EQ(1, run_->stops.load());
  EXPECT_EQ(3, run_->inits.load());
  EXPECT_TRUE(run_->IsRunning());
}

TEST_F(IOLoopRunTest, StartOnAnEndedThreadLeavesItIdle) {
  io_.Stop();
  logging::ScopedLogCapture capture;
  run_->Start();
  EXPECT_TRUE(capture.Contains("ThreadedIOLoopRun::Start"));
  EXPECT_FALSE(run_->IsRunning());
  run_->Stop();  // not started: nothing to stop
  EXPECT_FALSE(run_->NeedStopForTest());
}

}  // namespace
