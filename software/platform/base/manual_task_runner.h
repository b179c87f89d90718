// A task runner for tests that runs tasks only when told to, on a fake clock.
//
// Any thread may post. The test thread (the one that created the runner, which is the thread
// `BelongsToCurrentThread` answers true for) runs the tasks and moves the clock: delayed tasks
// become due only when the clock is advanced, so a 1 s or 5 s time-out is tested without
// sleeping. Due tasks run earliest first, ties in posting order. Installing it with
// `ThreadTaskRunnerHandle` makes it the test thread's current runner.
#pragma once

#include <vector>

#include "platform/base/lock.h"
#include "platform/base/pending_task.h"
#include "platform/base/platform_thread.h"
#include "platform/base/task_runner.h"

namespace base {

class ManualTaskRunner : public MessageLoopProxy {
 public:
  // `clock` (not owned, must outlive the runner) or, when null, a clock of its own.
  explicit ManualTaskRunner(SimpleTestTickClock* clock = nullptr);

  bool PostDelayedTask(const Location& from_here, Closure task, TimeDelta delay) override;
  bool RunsTasksOnCurrentThread() const override;

  // Runs the tasks due now that were posted before the call; tasks they post wait.
  void RunPendingTasks();
  // Runs due tasks until none is left (tasks posted meanwhile included); the clock stays.
  void RunUntilIdle();
  // Moves the clock forward by `delta`, running each delayed task at its own time.
  void FastForwardBy(TimeDelta delta);
  // Runs everything, moving the clock to each delayed task's time, until no task is left.
  void FastForwardUntilNoTasksRemain();
  // Deletes every queued task without running it.
  void ClearPendingTasks();
  // After this, posts return false (as for a loop that has ended).
  void StopAcceptingTasks();

  TimeTicks NowTicks() const { return clock_->NowTicks(); }
  SimpleTestTickClock* clock() const { return clock_; }
  size_t GetPendingTaskCount() const;
  bool HasPendingTask() const { return GetPendingTaskCount() > 0; }
  // Delay until the earliest queued task is due (zero when one is due now); Max when none.
  TimeDelta NextPendingTaskDelay() const;
  // Where each queued task was posted from, in run order.
  std::vector<Location> PendingTaskLocations() const;

 protected:
  ~ManualTaskRunner() override;

 private:
  bool TakeDueTask(int sequence_limit, PendingTask* out);

  SimpleTestTickClock own_clock_;
  SimpleTestTickClock* clock_;
  const PlatformThreadId thread_id_;
  mutable Lock mutex_;
  // State below is protected by mutex_.
  DelayedTaskQueue queue_ GUARDED_BY(mutex_);  // immediate tasks carry the post time
  int next_sequence_num_ GUARDED_BY(mutex_) = 0;
  bool accepting_ GUARDED_BY(mutex_) = true;
};

}  // namespace base
