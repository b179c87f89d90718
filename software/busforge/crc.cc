#include "busforge/crc.h"

#include <isa-l/crc.h>

#include <array>
#include <cstddef>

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

constexpr std::array<uint16_t, 256> kCrc15Table = MakeCrc15Table();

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
  return Crc32Extend(0, data, length);
}

uint32_t Crc32Extend(uint32_t crc, const void* data, size_t length) {
  if (!data || length == 0) return crc;
  // The protocol checks every payload on both ends: the carry-less multiply version runs at
  // memory speed where a table loop would cap a transfer at a few hundred MB/s.
  return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), length);
}
