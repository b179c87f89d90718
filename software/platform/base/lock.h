// Non-recursive lock and its scoped helpers.
//
// A `Lock` may be shared by any threads; taking it twice on one thread deadlocks (it is not
// recursive). `AssertAcquired` checks, in every build, that the calling thread holds it.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace base {

class Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Acquire();
  void Release();
  bool Try();
  // Logs a failed check when the calling thread does not hold the lock.
  void AssertAcquired() const;

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
};

// Holds the lock for its scope.
class AutoLock {
 public:
  explicit AutoLock(Lock& lock) : lock_(lock) { lock_.Acquire(); }
  ~AutoLock() { lock_.Release(); }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  Lock& lock_;
};

// Releases a held lock for its scope and takes it again at the end.
class AutoUnlock {
 public:
  explicit AutoUnlock(Lock& lock) : lock_(lock) {
    lock_.AssertAcquired();
    lock_.Release();
  }
  ~AutoUnlock() { lock_.Acquire(); }
  AutoUnlock(const AutoUnlock&) = delete;
  AutoUnlock& operator=(const AutoUnlock&) = delete;

 private:
  Lock& lock_;
};

}  // namespace base
