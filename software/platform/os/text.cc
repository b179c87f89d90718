/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, and returns nullopt at the
 * first malformed sequence instead of substituting a replacement. The byte-level pair wraps the
 * string pair: Utf16LEBytesToUtf8 builds 16-bit units with LoadLE16 and then runs Utf16ToUtf8, and
 * Utf8ToUtf16LEBytes runs Utf8ToUtf16 and writes each unit with StoreLE16. The ASCII helpers
 * change only 'A' to 'Z' and leave every other byte as it is, including the bytes of multibyte
 * UTF-8 sequences.
 */
#include "platform/os/text.h"

#include "platform/os/endian.h"

namespace os {

std::optional<std::u16string> Utf8ToUtf16(std::string_view in) {
  std::u16string out;
  // UTF-8 never yields more UTF-16 units than it has bytes: one byte gives one unit and four bytes
  // give two. This reservation is therefore enough.
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    uint8_t c = static_cast<uint8_t>(in[i]);
    uint32_t cp;
    size_t len;
    // The lead byte sets the sequence length and its payload bits. For 0xE2, which matches
    // 1110xxxx, len is 3 and cp starts at 0x2.
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      return std::nullopt;
    }
    // A sequence cut off by the end of the input fails here, before any continuation byte past the
    // end is read.
    if (i + len > in.size()) return std::nullopt;
    for (size_t k = 1; k < len; ++k) {
      uint8_t cc = static_cast<uint8_t>(in[i + k]);
      // Each continuation byte must match 10xxxxxx and adds six bits. For E2 82 AC: 0x2 becomes
      // 0x82, then 0x20AC.
      if ((cc & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are invalid.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by len. C0 80 decodes to 0 with len 2, which is below kMin[2] = 0x80, so it
    // fails. kMin[1] is 0, so every single byte passes.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    // Code points above the BMP become a surrogate pair. For U+1F600, cp - 0x10000 = 0xF600, which
    // gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view in) {
  std::string out;
  // This reserves only a lower bound: each unit may grow to three bytes.
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate must be followed by a low one. A high surrogate at the end of the input
      // fails.
      if (i + 1 >= in.size()) return std::nullopt;
      uint32_t lo = in[i + 1];
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      // For D83D DE00 the result is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      // A low surrogate without a high one before it is unpaired.
      return std::nullopt;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::optional<std::string> Utf16LEBytesToUtf8(const void* bytes, size_t byte_count) {
  // An odd byte count fails before any byte is read.
  if (byte_count % 2 != 0) return std::nullopt;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  std::u16string u;
  u.resize(byte_count / 2);
  // Units are read low byte first whatever the host's byte order.
  for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<char16_t>(LoadLE16(p + 2 * i));
  return Utf16ToUtf8(u);
}

std::string Utf8ToUtf16LEBytes(std::string_view utf8) {
  auto u = Utf8ToUtf16(utf8);
  // Invalid UTF-8 and empty input both give an empty string, so the two cannot be told apart.
  if (!u) return std::string();
  std::string out(u->size() * 2, '\0');
  for (size_t i = 0; i < u->size(); ++i) StoreLE16(out.data() + 2 * i, static_cast<uint16_t>((*u)[i]));
  return out;
}

std::string AsciiToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes of 0x80 and above never fall in 'A' to 'Z', whether char is signed or not.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  // Folding keeps the length, so strings of different lengths can never match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace os
