// Text conversion at the boundaries where bytes are fixed (records, files, wire formats):
// UTF-8 in memory, UTF-16LE on disk and on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace os {

// Strict conversions: invalid input (bad UTF-8, unpaired surrogates) gives nullopt.
std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8);
std::optional<std::string> Utf16ToUtf8(std::u16string_view utf16);

// UTF-16LE bytes <-> UTF-8; an odd byte count is invalid.
std::optional<std::string> Utf16LEBytesToUtf8(const void* bytes, size_t byte_count);
std::string Utf8ToUtf16LEBytes(std::string_view utf8);  // invalid UTF-8 gives ""

// ASCII-only case folding for names (drive letters, file names on a case-insensitive store).
std::string AsciiToLower(std::string_view s);
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

}  // namespace os
