/*
 * Implements the locked counter pair. Each change to both counters happens under one lock hold, so
 * Get never pairs a total from one update with a count from another.
 */
#include "torvane/device/read_statistics.h"

void ReadStatistics::Update(int64_t n) { Update(n, 1); }

void ReadStatistics::Update(int64_t total, int64_t count) {
  base::AutoLock lock(lock_);
  total_ += total;
  count_ += count;
}

void ReadStatistics::Set(int64_t total, int64_t count) {
  base::AutoLock lock(lock_);
  total_ = total;
  count_ = count;
}

void ReadStatistics::Reset() { Set(0, 0); }

void ReadStatistics::Get(int64_t* total, int64_t* count) {
  base::AutoLock lock(lock_);
  if (total) *total = total_;
  if (count) *count = count_;
}
