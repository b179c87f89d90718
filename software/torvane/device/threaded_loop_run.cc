/*
 * Runs a periodic loop on a task runner. Each `LoopRun` task first applies any pending stop, then
 * runs one `LoopOnce` step. Unless the step returned false or a stop arrived during it, the task
 * re-posts itself after `period_`.
 */
#include "torvane/device/threaded_loop_run.h"

#include <cstdint>
#include <utility>

#include "platform/base/location.h"
#include "platform/base/logging.h"

ThreadedLoopRun::ThreadedLoopRun() : LoopRunBase("ThreadedLoopRun::Start") {}

ThreadedLoopRun::~ThreadedLoopRun() = default;

void ThreadedLoopRun::set_run_thread(scoped_refptr<base::SingleThreadTaskRunner> run_thread) {
  base::AutoLock lock(lock_);
  runner_ = std::move(run_thread);
}

void ThreadedLoopRun::SetFrequency(double hertz) {
  // Zero, negative or NaN would make no period at all (or an undefined conversion).
  if (!DEBUG_CHECK(hertz > 0)) return;
  // Example: 60 Hz gives 1000/60 = 16.67, which is truncated to 16 ms.
  set_period(base::TimeDelta::FromMilliseconds(static_cast<int64_t>(1000.0 / hertz)));
}

base::TimeDelta ThreadedLoopRun::period() {
  base::AutoLock lock(lock_);
  return period_;
}

void ThreadedLoopRun::set_period(base::TimeDelta period) {
  base::AutoLock lock(lock_);
  period_ = period;
}

void ThreadedLoopRun::Stop() {
  base::AutoLock lock(lock_);
  // Only marks the stop; the next LoopRun task sees the mark and ends the loop.
  state_.Stop();
}

bool ThreadedLoopRun::IsStartOrStarting() {
  base::AutoLock lock(lock_);
  return state_.running() || state_.started();
}

void ThreadedLoopRun::LoopRun() {
  bool changed = false;
  bool ended = false;
  bool again = false;
  {
    base::AutoLock lock(lock_);
    if (state_.stop_pending()) {
      again = state_.End();
      changed = ended = true;
    } else {
      changed = state_.SetRunning();
    }
  }
  if (changed) OnStateChanged();
  if (ended) {
    OnStop();
    if (again) PostStart();
    return;
  }

  const bool more = LoopOnce();

  base::TimeDelta delay;
  {
    base::AutoLock lock(lock_);
    // A stop requested while LoopOnce ran ends the loop now, rather than after one more period.
    if (state_.stop_pending() || !more) {
      again = state_.End();
      ended = true;
    }
    delay = period_;
  }
  // Held to the end: the hooks below run on this object whatever the posted task does.
  scoped_refptr<ThreadedLoopRun> self(this);
  if (!ended) {
    if (PostToRunThread(
            FROM_HERE_WITH_NAME("ThreadedLoopRun::LoopRun"), [self] { self->LoopRun(); }, delay))
      return;
    LOG(WARNING) << "ThreadedLoopRun::LoopRun: the run thread takes no more tasks; the loop ends";
    base::AutoLock lock(lock_);
    // The refused post leaves no task to carry the loop, so the state is reset and any queued
    // start is dropped.
    state_.Reset();
    again = false;
  }
  OnStateChanged();
  OnStop();
  if (again) PostStart();
}
