#include "busforge/crc.h"

#include <array>
#include <cstddef>

#include "platform/os/endian.h"

namespace {

// Entry i: the register after shifting byte i through it from the top, 8 bits at a time.
constexpr std::array<uint16_t, 256> MakeCrc15Table() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t reg = i << 7;
    for (int bit = 0; bit < 8; ++bit) {
      reg = (reg & 0x4000) ? ((reg << 1) ^ 0x4599) : (reg << 1);
      reg &= 0x7FFF;
    }
    table[i] = static_cast<uint16_t>(reg);
  }
  return table;
}

// Table k: the register after the byte i and then k zero bytes went through it. Eight tables
// let the protocol's payload CRC take eight bytes per step (it runs on every message, both ends).
constexpr std::array<std::array<uint32_t, 256>, 8> MakeCrc32Tables() {
  std::array<std::array<uint32_t, 256>, 8> tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t reg = i;
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? ((reg >> 1) ^ 0xEDB88320u) : (reg >> 1);
    tables[0][i] = reg;
  }
  for (size_t k = 1; k < 8; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t prev = tables[k - 1][i];
      tables[k][i] = (prev >> 8) ^ tables[0][prev & 0xFF];
    }
  }
  return tables;
}

constexpr std::array<uint16_t, 256> kCrc15Table = MakeCrc15Table();
constexpr std::array<std::array<uint32_t, 256>, 8> kCrc32Tables = MakeCrc32Tables();

}  // namespace

extern "C" uint16_t CRC15(const void* data, uint32_t length) {
  if (!data) return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint16_t reg = 0;
  for (uint32_t i = 0; i < length; ++i) {
    // Bit 15 may hold a stale bit after the shift; it never reaches the index or the result.
    reg = static_cast<uint16_t>((reg << 8) ^ kCrc15Table[((reg >> 7) & 0xFF) ^ bytes[i]]);
  }
  return static_cast<uint16_t>(reg & 0x7FFF);
}

extern "C" uint32_t CRC32(const void* data, uint32_t length) {
  if (!data || length == 0) return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  const auto& t = kCrc32Tables;
  uint32_t reg = 0xFFFFFFFFu;
  uint32_t i = 0;
  for (; length - i >= 8; i += 8) {
    uint32_t lo = os::LoadLE32(bytes + i) ^ reg;
    uint32_t hi = os::LoadLE32(bytes + i + 4);
    reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
          t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; i < length; ++i) reg = (reg >> 8) ^ t[0][(reg ^ bytes[i]) & 0xFF];
  return ~reg;
}
