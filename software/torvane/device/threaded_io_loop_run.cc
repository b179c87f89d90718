#include "torvane/device/threaded_io_loop_run.h"

#include "platform/base/location.h"
#include "platform/base/logging.h"

ThreadedIOLoopRun::ThreadedIOLoopRun() : observers_(new base::ObserverListThreadSafe<Observer>()) {}

ThreadedIOLoopRun::~ThreadedIOLoopRun() = default;

void ThreadedIOLoopRun::set_run_thread(base::MessageLoopForIO* run_thread) {
  base::AutoLock lock(lock_);
  run_thread_ = run_thread;
  run_proxy_ = run_thread ? run_thread->message_loop_proxy() : nullptr;
}

base::MessageLoopForIO* ThreadedIOLoopRun::run_thread() {
  base::AutoLock lock(lock_);
  return run_thread_;
}

void ThreadedIOLoopRun::Start() {
  {
    base::AutoLock lock(lock_);
    if (!state_.Start()) return;
  }
  PostStart();
}

void ThreadedIOLoopRun::PostStart() {
  scoped_refptr<base::MessageLoopProxy> proxy;
  {
    base::AutoLock lock(lock_);
    proxy = run_proxy_;
  }
  scoped_refptr<ThreadedIOLoopRun> self(this);
  if (!DEBUG_CHECK(proxy) ||
      !proxy->PostTask(FROM_HERE_WITH_NAME("ThreadedIOLoopRun::Start"), [self] { self->InitRun(); })) {
    LOG(WARNING) << "ThreadedIOLoopRun::Start: the run thread takes no tasks; not started";
    base::AutoLock lock(lock_);
    state_.Reset();
  }
}

void ThreadedIOLoopRun::Stop() {
  scoped_refptr<base::MessageLoopProxy> proxy;
  {
    base::AutoLock lock(lock_);
    if (!state_.Stop()) return;
    proxy = run_proxy_;
  }
  scoped_refptr<ThreadedIOLoopRun> self(this);
  if (!proxy || !proxy->PostTask(FROM_HERE_WITH_NAME("ThreadedIOLoopRun::Stop"), [self] { self->EndRun(); })) {
    // The run thread has ended, and every run on it with it.
    LOG(WARNING) << "ThreadedIOLoopRun::Stop: the run thread takes no tasks; left idle";
    base::AutoLock lock(lock_);
    state_.Reset();
  }
}

bool ThreadedIOLoopRun::IsRunning() {
  base::AutoLock lock(lock_);
  return state_.running();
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

void ThreadedIOLoopRun::AddObserver(Observer* observer) { observers_->AddObserver(observer); }

void ThreadedIOLoopRun::RemoveObserver(Observer* observer) { observers_->RemoveObserver(observer); }

void ThreadedIOLoopRun::OnStateChanged() { NotifyStateChanged(); }

void ThreadedIOLoopRun::NotifyStateChanged() {
  observers_->Notify(FROM_HERE_WITH_NAME("ObserverListThreadSafe<class ThreadedIOLoopRun::Observer>::Notify"),
                     &Observer::OnStateChanged);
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
    if (!state_.running()) return;
  }
  EndRunImpl();
}
