// Memory for message buffers. Blocks of kLargeBlockBytes and more are mapped from the system
// and unmapped when freed, so a buffer that grew for one large message gives its memory back
// once it shrinks, whatever the C library's allocator would keep for later use. Smaller
// blocks come from the ordinary allocator. Any thread may call.
#pragma once

#include <cstddef>
#include <new>

#include "platform/base/export.h"

namespace comm {

constexpr size_t kLargeBlockBytes = 1 << 20;

// Null when the memory is not there.
TORVANE_EXPORT void* AllocateBlock(size_t bytes) noexcept;
// `bytes` as given to AllocateBlock.
TORVANE_EXPORT void FreeBlock(void* block, size_t bytes) noexcept;

template <typename T>
struct LargeBlockAllocator {
  using value_type = T;
  LargeBlockAllocator() = default;
  template <typename U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) {}
  T* allocate(size_t n) {
    void* block = n > static_cast<size_t>(-1) / sizeof(T) ? nullptr : AllocateBlock(n * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t n) noexcept { FreeBlock(block, n * sizeof(T)); }
  template <typename U>
  bool operator==(const LargeBlockAllocator<U>&) const {
    return true;
  }
};

// One block owned (a receive buffer).
class LargeBlock {
 public:
  LargeBlock() = default;
  explicit LargeBlock(size_t bytes)
      : data_(static_cast<unsigned char*>(AllocateBlock(bytes))), size_(data_ ? bytes : 0) {}
  ~LargeBlock() { FreeBlock(data_, size_); }
  LargeBlock(LargeBlock&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  LargeBlock& operator=(LargeBlock&& other) noexcept {
    if (this != &other) {
      FreeBlock(data_, size_);
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }

  unsigned char* get() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace comm
