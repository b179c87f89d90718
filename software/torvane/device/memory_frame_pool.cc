#include "torvane/device/memory_frame_pool.h"

#include <algorithm>
#include <utility>

#include "platform/base/logging.h"

namespace torvane {

MemoryFramePool::MemoryFramePool(int frame_size, int pool_size) : frame_size_(frame_size), pool_size_(pool_size) {}

MemoryFramePool::~MemoryFramePool() {
  for (char* frame : free_) delete[] frame;
  if (!alloced_.empty()) LOG(WARNING) << "Frame still no return";
}

char* MemoryFramePool::Alloc() {
  base::AutoLock lock(lock_);
  char* frame;
  if (!free_.empty()) {
    frame = free_.front();
    free_.pop_front();
    DEBUG_CHECK(frame != NULL);
  } else if (static_cast<int>(alloced_.size()) >= pool_size_) {
    return nullptr;
  } else {
    frame = new char[static_cast<size_t>(std::max(frame_size_, 0))];
  }
  alloced_.push_back(frame);
  return frame;
}

void MemoryFramePool::Free(char* frame) {
  if (!DEBUG_CHECK(frame != NULL)) return;
  base::Closure callback;
  {
    base::AutoLock lock(lock_);
    auto it = std::find(alloced_.begin(), alloced_.end(), frame);
    FATAL_CHECK_MSG(it != alloced_.end(), "this frame no belong here");
    alloced_.erase(it);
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
