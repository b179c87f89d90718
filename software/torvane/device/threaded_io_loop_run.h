// Base of work driven by completions of the device thread's IO loop rather than by a timer.
//
// `Start` and `Stop` may be called from any thread; they post `InitRun` and `EndRun` to the run
// thread, where every virtual operation runs (so a subclass's own state needs no lock for the
// loop's sake). The run ends when the subclass, once its outstanding work has drained after a
// stop, calls `UpdateState(false)`. Starts and stops follow `LoopRunState`: a `Start` while a
// stop is completing runs the loop again once it took effect; a `Stop` before the start task ran
// makes it call `OnStop` instead of `InitRunImpl`. The flags are read and written under
// `lock_`; no virtual operation is called while it is held. The run thread is set once, before
// the first `Start`, and must outlive the object's runs; a post the loop refuses (it has ended)
// leaves the object idle.
#pragma once

#include "platform/base/message_loop.h"
#include "torvane/device/loop_run_base.h"

class ThreadedIOLoopRun : public LoopRunBase {
 public:
  ThreadedIOLoopRun();

  void set_run_thread(base::MessageLoopForIO* run_thread);
  base::MessageLoopForIO* run_thread();

  void Stop();

 protected:
  ~ThreadedIOLoopRun() override;

  virtual void InitRunImpl() = 0;
  virtual void EndRunImpl() = 0;

  bool NeedStop();
  // Whether the run goes on: false (and all flags clear) when a stop is pending, and a start
  // that came during it is posted; with `finish` and no stop, false with only the running flag
  // cleared.
  bool UpdateState(bool finish);

 private:
  void RunStart() override { InitRun(); }
  void InitRun();
  void EndRun();

  base::MessageLoopForIO* run_thread_ GUARDED_BY(lock_) = nullptr;  // not owned
};
