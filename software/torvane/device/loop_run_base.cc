/*
 * Carries out the start path that both loop runs share. Start sets the started flag under the
 * lock. Only when that calls for a post does PostStart copy the runner under the lock and post
 * RunStart outside it, holding a reference that keeps the object alive. If the post is refused,
 * the state is cleared again. Observers sit in a thread-safe list and are reached through
 * NotifyStateChanged.
 */
#include "torvane/device/loop_run_base.h"

#include <utility>

#include "platform/base/logging.h"

LoopRunBase::LoopRunBase(const char* start_name)
    : start_name_(start_name), observers_(new base::ObserverListThreadSafe<Observer>()) {}

LoopRunBase::~LoopRunBase() = default;

void LoopRunBase::Start() {
  {
    base::AutoLock lock(lock_);
    // False when the run is already started; a start during a pending stop is recorded for End,
    // and nothing is posted here.
    if (!state_.Start()) return;
  }
  PostStart();
}

bool LoopRunBase::IsRunning() {
  base::AutoLock lock(lock_);
  return state_.running();
}

void LoopRunBase::AddObserver(Observer* observer) { observers_->AddObserver(observer); }

void LoopRunBase::RemoveObserver(Observer* observer) { observers_->RemoveObserver(observer); }

void LoopRunBase::OnStateChanged() { NotifyStateChanged(); }

void LoopRunBase::NotifyStateChanged() {
  observers_->Notify(FROM_HERE_WITH_NAME("ObserverListThreadSafe<class LoopRunBase::Observer>::Notify"),
                     &Observer::OnStateChanged);
}

void LoopRunBase::PostStart() {
  scoped_refptr<base::SingleThreadTaskRunner> runner;
  {
    base::AutoLock lock(lock_);
    runner = runner_;
  }
  scoped_refptr<LoopRunBase> self(this);
  if (!DEBUG_CHECK(runner) || !runner->PostTask(FROM_HERE_WITH_NAME(start_name_), [self] { self->RunStart(); })) {
    LOG(WARNING) << start_name_ << ": the run thread takes no tasks; not started";
    base::AutoLock lock(lock_);
    // Clears every flag, so the next Start posts again instead of being ignored as a duplicate.
    state_.Reset();
  }
}

bool LoopRunBase::PostToRunThread(const base::Location& from_here, base::Closure task, base::TimeDelta delay) {
  scoped_refptr<base::SingleThreadTaskRunner> runner;
  {
    base::AutoLock lock(lock_);
    runner = runner_;
  }
  return runner && runner->PostDelayedTask(from_here, std::move(task), delay);
}
