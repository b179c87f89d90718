// A byte budget for blocks of any size.
//
// Any thread may `Alloc` and `Free`; every field is guarded by `lock_`. Blocks still handed out
// when the pool is destroyed are not freed (a warning says so); each bulk holds a reference to
// its pool to prevent that.
#pragma once

#include <cstdint>
#include <map>

#include "platform/base/lock.h"
#include "platform/base/ref_counted.h"

namespace torvane {

// The simulation's budget for its frame bulks (20 MiB) and the oscilloscope collector's (100 MiB).
constexpr int kSimulateFrameBudget = 0x1400000;
constexpr int kOscCaptureBudget = 0x6400000;

class MemoryUsagePool : public base::RefCountedThreadSafe<MemoryUsagePool> {
 public:
  explicit MemoryUsagePool(int budget);

  // A block of `size` bytes, or null when it would take the bytes handed out above the budget
  // (or the size is negative).
  char* Alloc(int size);
  // Gives a block back; one the pool did not hand out fails a check and is left alone.
  void Free(char* block);

 private:
  friend struct base::DefaultRefCountedThreadSafeTraits<MemoryUsagePool>;
  ~MemoryUsagePool();

  std::map<char*, int> alloced_ GUARDED_BY(lock_);  // block -> size
  const int budget_;
  int64_t used_ GUARDED_BY(lock_) = 0;
  base::Lock lock_;
};

}  // namespace torvane
