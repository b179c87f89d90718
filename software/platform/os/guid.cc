/*
 * Converts GUIDs to and from their text form. GuidToString prints the fields as numbers, and
 * GuidFromString reads 16 hex byte pairs around four hyphens and rebuilds the fields from them.
 */
#include "platform/os/guid.h"

#include <cstdio>

namespace os {

std::string GuidToString(const GUID& g) {
  char text[40];
  // The first three fields are printed as numbers, so their most significant digit comes first
  // whatever their byte order in memory. The 40-byte buffer holds the 38 characters and the NUL.
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::optional<GUID> GuidFromString(std::string_view text) {
  // Braces are stripped only when both are present and the length is 38; a single brace leaves a
  // length that fails the next test.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  // Positions of the hex digits, two to a byte, in the order of the bytes as written.
  uint8_t bytes[16];
  size_t at = 0;
  for (int i = 0; i < 16; ++i) {
    // Hyphens sit at 8, 13, 18 and 23. Bytes 0-3 fill positions 0-7, bytes 4-5 fill 9-12, bytes
    // 6-7 fill 14-17, bytes 8-9 fill 19-22 and bytes 10-15 fill 24-35.
    if (at == 8 || at == 13 || at == 18 || at == 23) {
      if (text[at] != '-') return std::nullopt;
      ++at;
    }
    int value = 0;
    for (int k = 0; k < 2; ++k, ++at) {
      const char c = text[at];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return std::nullopt;
      }
      value = value * 16 + digit;
    }
    bytes[i] = static_cast<uint8_t>(value);
  }
  GUID guid;
  // The text writes each field most significant byte first, so "53F5630D" gives Data1 0x53F5630D;
  // Data4 keeps the written byte order.
  guid.Data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
               static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  guid.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  std::memcpy(guid.Data4, bytes + 8, 8);
  return guid;
}

}  // namespace os
