/*
 * Hands out fixed-size frames, taking the oldest returned frame before allocating a new one, and
 * moves frames back on Free. Frames out plus frames free never pass pool_size, because a new frame
 * is made only when none is free and fewer than pool_size are out.
 */
#include "torvane/device/memory_frame_pool.h"

#include <algorithm>
#include <utility>

#include "platform/base/logging.h"

namespace torvane {

MemoryFramePool::MemoryFramePool(int frame_size, int pool_size) : frame_size_(frame_size), pool_size_(pool_size) {}

MemoryFramePool::~MemoryFramePool() {
  for (char* frame : free_) delete[] frame;
  if (!alloced.empty()) LOG(WARNING) << "Frame still no return";
}

char* MemoryFramePool::Alloc() {
  base::AutoLock lock(lock_);
  char* buffer;
  if (!free_.empty()) {
    buffer = free_.front();
    free_.pop_front();
    DEBUG_CHECK(buffer != NULL);
  } else if (static_cast<int>(alloced.size()) >= pool_size_) {
    return nullptr;
  } else {
    buffer = new char[static_cast<size_t>(std::max(frame_size_, 0))];
  }
  alloced.push_back(buffer);
  return buffer;
}

void MemoryFramePool::Free(char* frame) {
  if (!DEBUG_CHECK(frame != NULL)) return;
  base::Closure callback;
  {
    base::AutoLock lock(lock_);
    auto it = std::find(alloced.begin(), alloced.end(), frame);
    FATAL_CHECK_MSG(it != alloced.end(), "this frame no belong here");
    alloced.erase(it);
    // The callback is copied under the lock, so a concurrent SetHaveFreeCallback cannot swap it
    // mid-call; only the empty-to-one step picks it up.
    if (free_.empty()) callback = have_free_;
    free_.push_back(frame);
  }
  if (callback) callback();
}

void MemoryFramePool::SetHaveFreeCallback(base::Closure callback) {
  bool have_free;
  {
    base::AutoLock lock(lock_);
    have_free_ = callback;
    have_free = !free_.empty();
  }
  if (have_free && callback) callback();
}

}  // namespace torvane
