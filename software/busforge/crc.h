// The two checksums of the signal tools, exported by their unmangled names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/export.h"

extern "C" {

// CAN CRC-15: polynomial 0x4599, preset 0, no reflection, no final XOR, each byte most
// significant bit first. Always at most 0x7FFF; 0 for an empty (or missing) buffer. Because
// the preset is 0, leading zero bits do not change the result.
TORVANE_EXPORT uint16_t CRC15(const void* data, uint32_t length);

// CRC-32 of the zlib / Ethernet family: reflected polynomial 0xEDB88320, preset 0xFFFFFFFF,
// final complement. 0 for an empty (or missing) buffer.
TORVANE_EXPORT uint32_t CRC32(const void* data, uint32_t length);

}  // extern "C"

// CRC32 of the bytes that `crc` covers followed by `data`: CRC32(a + b) is
// Crc32Extend(CRC32(a), b), and Crc32Extend(0, data) is CRC32(data). For payloads sent or
// received in pieces.
TORVANE_EXPORT uint32_t Crc32Extend(uint32_t crc, const void* data, size_t length);
