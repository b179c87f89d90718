// An observer list shared by threads; each observer is called on the thread that added it.
//
// Reference counted; any thread may `Notify`. `AddObserver` and `RemoveObserver` are called on
// the observer's own thread, which must have a current task runner (a message loop or an
// installed manual runner). `Notify` posts one task to each thread that has added observers; when the
// task runs there, it calls the observers registered on that thread at that time, so an observer
// removed before the task runs is not called. The list holds no reference to its observers:
// remove an observer before destroying it.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "platform/base/lock.h"
#include "platform/base/observer_list.h"
#include "platform/base/platform_thread.h"
#include "platform/base/task_runner.h"

namespace base {

template <class ObserverType>
class ObserverListThreadSafe : public RefCountedThreadSafe<ObserverListThreadSafe<ObserverType>> {
 public:
  ObserverListThreadSafe() = default;

  void AddObserver(ObserverType* obs) {
    scoped_refptr<MessageLoopProxy> runner = MessageLoopProxy::current();
    CHECK_OR_RETURN(runner, );
    AutoLock lock(lock_);
    std::unique_ptr<Context>& ctx = contexts_[PlatformThread::CurrentId()];
    if (!ctx) ctx = std::make_unique<Context>();
    ctx->runner = runner;  // a thread id may come back on a new thread with a new runner
    ctx->list.AddObserver(obs);
  }

  void RemoveObserver(ObserverType* obs) {
    AutoLock lock(lock_);
    auto it = contexts_.find(PlatformThread::CurrentId());
    if (it != contexts_.end()) it->second->list.RemoveObserver(obs);
  }

  // Calls fn(observer) for every observer, each on its own thread, later.
  void Notify(const Location& from_here, std::function<void(ObserverType*)> fn) {
    scoped_refptr<ObserverListThreadSafe> self(this);
    AutoLock lock(lock_);
    for (auto& [thread_id, ctx] : contexts_) {
      PlatformThreadId id = thread_id;
      ctx->runner->PostTask(from_here, [self, id, fn] { self->NotifyOnThread(id, fn); });
    }
  }

  template <typename Method, typename... Args>
  void Notify(const Location& from_here, Method method, Args... args) {
    Notify(from_here, std::function<void(ObserverType*)>([=](ObserverType* obs) { (obs->*method)(args...); }));
  }

 private:
  friend struct DefaultRefCountedThreadSafeTraits<ObserverListThreadSafe<ObserverType>>;
  ~ObserverListThreadSafe() = default;

  struct Context {
    scoped_refptr<MessageLoopProxy> runner;
    ObserverList<ObserverType> list;
  };

  void NotifyOnThread(PlatformThreadId id, const std::function<void(ObserverType*)>& fn) {
    Context* ctx = nullptr;
    {
      AutoLock lock(lock_);
      auto it = contexts_.find(id);
      if (it == contexts_.end()) return;
      ctx = it->second.get();  // contexts are never erased, and only this thread changes its list
    }
    ctx->list.ForEach(fn);
  }

  Lock lock_;
  std::map<PlatformThreadId, std::unique_ptr<Context>> contexts_ GUARDED_BY(lock_);
};

}  // namespace base
