// Non-recursive lock, its scoped helpers and the condition variable that waits on it, and the
// re-entrant lock of the few objects that are called back into while they hold their lock.
//
// A `Lock` may be shared by any threads; taking it twice on one thread deadlocks (it is not
// recursive). `AssertAcquired` checks, in every build, that the calling thread holds it. A Lock
// is constant-initialised, so one at namespace scope is usable from any static initialiser.
// Both locks are capabilities for clang's thread-safety analysis (thread_annotations.h).
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/base/thread_annotations.h"
#include "platform/base/time.h"

namespace base {

class CAPABILITY("mutex") Lock {
 public:
  constexpr Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Acquire() EXCLUSIVE_LOCK_FUNCTION();
  void Release() UNLOCK_FUNCTION();
  bool Try() EXCLUSIVE_TRYLOCK_FUNCTION(true);
  // Logs a failed check when the calling thread does not hold the lock.
  void AssertAcquired() const ASSERT_EXCLUSIVE_LOCK();

 private:
  friend class ConditionVariable;

  std::mutex mutex_;
  std::atomic<pthread_t> owner_{0};  // the holder's thread, 0 while free
};

// Holds the lock for its scope.
class SCOPED_CAPABILITY AutoLock {
 public:
  explicit AutoLock(Lock& lock) EXCLUSIVE_LOCK_FUNCTION(lock) : lock_(lock) { lock_.Acquire(); }
  ~AutoLock() UNLOCK_FUNCTION() { lock_.Release(); }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  Lock& lock_;
};

// Releases a held lock for its scope and takes it again at the end.
class SCOPED_CAPABILITY AutoUnlock {
 public:
  explicit AutoUnlock(Lock& lock) UNLOCK_FUNCTION(lock) : lock_(lock) {
    lock_.AssertAcquired();
    lock_.Release();
  }
  // A scope's destructor is its release to the analysis, even where it takes the lock again.
  ~AutoUnlock() UNLOCK_FUNCTION() { lock_.Acquire(); }
  AutoUnlock(const AutoUnlock&) = delete;
  AutoUnlock& operator=(const AutoUnlock&) = delete;

 private:
  Lock& lock_;
};

// A lock its holder may take again (each Acquire with its Release): for an object whose
// operations call each other, or are called back by what they call, while it is held. The
// analysis sees each function on its own, so a function that takes it may call others that
// take it; a function that requires it must not take it again in its own body. Prefer Lock.
class CAPABILITY("mutex") RecursiveLock {
 public:
  RecursiveLock() = default;
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void Acquire() EXCLUSIVE_LOCK_FUNCTION();
  void Release() UNLOCK_FUNCTION();
  // Logs a failed check when the calling thread does not hold the lock.
  void AssertAcquired() const ASSERT_EXCLUSIVE_LOCK();

 private:
  std::recursive_mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  uint32_t depth_ = 0;  // changed only by the holder
};

// Holds a RecursiveLock for its scope.
class SCOPED_CAPABILITY AutoRecursiveLock {
 public:
  explicit AutoRecursiveLock(RecursiveLock& lock) EXCLUSIVE_LOCK_FUNCTION(lock) : lock_(lock) { lock_.Acquire(); }
  ~AutoRecursiveLock() UNLOCK_FUNCTION() { lock_.Release(); }
  AutoRecursiveLock(const AutoRecursiveLock&) = delete;
  AutoRecursiveLock& operator=(const AutoRecursiveLock&) = delete;

 private:
  RecursiveLock& lock_;
};

// Waits for a change made under a Lock. Wait and TimedWait must be called with the lock held;
// they release it while waiting and hold it again when they return. Wake-ups may be spurious:
// callers wait in a loop over their condition. Signal and Broadcast may be called with or
// without the lock. The lock must outlive the condition variable.
class ConditionVariable {
 public:
  explicit ConditionVariable(Lock* lock) : lock_(lock) {}
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  // The holder of the lock is checked at run time: the analysis cannot tie lock_ to the name
  // the caller took it by.
  void Wait();
  // Waits at most `timeout` (a zero or negative one only releases and retakes the lock).
  void TimedWait(TimeDelta timeout);
  // Waits at most until `deadline` on the steady clock.
  void WaitUntil(std::chrono::steady_clock::time_point deadline);

  void Signal() { cv_.notify_one(); }
  void Broadcast() { cv_.notify_all(); }

 private:
  Lock* const lock_;
  std::condition_variable cv_;
};

}  // namespace base
