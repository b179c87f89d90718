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

  BitArray<kMaxBits> bits_;  // the last sequence
  uint32_t bit_count_ = 0;
  uint16_t crc_ = 0;
};

// CRC-15 over start of frame to the last data bit (all but the idle bit). The bits are
// packed most significant first and right-aligned into whole bytes; the preset is 0, so the
// leading zero padding does not change the CRC.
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

  BitArray<kMaxRawBits> raw;  // unstuffed, idle bit through CRC
  raw.Push(1);                // bus idle
  raw.Push(0);                // start of frame
  if (body->extended) {
    raw.Append(id >> 18, 11);
    raw.Append(0x3, 2);  // SRR, IDE
    raw.Append(id, 18);
  } else {
    raw.Append(id, 11);
  }
  raw.Append(remote ? 0x4 : 0x0, 3);  // RTR, then IDE/r1 and r0 dominant
  raw.Append(dlc, 4);
  if (!remote) {
    const uint32_t data_count = std::min<uint32_t>(dlc, 8);
    for (uint32_t i = 0; i < data_count; ++i) raw.Append(body->data[i], 8);
  }
  crc_ = CrcOf(raw);
  raw.Append(crc_, 15);

  // Five equal bits in a row are followed by their complement, which starts the next run.
  // The run is kept as its value and length, which is what the two counters amount to.
  uint8_t* const out = bits_.bits.data();
  size_t count = 0;
  uint8_t last = 2;  // no bit yet
  int run = 0;
  for (size_t i = 0; i < raw.count; ++i) {
    const uint8_t bit = raw.bits[i];
    out[count++] = bit;
    run = (bit == last) * run + 1;
    // Written unconditionally and kept only when due: random bits defeat branch prediction.
    const bool stuff = run > 4;
    out[count] = bit ^ 1;
    count += stuff;
    last = bit ^ stuff;
    run = stuff ? 1 : run;
  }
  for (int i = 0; i < kTailBits; ++i) out[count++] = 1;
  bits_.count = count;
  bit_count_ = static_cast<uint32_t>(count);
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
