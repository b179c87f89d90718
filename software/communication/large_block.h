// Memory for message buffers, and kept blocks for buffers taken again and again (below).
// Blocks of kLargeBlockBytes and more are mapped from the system and unmapped when freed, so a
// buffer that grew for one large message gives its memory back once it shrinks, whatever the C
// library's allocator would keep for later use. Smaller blocks come from the ordinary
// allocator. Any thread may call.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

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

// Kept blocks: memory a process takes again and again at the same sizes (a recording run's
// channel rings and frame buffer). A block given back is kept for the next taker of its size (up
// to kKeptBytes in all) instead of going back to the system. Memory the process has not written
// yet costs a page fault per page at its first write, and on a virtual machine each such fault
// can cost as much as writing the page many times over; a run that starts in the memory of the
// last one starts at once.

// What is kept at most, in all: the buffers of one recording run, with room to spare.
constexpr size_t kKeptBytes = size_t{256} << 20;

// A block of `bytes`, its contents undefined; null when the memory is not there.
TORVANE_EXPORT void* TakeKeptBlock(size_t bytes) noexcept;
// Gives back a block of TakeKeptBlock, `bytes` as given there.
TORVANE_EXPORT void GiveBackKeptBlock(void* block, size_t bytes) noexcept;

// `count` records of T in a kept block, their contents undefined until Zero(); std::bad_alloc
// when the memory is not there.
template <typename T>
class KeptArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  explicit KeptArray(size_t count) : count_(count) {
    void* block = count > static_cast<size_t>(-1) / sizeof(T) ? nullptr : TakeKeptBlock(count * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(block);
  }
  ~KeptArray() { GiveBackKeptBlock(data_, count_ * sizeof(T)); }
  KeptArray(const KeptArray&) = delete;
  KeptArray& operator=(const KeptArray&) = delete;

  void Zero() { std::memset(static_cast<void*>(data_), 0, count_ * sizeof(T)); }
  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return count_; }
  T& operator[](size_t k) { return data_[k]; }
  const T& operator[](size_t k) const { return data_[k]; }

 private:
  T* data_ = nullptr;
  size_t count_ = 0;
};

}  // namespace comm
