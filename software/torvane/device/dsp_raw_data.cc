/*
 * A waveform block that takes one pool frame at construction and returns it at destruction.
 */
#include "torvane/device/dsp_raw_data.h"

#include "platform/base/logging.h"

namespace torvane {

DSPRawData::DSPRawData(scoped_refptr<MemoryFramePool> pool) : pool_(std::move(pool)) {
  DEBUG_CHECK(alloc_ok_ == false);
  if (!pool_) return;
  data_ = pool_->Alloc();
  if (data_ == nullptr) return;
  capacity_ = pool_->frame_size();
  alloc_ok_ = true;
}

DSPRawData::~DSPRawData() {
  // Only a frame that was actually taken goes back to the pool.
  if (alloc_ok_) pool_->Free(data_);
}

void DSPRawData::set_size(int size) {
  DEBUG_CHECK(0 <= size && size <= capacity_);
  // Clamps the value to 0..capacity in case the check does not stop the call.
  size_ = size < 0 ? 0 : (size > capacity_ ? capacity_ : size);
}

}  // namespace torvane
