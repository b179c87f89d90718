// Base of work driven by completions of the device thread's IO loop rather than by a timer.
//
// `Start` and `Stop` may be called from any thread; they post `InitRun` and `EndRun` to the run
// thread, where every virtual operation runs (so a subclass's own state needs no lock for the
// loop's sake). The run ends when the subclass, once its outstanding work has drained after a
// stop, calls `UpdateState(false)`. Starts and stops follow `LoopRunState`: a `Start` while a
// stop is completing runs the loop again once it took effect; a `Stop` before the start task ran
// makes it call `OnStop` instead of `InitRunImpl`. The flags are read and written under
// `lock_`; no virtual operation is called while it is held. Posted tasks hold a reference, so
// the object outlives them. The run thread is set once, before the first `Start`, and must
// outlive the object's runs; a post the loop refuses (it has ended) leaves the object idle.
#pragma once

#include "platform/base/lock.h"
#include "platform/base/message_loop.h"
#include "platform/base/observer_list_threadsafe.h"
#include "platform/base/ref_counted.h"
#include "platform/base/thread_annotations.h"
#include "torvane/device/loop_run_state.h"

class ThreadedIOLoopRun : public base::RefCountedThreadSafe<ThreadedIOLoopRun> {
 public:
  class Observer {
   public:
    virtual void OnStateChanged() = 0;

   protected:
    virtual ~Observer() = default;
  };

  ThreadedIOLoopRun();

  void set_run_thread(base::MessageLoopForIO* run_thread);
  base::MessageLoopForIO* run_thread();

  void Start();
  void Stop();
  bool IsRunning();

  // On a thread with a message loop; each observer is called on the thread that added it.
  void AddObserver(Observer* observer);
  void RemoveObserver(Observer* observer);

 protected:
  friend struct base::DefaultRefCountedThreadSafeTraits<ThreadedIOLoopRun>;
  virtual ~ThreadedIOLoopRun();

  virtual void InitRunImpl() = 0;
  virtual void EndRunImpl() = 0;
  virtual void OnStateChanged();
  virtual void OnStop() {}

  bool NeedStop();
  // Whether the run goes on: false (and all flags clear) when a stop is pending, and a start
  // that came during it is posted; with `finish` and no stop, false with only the running flag
  // cleared.
  bool UpdateState(bool finish);
  // Tells every observer, each on its own thread.
  void NotifyStateChanged();

 private:
  // Posts `InitRun`; a refused post leaves the object idle.
  void PostStart();
  void InitRun();
  void EndRun();

  base::Lock lock_;
  LoopRunState state_ GUARDED_BY(lock_);
  base::MessageLoopForIO* run_thread_ GUARDED_BY(lock_) = nullptr;     // not owned
  scoped_refptr<base::MessageLoopProxy> run_proxy_ GUARDED_BY(lock_);  // posts go here
  scoped_refptr<base::ObserverListThreadSafe<Observer>> observers_;
};
