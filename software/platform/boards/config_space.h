// A board's 256-byte configuration space: bytes past it read as 0xFF and ignore writes. Not
// locked: the board that holds it guards it.
#pragma once

#include <cstdint>

namespace boards {

struct ConfigSpace {
  ConfigSpace(uint16_t vendor, uint16_t device) {
    bytes[0] = static_cast<uint8_t>(vendor);
    bytes[1] = static_cast<uint8_t>(vendor >> 8);
    bytes[2] = static_cast<uint8_t>(device);
    bytes[3] = static_cast<uint8_t>(device >> 8);
  }
  uint32_t Read(uint32_t offset, void* data, uint32_t length) const {
    auto* out = static_cast<uint8_t*>(data);
    for (uint32_t i = 0; i < length; ++i) out[i] = offset + i < sizeof(bytes) ? bytes[offset + i] : 0xFF;
    return length;
  }
  uint32_t Write(uint32_t offset, const void* data, uint32_t length) {
    auto* in = static_cast<const uint8_t*>(data);
    uint32_t written = 0;
    for (uint32_t i = 0; i < length && offset + i < sizeof(bytes); ++i, ++written) bytes[offset + i] = in[i];
    return written;
  }

  uint8_t bytes[256] = {};
};

}  // namespace boards
