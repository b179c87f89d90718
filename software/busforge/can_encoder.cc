#include "busforge/can_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "busforge/crc.h"

namespace {

// CRC delimiter, acknowledge slot, acknowledge delimiter and seven end-of-frame bits.
constexpr int kTailBits = 10;
// Longest frame: idle bit, extended arbitration and control fields, 8 data bytes and the
// CRC make 119 bits; stuffing adds at most one bit in four, the tail ten more.
constexpr size_t kMaxRawBits = 128;
constexpr size_t kMaxBits = 192;
static_assert(119 <= kMaxRawBits && 119 + 119 / 4 + 1 + kTailBits <= kMaxBits);

// A fixed-capacity sequence of bit values, one per byte.
template <size_t N>
struct BitArray {
  std::array<uint8_t, N> bits;
  size_t count = 0;

  void Push(uint8_t bit) { bits[count++] = bit; }
  // Appends the low `width` bits of `value`, most significant first.
  void Append(uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) Push(static_cast<uint8_t>((value >> i) & 1));
  }
};

class CCANEncoder final : public ICANEncoder {
 public:
  CCANEncoder() = default;

  void Release() override { delete this; }
  bool Encode(const CANFrameBody* body) override;
  uint32_t GetBitCount() override { return bit_count_; }
  uint32_t GetBits(uint8_t* buffer) override;
  uint16_t GetCrc() override { return crc_; }

 private:
  ~CCANEncoder() override = default;

  static uint16_t CrcOf(const BitArray<kMaxRawBits>& raw);

  BitArray<kMaxRawBits> raw_;  // unstuffed idle bit through CRC
  BitArray<kMaxBits> bits_;    // the last sequence
  uint32_t bit_count_ = 0;
  uint16_t crc_ = 0;
};

// CRC-15 over start of frame to the last data bit (raw_[1..]). The bits are packed most
// significant first and right-aligned into whole bytes; the preset is 0, so the leading zero
// padding does not change the CRC.
uint16_t CCANEncoder::CrcOf(const BitArray<kMaxRawBits>& raw) {
  const size_t n = raw.count;  // idle bit included, as in the byte count
  const size_t byte_count = (n + 7) / 8;
  uint8_t packed[kMaxRawBits / 8] = {};
  const size_t pad = byte_count * 8 - (n - 1);
  for (size_t i = 1; i < n; ++i) {
    const size_t pos = pad + (i - 1);
    packed[pos / 8] |= static_cast<uint8_t>((raw.bits[i] << 7) >> (pos % 8));
  }
  return CRC15(packed, static_cast<uint32_t>(byte_count));
}

bool CCANEncoder::Encode(const CANFrameBody* body) {
  if (!body) return false;
  const uint32_t id = body->identifier;
  const uint32_t dlc = body->dlc;
  const bool remote = body->remote != 0;

  raw_.count = 0;
  raw_.Push(1);  // bus idle
  raw_.Push(0);  // start of frame
  if (body->extended) {
    raw_.Append(id >> 18, 11);
    raw_.Append(0x3, 2);  // SRR, IDE
    raw_.Append(id, 18);
  } else {
    raw_.Append(id, 11);
  }
  raw_.Append(remote ? 0x4 : 0x0, 3);  // RTR, then IDE/r1 and r0 dominant
  raw_.Append(dlc, 4);
  if (!remote) {
    const uint32_t data_count = std::min<uint32_t>(dlc, 8);
    for (uint32_t i = 0; i < data_count; ++i) raw_.Append(body->data[i], 8);
  }
  crc_ = CrcOf(raw_);
  raw_.Append(crc_, 15);

  // Five equal bits in a row are followed by their complement, which starts the next run.
  bits_.count = 0;
  int run[2] = {0, 0};
  for (size_t i = 0; i < raw_.count; ++i) {
    const uint8_t bit = raw_.bits[i];
    bits_.Push(bit);
    ++run[bit];
    run[bit ^ 1] = 0;
    if (run[bit] > 4) {
      bits_.Push(bit ^ 1);
      run[bit] = 0;
      run[bit ^ 1] = 1;
    }
  }
  for (int i = 0; i < kTailBits; ++i) bits_.Push(1);
  bit_count_ = static_cast<uint32_t>(bits_.count);
  return bit_count_ != 0;
}

uint32_t CCANEncoder::GetBits(uint8_t* buffer) {
  if (!buffer) return 0;
  std::memset(buffer, 0, (bit_count_ + 7) / 8);
  for (uint32_t i = 0; i < bit_count_; ++i) {
    buffer[i / 8] |= static_cast<uint8_t>(bits_.bits[i] << (i % 8));
  }
  return bit_count_;
}

}  // namespace

extern "C" ICANEncoder* GetCANEncoder() { return new (std::nothrow) CCANEncoder(); }
