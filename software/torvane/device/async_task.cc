/*
 * Tracks a task's status and progress under a lock, and delivers start, progress and end reports
 * to observers on the thread that created the task. Notify methods may run on any thread: each
 * wraps its details, holds a counted reference to the task and posts the matching Impl to the
 * creating thread's loop. The Impl methods enforce the order start, then any number of progress
 * reports, then one end (finish, error or cancel), with a fatal check on any other order. Cancel
 * only sets a flag, which the work reads through UserCancel.
 */
#include "torvane/device/async_task.h"

#include <utility>

#include "platform/base/location.h"
#include "platform/base/logging.h"
#include "platform/base/values.h"

// Reports go to the constructing thread's loop; constructing on a thread without one fails the
// debug check, and later reports are dropped.
AsyncTask::AsyncTask() : message_loop_(base::MessageLoopProxy::current()) { DEBUG_CHECK(message_loop_.get()); }

AsyncTask::~AsyncTask() = default;

AsyncTaskStatus AsyncTask::status() {
  base::AutoLock lock(lock_);
  return status_;
}

int AsyncTask::GetProgress() {
  base::AutoLock lock(lock_);
  return static_cast<int>(progress_);
}

// A repeated call only adds a warning; the flag simply stays set.
void AsyncTask::Cancel() {
  bool again;
  {
    base::AutoLock lock(lock_);
    again = cancel_.IsSet();
  }
  if (again) LOG(WARNING) << "call cancel more than once, may the work thread no response";
  cancel_.Set();
}

bool AsyncTask::UserCancel() {
  base::AutoLock lock(lock_);
  return cancel_.IsSet();
}

void AsyncTask::AddObserver(AsyncTaskObserver* observer) { observers_.AddObserver(observer); }

void AsyncTask::RemoveObserver(AsyncTaskObserver* observer) { observers_.RemoveObserver(observer); }

bool AsyncTask::HasObserver(AsyncTaskObserver* observer) const { return observers_.HasObserver(observer); }

void AsyncTask::PostReport(const char* name, base::Closure report) {
  // Without a loop there is nowhere to deliver (the constructor's check has said so).
  if (!message_loop_) return;
  if (!message_loop_->PostTask(base::Location(name, __FILE__, __LINE__), std::move(report)))
    LOG(WARNING) << name << ": the creating thread's loop has ended; the report is dropped";
}

void AsyncTask::NotifyStart(base::Value* details) {
  // The counted reference captured in the closure keeps the task alive until the posted report has
  // run, even if every other reference goes away first.
  scoped_refptr<AsyncTask> self(this);
  Details d(details);
  PostReport("AsyncTask::NotifyStart", [self, d] { self->NotifyStartImpl(d); });
}

void AsyncTask::NotifyProgress(bool increase, double percent, base::Value* details) {
  Details d(details);
  // With `increase` the value is relative: stored progress 30 plus percent 20 posts 50.
  if (increase) {
    base::AutoLock lock(lock_);
    percent += progress_;
  }
  // A result outside 0-100, such as 90 plus 20, aborts here on the calling thread before anything
  // is posted.
  FATAL_CHECK(0 <= percent && percent <= 100);
  scoped_refptr<AsyncTask> self(this);
  PostReport("AsyncTask::NotifyProgress", [self, percent, d] { self->NotifyProgressImpl(percent, d); });
}

void AsyncTask::NotifyError(base::Value* details) {
  scoped_refptr<AsyncTask> self(this);
  Details d(details);
  PostReport("AsyncTask::NotifyError", [self, d] { self->NotifyFinishImpl(kError, d); });
}

void AsyncTask::NotifyFinish(base::Value* details) {
  scoped_refptr<AsyncTask> self(this);
  Details d(details);
  PostReport("AsyncTask::NotifyFinish", [self, d] { self->NotifyFinishImpl(kFinish, d); });
}

void AsyncTask::NotifyCancel(base::Value* details) {
  scoped_refptr<AsyncTask> self(this);
  Details d(details);
  PostReport("AsyncTask::NotifyCancel", [self, d] { self->NotifyFinishImpl(kCancel, d); });
}

void AsyncTask::NotifyStartImpl(const Details& details) {
  DEBUG_CHECK(message_loop_->BelongsToCurrentThread());
  {
    base::AutoLock lock(lock_);
    FATAL_CHECK(status_ == kNoStart);
    status_ = kRunning;
  }
  observers_.ForEach([&](AsyncTaskObserver* o) { o->OnTaskStart(this, details.get()); });
}

void AsyncTask::NotifyProgressImpl(double percent, const Details& details) {
  DEBUG_CHECK(message_loop_->BelongsToCurrentThread());
  {
    base::AutoLock lock(lock_);
    FATAL_CHECK(status_ == kRunning);
    FATAL_CHECK(0 <= percent && percent <= 100);
    progress_ = percent;
  }
  // Observers get the integer part: 49.9 is reported as 49, while progress_ keeps the double.
  const int whole = static_cast<int>(percent);
  observers_.ForEach([&](AsyncTaskObserver* o) { o->OnTaskProgress(this, whole, details.get()); });
}

// All three end kinds arrive here; only a running task may end, so an error or cancel before
// start, or a second end, aborts.
void AsyncTask::NotifyFinishImpl(AsyncTaskStatus status, const Details& details) {
  DEBUG_CHECK(status != kNoStart && status != kRunning);
  DEBUG_CHECK(message_loop_->BelongsToCurrentThread());
  {
    base::AutoLock lock(lock_);
    FATAL_CHECK(status_ == kRunning);
    status_ = status;
  }
  observers_.ForEach([&](AsyncTaskObserver* o) { o->OnTaskFinish(this, status, details.get()); });
}
