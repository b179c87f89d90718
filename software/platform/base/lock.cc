#include "platform/base/lock.h"

#include "platform/base/logging.h"

namespace base {

void Lock::Acquire() {
  mutex_.lock();
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void Lock::Release() {
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  mutex_.unlock();
}

bool Lock::Try() {
  if (!mutex_.try_lock()) return false;
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return true;
}

void Lock::AssertAcquired() const { DEBUG_CHECK(owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()); }

}  // namespace base
