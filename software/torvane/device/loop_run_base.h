// What both loop runs share: the start and stop flags under one lock, the post of the run's
// start to the run thread, and the observers.
//
// `Start` and the queries may be called from any thread; the start task (`RunStart`),
// `OnStateChanged` and `OnStop` run only on the run thread. No virtual operation is called while
// `lock_` is held. Posted tasks hold a reference, so the object outlives them. A start the run
// thread refuses (there is none, or its loop has ended) leaves the run idle.
#pragma once

#include "platform/base/callback.h"
#include "platform/base/location.h"
#include "platform/base/lock.h"
#include "platform/base/observer_list_threadsafe.h"
#include "platform/base/ref_counted.h"
#include "platform/base/task_runner.h"
#include "platform/base/thread_annotations.h"
#include "platform/base/time.h"
#include "torvane/device/loop_run_state.h"

class LoopRunBase : public base::RefCountedThreadSafe<LoopRunBase> {
 public:
  class Observer {
   public:
    virtual void OnStateChanged() = 0;

   protected:
    virtual ~Observer() = default;
  };

  void Start();
  bool IsRunning();

  // On a thread with a message loop; each observer is called on the thread that added it.
  void AddObserver(Observer* observer);
  void RemoveObserver(Observer* observer);

 protected:
  friend struct base::DefaultRefCountedThreadSafeTraits<LoopRunBase>;
  // `start_name` names the start task and the log line of a refused start.
  explicit LoopRunBase(const char* start_name);
  virtual ~LoopRunBase();

  // The start task, on the run thread.
  virtual void RunStart() = 0;
  // Default: tells every observer, each on its own thread.
  virtual void OnStateChanged();
  virtual void OnStop() {}

  void NotifyStateChanged();
  // Posts the run's start; a refused post leaves the run idle.
  void PostStart();
  // Posts `task` to the run thread; false when there is none or it takes no tasks.
  bool PostToRunThread(const base::Location& from_here, base::Closure task, base::TimeDelta delay = {});

  base::Lock lock_;
  LoopRunState state_ GUARDED_BY(lock_);
  scoped_refptr<base::SingleThreadTaskRunner> runner_ GUARDED_BY(lock_);

 private:
  const char* const start_name_;
  scoped_refptr<base::ObserverListThreadSafe<Observer>> observers_;
};
