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
  scoped_refptr<base::MessageLoopProxy> proxy;
  {
    base::AutoLock lock(lock_);
    if (started_) return;
    started_ = true;
    proxy = run_proxy_;
  }
  scoped_refptr<ThreadedIOLoopRun> self(this);
  if (!DEBUG_CHECK(proxy) ||
      !proxy->PostTask(FROM_HERE_WITH_NAME("ThreadedIOLoopRun::Start"), [self] { self->InitRun(); })) {
    LOG(WARNING) << "ThreadedIOLoopRun::Start: the run thread takes no tasks; not started";
    base::AutoLock lock(lock_);
    started_ = stop_ = running_ = false;
  }
}

void ThreadedIOLoopRun::Stop() {
  scoped_refptr<base::MessageLoopProxy> proxy;
  {
    base::AutoLock lock(lock_);
    if (!started_ || stop_) return;
    stop_ = true;
    proxy = run_proxy_;
  }
  scoped_refptr<ThreadedIOLoopRun> self(this);
  if (!proxy || !proxy->PostTask(FROM_HERE_WITH_NAME("ThreadedIOLoopRun::Stop"), [self] { self->EndRun(); })) {
    // The run thread has ended, and every run on it with it.
    LOG(WARNING) << "ThreadedIOLoopRun::Stop: the run thread takes no tasks; left idle";
    base::AutoLock lock(lock_);
    started_ = stop_ = running_ = false;
  }
}

bool ThreadedIOLoopRun::IsRunning() {
  base::AutoLock lock(lock_);
  return running_;
}

bool ThreadedIOLoopRun::NeedStop() {
  base::AutoLock lock(lock_);
  return stop_;
}

bool ThreadedIOLoopRun::UpdateState(bool finish) {
  base::AutoLock lock(lock_);
  if (stop_) {
    started_ = stop_ = running_ = false;
    return false;
  }
  if (finish) {
    running_ = false;
    return false;
  }
  return true;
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
  {
    base::AutoLock lock(lock_);
    if (stop_) {
      // The stop came before this task ran.
      started_ = stop_ = running_ = false;
      stopped = true;
    } else if (!running_) {
      running_ = true;
      now_running = true;
    }
  }
  if (now_running) OnStateChanged();
  if (stopped)
    OnStop();
  else
    InitRunImpl();
}

void ThreadedIOLoopRun::EndRun() {
  {
    base::AutoLock lock(lock_);
    if (!running_) return;
  }
  EndRunImpl();
}
