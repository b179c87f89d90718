#include "torvane/device/sync_call.h"

#include <utility>

#include "platform/base/lock.h"
#include "platform/base/logging.h"

namespace torvane {

// What a call and its posted task share. The task finishes the call after running the closure;
// a task destroyed without having run finishes it unrun through its `Token`. The caller's own
// reference keeps this alive until it has read the outcome, and `event` is cleared once
// finished, so a token destroyed later never touches a `SyncCall` that is gone.
struct SyncCall::Pending {
  // Owned by the posted task only.
  struct Token {
    explicit Token(std::shared_ptr<Pending> p) : pending(std::move(p)) {}
    ~Token() { pending->Finish(false); }
    std::shared_ptr<Pending> pending;
  };

  explicit Pending(base::WaitableEvent* e) : event(e) {}

  void Finish(bool closure_ran) {
    base::AutoLock lock(mu);
    if (!event) return;
    ran = closure_ran;
    event->Signal();
    event = nullptr;
  }
  bool Ran() {
    base::AutoLock lock(mu);
    return ran;
  }

  base::Lock mu;
  base::WaitableEvent* event GUARDED_BY(mu);  // null once finished
  bool ran GUARDED_BY(mu) = false;
};

SyncCall::SyncCall(scoped_refptr<base::SingleThreadTaskRunner> task_runner)
    : event_(true, false), task_runner_(std::move(task_runner)) {}

SyncCall::~SyncCall() = default;

bool SyncCall::Call(base::Closure closure) {
  closure_ = std::move(closure);
  if (task_runner_->BelongsToCurrentThread()) {
    if (closure_) closure_();
    return true;
  }

  auto pending = std::make_shared<Pending>(&event_);
  auto token = std::make_shared<Pending::Token>(pending);
  const bool posted = task_runner_->PostTask(FROM_HERE_WITH_NAME("SyncCall::Call"), [this, pending, token] {
    if (closure_) closure_();
    pending->Finish(true);
  });
  token.reset();
  if (!posted) {
    // The dropped task may already have signalled; leave the event clear for the next call.
    pending->Finish(false);
    event_.Reset();
    LOG(WARNING) << "SyncCall::Call: the target thread takes no more tasks; the closure did not run";
    return false;
  }
  event_.Wait();
  event_.Reset();
  if (!pending->Ran()) {
    LOG(WARNING) << "SyncCall::Call: the target thread dropped the task; the closure did not run";
    return false;
  }
  return true;
}

}  // namespace torvane
