// A self-reposting loop on one thread: once started it runs one step (`LoopOnce`), and as long
// as the step asks for more and nobody asked it to stop, it posts the next step after the period.
//
// `Start`, `Stop`, `SetFrequency` and the queries may be called from any thread; the steps,
// `OnStateChanged` and `OnStop` run only on the run thread, so a subclass's own state needs no
// lock for the loop's sake. The flags and the period are read and written under `lock_`; no
// virtual operation is called while it is held. Starts and stops follow `LoopRunState`: a
// `Start` during a pending stop runs the loop again once the stop took effect; a `Stop` while
// idle is ignored. The run thread is set once, before the first `Start`; a post it refuses (its
// loop has ended) ends the loop as a stop does.
#pragma once

#include "platform/base/time.h"
#include "torvane/device/loop_run_base.h"

class ThreadedLoopRun : public LoopRunBase {
 public:
  ThreadedLoopRun();

  void set_run_thread(scoped_refptr<base::SingleThreadTaskRunner> run_thread);
  // The period becomes 1000 / hertz milliseconds, truncated (above 1000 Hz: 0). A frequency
  // that is not positive fails a check and leaves the period as it was.
  void SetFrequency(double hertz);
  base::TimeDelta period();

  void Stop();
  bool IsStartOrStarting();

 protected:
  ~ThreadedLoopRun() override;

  // One step; true posts the next one after the period, false ends the loop.
  virtual bool LoopOnce() = 0;

  // For subclasses that change their pace from within a step.
  void set_period(base::TimeDelta period);

 private:
  void RunStart() override { LoopRun(); }
  void LoopRun();

  base::TimeDelta period_ GUARDED_BY(lock_);
};
