// A bounded set of equal-sized frames, created lazily and recycled.
//
// Any thread may `Alloc`, `Free` and set the callback; every field is guarded by `lock_`. The
// have-free callback runs outside that lock, on the thread that frees a frame, each time the
// free list goes from empty to one frame (and at once from `SetHaveFreeCallback` when frames are
// free), so it may call `Alloc`. Frames still handed out when the pool is destroyed are not
// freed (a warning says so); each bulk holds a reference to its pool to prevent that.
#pragma once

#include <deque>
#include <list>

#include "platform/base/callback.h"
#include "platform/base/lock.h"
#include "platform/base/ref_counted.h"

namespace torvane {

// The DSP collector's and the simulation's pools: 40 frames of 10 MiB.
constexpr int kBulkFrameSize = 0xA00000;
constexpr int kBulkFramePoolSize = 40;

class MemoryFramePool : public base::RefCountedThreadSafe<MemoryFramePool> {
 public:
  MemoryFramePool(int frame_size, int pool_size);

  // A frame of `frame_size` bytes, or null when `pool_size` frames are handed out.
  char* Alloc();
  // Gives a frame back; one the pool did not hand out ends the process.
  void Free(char* frame);
  void SetHaveFreeCallback(base::Closure callback);
  int frame_size() const { return frame_size_; }

 private:
  friend struct base::DefaultRefCountedThreadSafeTraits<MemoryFramePool>;
  ~MemoryFramePool();

  std::list<char*> alloced GUARDED_BY(lock_);  // handed out
  std::deque<char*> free_ GUARDED_BY(lock_);   // returned, oldest first
  const int frame_size_;
  const int pool_size_;
  base::Closure have_free_ GUARDED_BY(lock_);
  base::Lock lock_;
};

}  // namespace torvane
