#include "busforge/can_encoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "busforge/crc.h"

namespace {

// CRC delimiter, acknowledge slot, acknowledge delimiter and seven end-of-frame bits.
constexpr int kTailBits = 10;

class CCANEncoder final : public ICANEncoder {
 public:
  CCANEncoder() { bits_.reserve(160); }

  void Release() override { delete this; }
  bool Encode(const CANFrameBody* body) override;
  uint32_t GetBitCount() override { return bit_count_; }
  uint32_t GetBits(uint8_t* buffer) override;
  uint16_t GetCrc() override { return crc_; }

 private:
  ~CCANEncoder() override = default;

  // Appends the low `width` bits of `value`, most significant first.
  static void Append(std::vector<uint8_t>& out, uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>((value >> i) & 1));
  }
  static uint16_t CrcOf(const std::vector<uint8_t>& raw);

  std::vector<uint8_t> raw_;   // unstuffed idle bit through CRC, one bit per byte
  std::vector<uint8_t> bits_;  // the last sequence, one bit per byte
  uint32_t bit_count_ = 0;
  uint16_t crc_ = 0;
};

// CRC-15 over start of frame to the last data bit (raw_[1..]). The bits are packed most
// significant first and right-aligned into whole bytes; the preset is 0, so the leading zero
// padding does not change the CRC.
uint16_t CCANEncoder::CrcOf(const std::vector<uint8_t>& raw) {
  const size_t n = raw.size();  // idle bit included, as in the byte count
  const size_t byte_count = (n + 7) / 8;
  uint8_t packed[32] = {};
  const size_t pad = byte_count * 8 - (n - 1);
  for (size_t i = 1; i < n; ++i) {
    const size_t pos = pad + (i - 1);
    if (raw[i]) packed[pos / 8] |= static_cast<uint8_t>(0x80 >> (pos % 8));
  }
  return CRC15(packed, static_cast<uint32_t>(byte_count));
}

bool CCANEncoder::Encode(const CANFrameBody* body) {
  if (!body) return false;
  const uint32_t id = body->identifier;
  const uint32_t dlc = body->dlc;
  const bool remote = body->remote != 0;

  raw_.clear();
  raw_.push_back(1);  // bus idle
  raw_.push_back(0);  // start of frame
  if (body->extended) {
    Append(raw_, id >> 18, 11);
    Append(raw_, 0x3, 2);  // SRR, IDE
    Append(raw_, id, 18);
  } else {
    Append(raw_, id, 11);
  }
  Append(raw_, remote ? 0x4 : 0x0, 3);  // RTR, then IDE/r1 and r0 dominant
  Append(raw_, dlc, 4);
  if (!remote) {
    const uint32_t data_count = std::min<uint32_t>(dlc, 8);
    for (uint32_t i = 0; i < data_count; ++i) Append(raw_, body->data[i], 8);
  }
  crc_ = CrcOf(raw_);
  Append(raw_, crc_, 15);

  // Five equal bits in a row are followed by their complement, which starts the next run.
  bits_.clear();
  int run[2] = {0, 0};
  for (uint8_t bit : raw_) {
    bits_.push_back(bit);
    ++run[bit];
    run[bit ^ 1] = 0;
    if (run[bit] > 4) {
      bits_.push_back(bit ^ 1);
      run[bit] = 0;
      run[bit ^ 1] = 1;
    }
  }
  bits_.insert(bits_.end(), kTailBits, 1);
  bit_count_ = static_cast<uint32_t>(bits_.size());
  return bit_count_ != 0;
}

uint32_t CCANEncoder::GetBits(uint8_t* buffer) {
  if (!buffer) return 0;
  std::memset(buffer, 0, (bit_count_ + 7) / 8);
  for (uint32_t i = 0; i < bit_count_; ++i) {
    if (bits_[i]) buffer[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  return bit_count_;
}

}  // namespace

extern "C" ICANEncoder* GetCANEncoder() { return new (std::nothrow) CCANEncoder(); }
