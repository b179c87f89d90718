// The handle of a piece of work that runs elsewhere on behalf of the thread that created it.
//
// Created on a thread with a message loop; every report (start, progress, end) made by the
// worker from any thread is posted back to that loop and delivered to the observers there, in
// the order the reports were made, never inside the report call. A posted report holds a
// reference, so the requester may drop its own while reports are pending. Observers are added,
// removed and called on the creating thread only. `status`, `GetProgress`, `Cancel` and
// `UserCancel` may be called from any thread. Reports out of order (an end before the start, a
// second end, progress after the end) and a percentage outside 0..100 end the process.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/cancellation_flag.h"
#include "platform/base/lock.h"
#include "platform/base/observer_list.h"
#include "platform/base/ref_counted.h"
#include "platform/base/task_runner.h"

namespace base {
class Value;
}  // namespace base

enum AsyncTaskStatus : int32_t {
  kNoStart = 0,
  kRunning = 1,
  kError = 2,
  kCancel = 3,
  kFinish = 4,
};

class AsyncTask;

// `details` may be null; it belongs to the task and is deleted after every observer was called.
class AsyncTaskObserver {
 public:
  virtual void OnTaskStart(AsyncTask* task, const base::Value* details) = 0;
  virtual void OnTaskFinish(AsyncTask* task, AsyncTaskStatus status, const base::Value* details) = 0;
  virtual void OnTaskProgress(AsyncTask* task, int percent, const base::Value* details) = 0;

 protected:
  virtual ~AsyncTaskObserver() = default;
};

class AsyncTask : public base::RefCountedThreadSafe<AsyncTask> {
 public:
  AsyncTask();

  AsyncTaskStatus status();
  bool IsReady() { return status() == kNoStart; }
  bool IsRunning() { return status() == kRunning; }
  bool IsError() { return status() == kError; }
  bool IsCancel() { return status() == kCancel; }
  bool IsFinish() { return status() == kFinish; }
  // The last delivered progress, truncated toward zero.
  int GetProgress();

  // Asks the worker to stop; it sees `UserCancel` at its next check and reports `NotifyCancel`.
  void Cancel();
  bool UserCancel();

  // Creating thread only.
  void AddObserver(AsyncTaskObserver* observer);
  void RemoveObserver(AsyncTaskObserver* observer);
  bool HasObserver(AsyncTaskObserver* observer) const;

  // Reports, from any thread; `details` (may be null) passes to the task.
  void NotifyStart(base::Value* details);
  // With `increase`, `percent` is added to the progress delivered so far (reports not yet
  // delivered are not counted).
  void NotifyProgress(bool increase, double percent, base::Value* details);
  void NotifyError(base::Value* details);
  void NotifyFinish(base::Value* details);
  void NotifyCancel(base::Value* details);

 private:
  friend struct base::DefaultRefCountedThreadSafeTraits<AsyncTask>;
  ~AsyncTask();

  using Details = std::shared_ptr<base::Value>;

  void PostReport(const char* name, base::Closure report);
  void NotifyStartImpl(const Details& details);
  void NotifyProgressImpl(double percent, const Details& details);
  void NotifyFinishImpl(AsyncTaskStatus status, const Details& details);

  base::ObserverList<AsyncTaskObserver> observers_;
  scoped_refptr<base::MessageLoopProxy> message_loop_;
  base::Lock lock_;
  AsyncTaskStatus status_ GUARDED_BY(lock_) = kNoStart;
  double progress_ GUARDED_BY(lock_) = 0;
  base::CancellationFlag cancel_;
};
