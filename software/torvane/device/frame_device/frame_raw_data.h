// One piece of the frame ring as read from the board: a byte buffer of whole 40-byte frame
// records, handed to the readers of the frame queue.
//
// Reference counted (thread-safe count); immutable once pushed to a queue, so any thread may
// read it. A plain bulk allocates its buffer itself; a pooled bulk takes it from a
// MemoryUsagePool and gives it back when its last reference goes.
#pragma once

#include <cstdint>

#include "platform/base/ref_counted.h"
#include "torvane/device/memory_usage_pool.h"

namespace torvane {

class FrameRawData : public base::RefCountedThreadSafe<FrameRawData> {
 public:
  // A plain bulk of `capacity` zeroed bytes (a negative capacity makes an empty one).
  explicit FrameRawData(int capacity);
  FrameRawData(const FrameRawData&) = delete;
  FrameRawData& operator=(const FrameRawData&) = delete;

  uint8_t* data() const { return reinterpret_cast<uint8_t*>(buffer_); }
  int capacity() const { return capacity_; }
  // The bytes actually read (at most the capacity).
  int size() const { return size_; }
  void set_size(int size);

 protected:
  friend struct base::DefaultRefCountedThreadSafeTraits<FrameRawData>;
  // No buffer yet.
  FrameRawData() = default;
  virtual ~FrameRawData();

  void set_buffer(char* buffer, int capacity, bool owns);
  char* buffer() const { return buffer_; }

 private:
  char* buffer_ = nullptr;
  int capacity_ = 0;
  int size_ = 0;
  bool owns_ = false;
};

class PooledFrameRawData : public FrameRawData {
 public:
  explicit PooledFrameRawData(scoped_refptr<MemoryUsagePool> pool);

  // Takes `size` bytes from the pool and zeroes them; false when the pool refuses. A second
  // Alloc is a debug check and is refused.
  bool Alloc(int size);

 protected:
  ~PooledFrameRawData() override;

 private:
  scoped_refptr<MemoryUsagePool> pool_;
  bool alloc_ok_ = false;
};

}  // namespace torvane
