// A pair of counters that a collector adds to and the runner reads: bytes in the total, blocks
// or reads in the count. Any thread; every operation takes the lock.
#pragma once

#include <cstdint>

#include "platform/base/lock.h"

class ReadStatistics {
 public:
  ReadStatistics() = default;
  ReadStatistics(const ReadStatistics&) = delete;
  ReadStatistics& operator=(const ReadStatistics&) = delete;

  // Adds `n` to the total and 1 to the count.
  void Update(int64_t n);
  // Adds `total` to the total and `count` to the count.
  void Update(int64_t total, int64_t count);
  void Set(int64_t total, int64_t count);
  void Reset();
  // Copies both out; a null pointer is skipped.
  void Get(int64_t* total, int64_t* count);

 private:
  base::Lock lock_;
  int64_t total_ GUARDED_BY(lock_) = 0;
  int64_t count_ GUARDED_BY(lock_) = 0;
};
