/*
 * Runs a loop whose steps come from IO completions. Start and stop requests from any thread update
 * `state_` under `lock_` and post the real work to the run thread. There `InitRun` either begins
 * the subclass's run or, if a stop came first, reports the stop. After a stop, the subclass keeps
 * calling `UpdateState` until the pending stop ends the run and re-posts any start that was queued
 * meanwhile.
 */
#include "torvane/device/threaded_io_loop_run.h"

#include "platform/base/location.h"
#include "platform/base/logging.h"

ThreadedIOLoopRun::ThreadedIOLoopRun() : LoopRunBase("ThreadedIOLoopRun::Start") {}

ThreadedIOLoopRun::~ThreadedIOLoopRun() = default;

void ThreadedIOLoopRun::set_run_thread(base::MessageLoopForIO* run_thread) {
  base::AutoLock lock(lock_);
  run_thread_ = run_thread;
  // The loop's proxy goes into `runner_`, so a null thread leaves it null as well.
  runner_ = run_thread ? run_thread->message_loop_proxy() : nullptr;
}

base::MessageLoopForIO* ThreadedIOLoopRun::run_thread() {
  base::AutoLock lock(lock_);
  return run_thread_;
}

void ThreadedIOLoopRun::Stop() {
  {
    base::AutoLock lock(lock_);
    if (!state_.Stop()) return;
  }
  // Holds a reference so that the object outlives the posted EndRun task even if callers release
  // theirs.
  scoped_refptr<ThreadedIOLoopRun> self(this);
  if (!PostToRunThread(FROM_HERE_WITH_NAME("ThreadedIOLoopRun::Stop"), [self] { self->EndRun(); })) {
    // The run thread has ended, and every run on it with it.
    LOG(WARNING) << "ThreadedIOLoopRun::Stop: the run thread takes no tasks; left idle";
    base::AutoLock lock(lock_);
    // Without the reset, the pending stop would stay set with no task left to end it.
    state_.Reset();
  }
}

bool ThreadedIOLoopRun::NeedStop() {
  base::AutoLock lock(lock_);
  return state_.stop_pending();
}

bool ThreadedIOLoopRun::UpdateState(bool finish) {
  bool again = false;
  {
    base::AutoLock lock(lock_);
    if (state_.stop_pending()) {
      again = state_.End();
    } else if (finish) {
      state_.ClearRunning();
    } else {
      return true;
    }
  }
  // Posted: the new run starts after the step that ended this one.
  if (again) PostStart();
  return false;
}

void ThreadedIOLoopRun::InitRun() {
  bool stopped = false;
  bool now_running = false;
  bool again = false;
  {
    base::AutoLock lock(lock_);
    if (state_.stop_pending()) {
      // The stop came before this task ran.
      again = state_.End();
      stopped = true;
    } else {
      now_running = state_.SetRunning();
    }
  }
  if (now_running) OnStateChanged();
  if (!stopped) {
    InitRunImpl();
    return;
  }
  OnStop();
  if (again) PostStart();
}

void ThreadedIOLoopRun::EndRun() {
  {
    base::AutoLock lock(lock_);
    // When InitRun has already consumed the stop, the run is not running and EndRun does nothing.
    if (!state_.running()) return;
  }
  EndRunImpl();
}
