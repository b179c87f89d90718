// One waveform block as the DSP board delivered it: a frame of a MemoryFramePool with the
// bytes a read filled, handed to the readers of a wave queue.
//
// Reference counted (thread-safe count); written only by the read that fills it (or the
// simulation that packs it) before it is pushed, immutable afterwards, so any thread may read
// it then. The frame goes back to the pool with the last reference; the block holds a
// reference to its pool.
#pragma once

#include <cstdint>

#include "platform/base/export.h"
#include "platform/base/ref_counted.h"
#include "torvane/device/memory_frame_pool.h"

namespace torvane {

class TORVANE_EXPORT DSPRawData : public base::RefCountedThreadSafe<DSPRawData> {
 public:
  // Takes one frame of `pool`; `alloc_ok` tells whether it got one.
  explicit DSPRawData(scoped_refptr<MemoryFramePool> pool);
  DSPRawData(const DSPRawData&) = delete;
  DSPRawData& operator=(const DSPRawData&) = delete;

  bool alloc_ok() const { return alloc_ok_; }
  uint8_t* data() const { return reinterpret_cast<uint8_t*>(data_); }
  // The pool's frame size; 0 without a frame.
  int capacity() const { return capacity_; }
  // Bytes filled, at most the capacity.
  int size() const { return size_; }
  void set_size(int size);

 private:
  friend struct base::DefaultRefCountedThreadSafeTraits<DSPRawData>;
  ~DSPRawData();

  char* data_ = nullptr;
  int capacity_ = 0;
  int size_ = 0;
  scoped_refptr<MemoryFramePool> pool_;
  bool alloc_ok_ = false;
};

}  // namespace torvane
