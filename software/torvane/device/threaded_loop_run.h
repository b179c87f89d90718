// A self-reposting loop on one thread: once started it runs one step (`LoopOnce`), and as long
// as the step asks for more and nobody asked it to stop, it posts the next step after the period.
//
// `Start`, `Stop`, `SetFrequency` and the queries may be called from any thread; the steps,
// `OnStateChanged` and `OnStop` run only on the run thread, so a subclass's own state needs no
// lock for the loop's sake. The flags and the period are read and written under `lock_`; no
// virtual operation is called while it is held. Starts and stops follow `LoopRunState`: a
// `Start` during a pending stop runs the loop again once the stop took effect; a `Stop` while
// idle is ignored. Posted steps hold a reference, so the object outlives them. The run thread is
// set once, before the first `Start`; a post it refuses (its loop has ended) ends the loop as a
// stop does.
#pragma once

#include "platform/base/lock.h"
#include "platform/base/observer_list_threadsafe.h"
#include "platform/base/ref_counted.h"
#include "platform/base/task_runner.h"
#include "platform/base/thread_annotations.h"
#include "platform/base/time.h"
#include "torvane/device/loop_run_state.h"

class ThreadedLoopRun : public base::RefCountedThreadSafe<ThreadedLoopRun> {
 public:
  class Observer {
   public:
    virtual void OnStateChanged() = 0;

   protected:
    virtual ~Observer() = default;
  };

  ThreadedLoopRun();

  void set_run_thread(scoped_refptr<base::SingleThreadTaskRunner> run_thread);
  // The period becomes 1000 / hertz milliseconds, truncated (above 1000 Hz: 0). A frequency
  // that is not positive fails a check and leaves the period as it was.
  void SetFrequency(double hertz);
  base::TimeDelta period();

  void Start();
  void Stop();
  bool IsRunning();
  bool IsStartOrStarting();

  // On a thread with a message loop; each observer is called on the thread that added it.
  void AddObserver(Observer* observer);
  void RemoveObserver(Observer* observer);

 protected:
  friend struct base::DefaultRefCountedThreadSafeTraits<ThreadedLoopRun>;
  virtual ~ThreadedLoopRun();

  // One step; true posts the next one after the period, false ends the loop.
  virtual bool LoopOnce() = 0;
  // Default: tells every observer, each on its own thread.
  virtual void OnStateChanged();
  virtual void OnStop() {}

  // For subclasses that change their pace from within a step.
  void set_period(base::TimeDelta period);

 private:
  void LoopRun();
  // Posts the first step; a refused post leaves the loop idle.
  void PostStart();

  base::Lock lock_;
  base::TimeDelta period_ GUARDED_BY(lock_);
  LoopRunState state_ GUARDED_BY(lock_);
  scoped_refptr<base::SingleThreadTaskRunner> run_thread_ GUARDED_BY(lock_);
  scoped_refptr<base::ObserverListThreadSafe<Observer>> observers_;
};
