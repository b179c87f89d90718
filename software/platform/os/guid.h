// Class identifiers (GUIDs) as the system stores them: 16 bytes, the first three fields
// little-endian. Plain values; any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace os {

#pragma pack(push, 1)
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
#pragma pack(pop)
static_assert(sizeof(GUID) == 16);

inline bool IsEqualGUID(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// "{53F5630D-B6BF-11D0-94F2-00A0C91EFB8B}" (upper case, with braces).
std::string GuidToString(const GUID& guid);
// The same form, either case, braces optional; nullopt for anything else.
std::optional<GUID> GuidFromString(std::string_view text);

}  // namespace os
