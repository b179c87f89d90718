/*
 * Implements the binders as direct byte access to a register image. LoadBytes and StoreBytes build
 * and split an unsigned value one byte at a time in either byte order, and ValueBind and
 * Uint32SubBind go through them. BoolBind and Uint16SplitBind touch single bytes and treat a null
 * pointer as a field that reads false or 0 and ignores writes. Bad arguments are debug checks:
 * BoolBind drops its pointer on a bad index, while Uint32SubBind clamps its bounds.
 */
#include "torvane/device/register/register_bind.h"

#include <algorithm>
#include <utility>

#include "platform/base/logging.h"

namespace torvane {
namespace device {

namespace internal {

uint32_t LoadBytes(const uint8_t* ptr, int bytes, bool big_endian) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    // Byte i holds bits 8*i and up in little-endian order, and big-endian reverses this: bytes
    // {0x12, 0x34} load as 0x3412 little-endian and 0x1234 big-endian.
    const int shift = 8 * (big_endian ? bytes - 1 - i : i);
    value |= uint32_t{ptr[i]} << shift;
  }
  return value;
}

void StoreBytes(uint8_t* ptr, int bytes, bool big_endian, uint32_t value) {
  for (int i = 0; i < bytes; ++i) {
    const int shift = 8 * (big_endian ? bytes - 1 - i : i);
    ptr[i] = static_cast<uint8_t>(value >> shift);
  }
}

}  // namespace internal

BoolBind::BoolBind(uint8_t* ptr, int index, bool active_high) : ptr_(ptr), index_(index), inverted_(!active_high) {
  // A bad index nulls the pointer so that Set and Get never shift by it.
  if (!DEBUG_CHECK(index >= 0 && index <= 7)) ptr_ = nullptr;
  DEBUG_CHECK(ptr);
}

void BoolBind::Set(bool value) {
  if (ptr_ == nullptr) return;
  const uint8_t bit = static_cast<uint8_t>(1u << index_);
  if (value != inverted_)
    *ptr_ |= bit;
  else
    *ptr_ &= static_cast<uint8_t>(~bit);
}

bool BoolBind::Get() const {
  if (ptr_ == nullptr) return false;
  const bool bit = (*ptr_ >> index_) & 1;
  return bit != inverted_;
}

Uint32SubBind::Uint32SubBind(uint8_t* ptr, bool big_endian, int start_index, int end_index)
    : ptr_(ptr), big_endian_(big_endian) {
  DEBUG_CHECK(0 <= start_index && start_index <= 31);
  DEBUG_CHECK(0 <= end_index && end_index <= 31);
  // Clamping keeps the shifts within 0..31 even when the checks above do not stop execution.
  start_index = std::clamp(start_index, 0, 31);
  end_index = std::clamp(end_index, 0, 31);
  if (start_index > end_index) std::swap(start_index, end_index);
  start_ = start_index;
  end_ = end_index;
}

// This is computed in 64 bits so that a full field (bits 0..31) gives 0xFFFFFFFF without shifting
// a 32-bit 1 by 32. Bits 4..7 give 0xF.
uint32_t Uint32SubBind::MaxValue() const { return static_cast<uint32_t>((uint64_t{1} << (end_ - start_ + 1)) - 1); }

void Uint32SubBind::Set(uint32_t value) {
  FATAL_CHECK(value <= MaxValue());
  uint32_t word = internal::LoadBytes(ptr_, 4, big_endian_);
  // This is a read-modify-write of the whole word: with bits 4..7 and word 0x000000A5, Set(3)
  // gives 0x00000035.
  word = (word & ~Mask()) | (value << start_);
  internal::StoreBytes(ptr_, 4, big_endian_, word);
}

uint32_t Uint32SubBind::Get() const { return (internal::LoadBytes(ptr_, 4, big_endian_) & Mask()) >> start_; }

Uint16SplitBind::Uint16SplitBind(uint8_t* ptr, int first_offset, int second_offset, bool big_endian)
    : ptr_(ptr), low_(big_endian ? second_offset : first_offset), high_(big_endian ? first_offset : second_offset) {
  DEBUG_CHECK(ptr);
}

void Uint16SplitBind::Set(uint16_t value) {
  if (ptr_ == nullptr) return;
  // For example, Set(0x1234) with offsets 2 and 5, little-endian, puts 0x34 at byte 2 and 0x12 at
  // byte 5.
  ptr_[low_] = static_cast<uint8_t>(value);
  ptr_[high_] = static_cast<uint8_t>(value >> 8);
}

uint16_t Uint16SplitBind::Get() const {
  if (ptr_ == nullptr) return 0;
  return static_cast<uint16_t>(ptr_[low_] | ptr_[high_] << 8);
}

}  // namespace device
}  // namespace torvane
