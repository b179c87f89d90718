// Pickles: the payload of an IPC message, written field by field and read back in order.
//
// Every field starts on a 4-byte boundary and is padded to one: 16-bit and 32-bit integers take
// 4 bytes (little-endian, then zero padding); a text is a 32-bit count of UTF-16 units, then the
// units (UTF-16LE), padded. Texts are UTF-8 in memory; the conversion is strict both ways.
// A Pickle is a plain value; a PickleIterator reads one and must not outlive it. Neither is
// shared between threads while one of them writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

class Pickle {
 public:
  // Texts longer than this many UTF-16 units are neither written nor read.
  static constexpr size_t kMaxString16Units = 1 << 20;

  Pickle() = default;
  // A pickle holding a copy of `size` payload bytes (as received).
  Pickle(const char* data, size_t size) : payload_(data, size) {}

  const char* payload() const { return payload_.data(); }
  size_t payload_size() const { return payload_.size(); }

  void WriteUInt16(uint16_t value);
  void WriteInt16(int16_t value) { WriteUInt16(static_cast<uint16_t>(value)); }
  void WriteUInt32(uint32_t value);
  void WriteInt(int value) { WriteUInt32(static_cast<uint32_t>(value)); }
  // False (nothing written) for invalid UTF-8 or a text longer than kMaxString16Units.
  bool WriteString16(std::string_view utf8);

 private:
  void WriteAligned(const void* bytes, size_t size);

  std::string payload_;
};

// Reads the fields of a pickle from the first. Every read is bounded by the payload: a read
// that does not fit, or a text that is not valid UTF-16, answers false and leaves the output and
// the position unchanged.
class PickleIterator {
 public:
  explicit PickleIterator(const Pickle& pickle) : data_(pickle.payload()), size_(pickle.payload_size()) {}

  bool ReadUInt16(uint16_t* result);
  bool ReadInt16(int16_t* result);
  bool ReadUInt32(uint32_t* result);
  bool ReadInt(int* result);
  bool ReadString16(std::string* utf8);

  // Bytes not yet read.
  size_t remaining() const { return size_ - offset_; }

 private:
  // The next `size` bytes (the position then moves past their padding), or null when they do
  // not fit.
  const char* Advance(size_t size);

  const char* data_;
  size_t size_;
  size_t offset_ = 0;
};

}  // namespace base
