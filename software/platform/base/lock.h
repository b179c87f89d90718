// Non-recursive lock, its scoped helpers and the condition variable that waits on it.
//
// A `Lock` may be shared by any threads; taking it twice on one thread deadlocks (it is not
// recursive). `AssertAcquired` checks, in every build, that the calling thread holds it.
// The lock is a capability for clang's thread-safety analysis (thread_annotations.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/base/thread_annotations.h"
#include "platform/base/time.h"

namespace base {

class CAPABILITY("mutex") Lock {
 public:
  Lock() = default;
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
  std::atomic<std::thread::id> owner_{};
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
