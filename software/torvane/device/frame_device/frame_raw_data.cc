/*
 * Holds a frame bulk's buffer, capacity and length. The plain constructor allocates zeroed bytes
 * and owns them. PooledFrameRawData borrows a block from a MemoryUsagePool and marks it not owned,
 * so the base destructor leaves it alone and the pooled destructor returns it.
 */
#include "torvane/device/frame_device/frame_raw_data.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/base/logging.h"

namespace torvane {

FrameRawData::FrameRawData(int capacity) {
  capacity = std::max(capacity, 0);
  set_buffer(new char[static_cast<size_t>(capacity)](), capacity, true);
}

FrameRawData::~FrameRawData() {
  if (owns_) delete[] buffer_;
}

// Example: with capacity 100, set_size(150) stores 100 and set_size(-1) stores 0.
void FrameRawData::set_size(int size) { size_ = std::clamp(size, 0, capacity_); }

void FrameRawData::set_buffer(char* buffer, int capacity, bool owns) {
  buffer_ = buffer;
  capacity_ = capacity;
  owns_ = owns;
}

PooledFrameRawData::PooledFrameRawData(scoped_refptr<MemoryUsagePool> pool) : pool_(std::move(pool)) {
  FATAL_CHECK(pool_);
}

PooledFrameRawData::~PooledFrameRawData() {
  // A bulk whose Alloc was refused holds no block, so nothing goes back to the pool.
  if (alloc_ok_) pool_->Free(buffer());
}

bool PooledFrameRawData::Alloc(int size) {
  if (!DEBUG_CHECK(alloc_ok_ == false)) return false;
  char* block = pool_->Alloc(size);
  if (block == nullptr) return false;
  // A read that delivers fewer bytes than asked must not hand out old heap bytes.
  std::memset(block, 0, static_cast<size_t>(size));
  set_buffer(block, size, false);
  alloc_ok_ = true;
  return true;
}

}  // namespace torvane
