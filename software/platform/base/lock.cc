/*
 * Wraps std::mutex with an owner_ field that records the holding thread only so AssertAcquired can
 * check it. ConditionVariable waits on the same mutex and keeps owner_ in step across each wait.
 */
#include "platform/base/lock.h"

#include <algorithm>

#include "platform/base/check.h"

namespace base {

void Lock::Acquire() {
  mutex_.lock();
  owner_.store(pthread_self(), std::memory_order_relaxed);
}

void Lock::Release() {
  // owner_ is cleared before unlocking, so it never names a thread that no longer holds the lock.
  owner_.store(0, std::memory_order_relaxed);
  mutex_.unlock();
}

bool Lock::Try() {
  if (!mutex_.try_lock()) return false;
  owner_.store(pthread_self(), std::memory_order_relaxed);
  return true;
}

void ConditionVariable::Wait() {
  lock_->AssertAcquired();
  lock_->owner_.store(0, std::memory_order_relaxed);
  // adopt_lock wraps the mutex that is already held without locking it again, and release() below
  // detaches it so the unique_lock does not unlock what the Lock still owns. The wait can return
  // without a notify, so callers recheck their condition.
  std::unique_lock<std::mutex> held(lock_->mutex_, std::adopt_lock);
  cv_.wait(held);
  held.release();
  lock_->owner_.store(pthread_self(), std::memory_order_relaxed);
}

void ConditionVariable::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  lock_->AssertAcquired();
  lock_->owner_.store(0, std::memory_order_relaxed);
  std::unique_lock<std::mutex> held(lock_->mutex_, std::adopt_lock);
  cv_.wait_until(held, deadline);
  held.release();
  lock_->owner_.store(pthread_self(), std::memory_order_relaxed);
}

void ConditionVariable::TimedWait(TimeDelta timeout) {
  // Negative timeouts are clamped to zero, which gives an immediate timed wait.
  WaitUntil(std::chrono::steady_clock::now() +
            std::chrono::microseconds(std::max<int64_t>(0, timeout.InMicroseconds())));
}

void Lock::AssertAcquired() const {
  DEBUG_CHECK(pthread_equal(owner_.load(std::memory_order_relaxed), pthread_self()) != 0);
}

void RecursiveLock::Acquire() {
  mutex_.lock();
  // Each Acquire locks mutex_ again and raises depth_, so Release must be called as often; owner_
  // changes only on the outermost pair.
  if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void RecursiveLock::Release() {
  if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
  mutex_.unlock();
}

void RecursiveLock::AssertAcquired() const {
  DEBUG_CHECK(owner_.load(std::memory_order_relaxed) == std::this_thread::get_id());
}

}  // namespace base
