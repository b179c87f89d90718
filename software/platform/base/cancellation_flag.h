// A flag that one thread sets and others read; once set it stays set. Any thread.
#pragma once

#include <atomic>

namespace base {

class CancellationFlag {
 public:
  void Set() { flag_.store(true, std::memory_order_release); }
  bool IsSet() const { return flag_.load(std::memory_order_acquire); }
  // For reuse between runs only, when no other thread can be reading.
  void UnsafeResetForTesting() { flag_.store(false, std::memory_order_relaxed); }

 private:
  std::atomic<bool> flag_{false};
};

}  // namespace base
