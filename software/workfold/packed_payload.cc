/*
 * Decodes the packed waveform payload described in the header into 8-bit samples. Both entry
 * points check the head the same way. The stream is walked through a BitReader that reports its
 * end instead of reading past it.
 */
#include "workfold/packed_payload.h"

#include <cstring>

namespace {

// Little-endian: bytes 01 02 00 00 give 0x0201.
uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Bits of a byte stream, least significant first, never read past its end.
class BitReader {
 public:
  BitReader(const uint8_t* data, uint64_t bytes) : data_(data), bits_(bytes * 8) {}
  bool Next(uint32_t* bit) {
    if (position_ >= bits_) return false;
    *bit = (data_[position_ >> 3] >> (position_ & 7)) & 1;
    ++position_;
    return true;
  }

 private:
  const uint8_t* data_;
  uint64_t bits_;
  uint64_t position_ = 0;
};

}  // namespace

int32_t GetPackedSampleCount(const uint8_t* payload, uint32_t length) {
  if (payload == nullptr || length < kPackedHeadSize || ReadLe32(payload) != kPackedMagic) return -1;
  return static_cast<int32_t>(ReadLe32(payload + 4));
}

int32_t UnpackWaveSamples(const uint8_t* payload, uint32_t length, uint8_t* destination, uint32_t capacity) {
  if (payload == nullptr || length < kPackedHeadSize || ReadLe32(payload) != kPackedMagic) return -1;
  const int32_t n = static_cast<int32_t>(ReadLe32(payload + 4));
  if (n <= 0) return n;
  if (destination == nullptr || capacity < static_cast<uint32_t>(n)) return -2;
  BitReader bits(payload + kPackedHeadSize, length - kPackedHeadSize);
  uint8_t sample = 128;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t bit = 0;
    int ones = 0;
    for (;;) {
      if (!bits.Next(&bit)) return -4;
      if (bit == 0) break;
      // The header allows at most nine one-bits, so a tenth refuses the stream before f could
      // reach 2^10.
      if (++ones >= 10) return -3;
    }
    uint32_t v = 0;
    for (int b = 0; b < ones; ++b) {
      if (!bits.Next(&bit)) return -4;
      v |= bit << b;
    }
    // Bits 1 1 0 1 0 give two ones and v = 1, so f = 5 (odd, +2); a lone 0 gives f = 1, a
    // difference of 0; bits 1 0 0 give f = 2, which is -1.
    const uint32_t f = (1u << ones) + v;
    const int32_t difference = (f & 1) ? static_cast<int32_t>(f / 2) : -static_cast<int32_t>(f / 2);
    // Wraps modulo 256: 250 + 10 gives 4.
    sample = static_cast<uint8_t>(sample + difference);
    destination[i] = sample;
  }
  return n;
}
