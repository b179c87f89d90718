// Binders: typed views of one field of a register image.
//
// A binder holds a pointer into an image (register_memory.h) and never owns it; the image must
// outlive it. Multi-byte fields are little-endian unless a binder is built with its big-endian
// flag (no block of the acquisition board uses that). Binders live on the device thread with
// their image.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace torvane {
namespace device {

namespace internal {
// The `bytes` bytes at `ptr` as an unsigned value in the given byte order, and back.
uint32_t LoadBytes(const uint8_t* ptr, int bytes, bool big_endian);
void StoreBytes(uint8_t* ptr, int bytes, bool big_endian, uint32_t value);
}  // namespace internal

// One bit of one byte. Active-low fields are inverted: setting true clears the bit.
class BoolBind {
 public:
  // `index` 0..7 and a non-null `ptr` are checked (debug checks); a binder that fails them
  // reads false and writes nothing.
  BoolBind(uint8_t* ptr, int index, bool active_high);

  void Set(bool value);
  bool Get() const;

 private:
  uint8_t* ptr_;
  int index_;
  bool inverted_;
};

// An 8-, 16- or 32-bit field.
template <typename T>
class ValueBind {
  static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t>);

 public:
  ValueBind(uint8_t* ptr, bool big_endian) : ptr_(ptr), big_endian_(big_endian) {}

  void Set(T value) { internal::StoreBytes(ptr_, sizeof(T), big_endian_, value); }
  T Get() const { return static_cast<T>(internal::LoadBytes(ptr_, sizeof(T), big_endian_)); }

 private:
  uint8_t* ptr_;
  bool big_endian_;
};

// Bits start..end (inclusive, 0..31, given in either order) of a 32-bit word.
class Uint32SubBind {
 public:
  Uint32SubBind(uint8_t* ptr, bool big_endian, int start_index, int end_index);

  uint32_t MaxValue() const;
  // Replaces the field's bits and keeps the others; a value above MaxValue ends the process.
  void Set(uint32_t value);
  uint32_t Get() const;

 private:
  uint32_t Mask() const { return MaxValue() << start_; }

  uint8_t* ptr_;
  bool big_endian_;
  int start_;
  int end_;
};

// A 16-bit value kept in two separate bytes of a block: low byte at the first offset and high
// byte at the second (traded with the big-endian flag).
class Uint16SplitBind {
 public:
  Uint16SplitBind(uint8_t* ptr, int first_offset, int second_offset, bool big_endian);

  void Set(uint16_t value);
  uint16_t Get() const;

 private:
  uint8_t* ptr_;
  int low_;
  int high_;
};

}  // namespace device
}  // namespace torvane
