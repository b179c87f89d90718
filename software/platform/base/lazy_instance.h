// Objects created on first use: lazy instances and singletons.
//
// `LazyInstance<T>` is a namespace-scope object with no constructor run at start-up
// (`static base::LazyInstance<T> x = LAZY_INSTANCE_INITIALIZER;`); the first `Pointer()` or
// `Get()` on any thread creates the T, exactly once. When an `AtExitManager` exists at that
// time, the T is destroyed with it (and a later use creates a new one); otherwise it lives until
// the process ends. `LazyInstance<T>::Leaky` is never destroyed.
// `Singleton<T>::get()` is the same for a class's one process-wide object.
// Pointer() is thread-safe; the T's own thread-safety is the T's business.
#pragma once

#include <atomic>

#include "platform/base/at_exit.h"
#include "platform/base/lock.h"

namespace base {

template <typename T, bool kLeaky = false>
class LazyInstance {
 public:
  using Leaky = LazyInstance<T, true>;

  T* Pointer() {
    T* p = instance_.load(std::memory_order_acquire);
    if (p) return p;
    AutoLock lock(CreationLock());
    p = instance_.load(std::memory_order_relaxed);
    if (!p) {
      p = new T();
      instance_.store(p, std::memory_order_release);
      if (!kLeaky) AtExitManager::RegisterCallback(&LazyInstance::OnExit, this);
    }
    return p;
  }
  T& Get() { return *Pointer(); }

  std::atomic<T*> instance_;

 private:
  // Makes one T at a time; instance_ is atomic, read without it once made.
  static Lock& CreationLock() {
    static Lock* lock = new Lock;
    return *lock;
  }
  static void OnExit(void* self) {
    auto* lazy = static_cast<LazyInstance*>(self);
    T* p = lazy->instance_.exchange(nullptr);
    delete p;
  }
};

#define LAZY_INSTANCE_INITIALIZER \
  {}

template <typename T>
class Singleton {
 public:
  static T* get() { return Instance().Pointer(); }

 private:
  static LazyInstance<T>& Instance() {
    static LazyInstance<T> instance = LAZY_INSTANCE_INITIALIZER;
    return instance;
  }
};

}  // namespace base
