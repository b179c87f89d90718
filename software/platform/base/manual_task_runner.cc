/*
 * Queues posted tasks under a lock and runs them only when the test thread asks, judging due times
 * by a SimpleTestTickClock that it moves itself. Each task gets a sequence number on posting;
 * TakeDueTask hands over one due task at a time, and the run methods call the closure with the
 * lock released so tasks can post more. FastForwardBy and FastForwardUntilNoTasksRemain alternate
 * RunUntilIdle with advancing the clock to the next task's time.
 */
#include "platform/base/manual_task_runner.h"

#include <climits>

#include "platform/base/lock.h"

namespace base {

ManualTaskRunner::ManualTaskRunner(SimpleTestTickClock* clock)
    : clock_(clock ? clock : &own_clock_), thread_id_(PlatformThread::CurrentId()) {}

ManualTaskRunner::~ManualTaskRunner() = default;

bool ManualTaskRunner::PostDelayedTask(const Location& from_here, Closure task, TimeDelta delay) {
  PendingTask pending;
  pending.posted_from = from_here;
  pending.task = std::move(task);
  // A zero or negative delay becomes the current time, so the task is due at once. The time is
  // read before the lock is taken.
  pending.delayed_run_time = clock_->NowTicks() + (delay > TimeDelta() ? delay : TimeDelta());
  base::AutoLock lock(mutex_);
  if (!accepting_) return false;
  // Numbered only once the post is accepted, so numbers stay gap-free and mark posting order.
  pending.sequence_num = next_sequence_num_++;
  queue_.push(std::move(pending));
  return true;
}

bool ManualTaskRunner::RunsTasksOnCurrentThread() const { return PlatformThread::CurrentId() == thread_id_; }

bool ManualTaskRunner::TakeDueTask(int sequence_limit, PendingTask* out) {
  base::AutoLock lock(mutex_);
  if (queue_.empty()) return false;
  const PendingTask& top = queue_.top();
  // Stops at the first task that is not yet due or was posted at or after the limit.
  if (top.delayed_run_time > clock_->NowTicks() || top.sequence_num >= sequence_limit) return false;
  *out = top;
  queue_.pop();
  return true;
}

void ManualTaskRunner::RunPendingTasks() {
  int limit;
  {
    base::AutoLock lock(mutex_);
    // Tasks posted by the tasks run below get numbers at or above this limit and wait for the next
    // call.
    limit = next_sequence_num_;
  }
  PendingTask task;
  while (TakeDueTask(limit, &task)) {
    Closure closure = std::move(task.task);
    // The moved-from task is reset before the closure runs, and the closure runs with mutex_
    // released, so it may post.
    task = PendingTask();
    if (closure) closure();
  }
}

void ManualTaskRunner::RunUntilIdle() {
  PendingTask task;
  while (TakeDueTask(INT_MAX, &task)) {
    Closure closure = std::move(task.task);
    task = PendingTask();
    if (closure) closure();
  }
}

void ManualTaskRunner::FastForwardBy(TimeDelta delta) {
  const TimeTicks target = clock_->NowTicks() + delta;
  for (;;) {
    RunUntilIdle();
    TimeDelta next = NextPendingTaskDelay();
    // From now 0 with delta 5 s and one task at 3 s: next is 3 s, 0 + 3 s ≤ 5 s, so the clock
    // advances to 3 s and the task runs; next is then Max, the loop ends and the clock is set to 5
    // s.
    if (next.is_max() || clock_->NowTicks() + next > target) break;
    clock_->Advance(next);
  }
  if (clock_->NowTicks() < target) clock_->SetNowTicks(target);
  RunUntilIdle();
}

void ManualTaskRunner::FastForwardUntilNoTasksRemain() {
  for (;;) {
    RunUntilIdle();
    TimeDelta next = NextPendingTaskDelay();
    if (next.is_max()) return;
    clock_->Advance(next);
  }
}

void ManualTaskRunner::ClearPendingTasks() {
  DelayedTaskQueue dropped;
  {
    base::AutoLock lock(mutex_);
    // The tasks are destroyed after the lock is released, so a destructor that posts does not
    // deadlock on mutex_.
    dropped.swap(queue_);
  }
}

void ManualTaskRunner::StopAcceptingTasks() {
  base::AutoLock lock(mutex_);
  accepting_ = false;
}

size_t ManualTaskRunner::GetPendingTaskCount() const {
  base::AutoLock lock(mutex_);
  return queue_.size();
}

TimeDelta ManualTaskRunner::NextPendingTaskDelay() const {
  base::AutoLock lock(mutex_);
  if (queue_.empty()) return TimeDelta::Max();
  TimeDelta d = queue_.top().delayed_run_time - clock_->NowTicks();
  // A task already past its time gives zero, not a negative delay.
  return d > TimeDelta() ? d : TimeDelta();
}

std::vector<Location> ManualTaskRunner::PendingTaskLocations() const {
  DelayedTaskQueue copy;
  {
    base::AutoLock lock(mutex_);
    // Popping a copy lists the queue in its run order without changing it.
    copy = queue_;
  }
  std::vector<Location> out;
  while (!copy.empty()) {
    out.push_back(copy.top().posted_from);
    copy.pop();
  }
  return out;
}

}  // namespace base
