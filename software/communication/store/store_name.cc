/*
 * Checks store names and puts them in canonical form. Canonical splits a name at either separator,
 * refuses bad components, rejoins the parts with backslashes and checks the component count
 * against the shape. EntryName and IsChannelPrefix then work on that canonical form, and
 * EscapeForLog renders any text for one log line.
 */
#include "communication/store/store_name.h"

#include <fmt/format.h>

#include "platform/os/text.h"

namespace comm {

namespace store_name {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsForbiddenChar(unsigned char c) { return c < 0x20 || c == 0x7F || c == ':' || c == '"'; }

}  // namespace

std::optional<std::string> Canonical(std::string_view name, Shape shape) {
  // Leading and trailing separators are refused here; a doubled separator is left to the loop,
  // where it gives an empty part.
  if (name.empty() || IsSeparator(name.front()) || IsSeparator(name.back())) return std::nullopt;
  std::optional<std::u16string> units = os::Utf8ToUtf16(name);
  if (!units) return std::nullopt;
  // The listing is XML: a name must hold only characters XML 1.0 allows (the controls are
  // refused below; surrogates never pass the conversion).
  for (char16_t unit : *units) {
    if (unit == 0xFFFE || unit == 0xFFFF) return std::nullopt;
  }

  std::string out;
  out.reserve(name.size());
  int components = 0;
  size_t start = 0;
  // After the last part, start becomes size + 1, which ends the loop; for example, P\a gives "P"
  // and then "a".
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    for (char c : part) {
      if (IsForbiddenChar(static_cast<unsigned char>(c))) return std::nullopt;
    }
    const bool last = end == name.size();
    // A trailing dot survives only on the last part of a prefix: "P\can0." passes as kPrefix but
    // fails as kFile.
    if (part.back() == ' ' || (part.back() == '.' && !(last && shape == Shape::kPrefix))) return std::nullopt;
    if (components > 0) out.push_back('\\');
    out.append(part);
    ++components;
    start = end + 1;
  }

  switch (shape) {
    case Shape::kDirectory:
      if (components != 1) return std::nullopt;
      break;
    case Shape::kFile:
    case Shape::kPrefix:
      if (components != 2) return std::nullopt;
      break;
    case Shape::kAny:
      if (components > 2) return std::nullopt;
      break;
  }
  return out;
}

std::string_view EntryName(std::string_view canonical) {
  size_t slash = canonical.rfind('\\');
  return slash == std::string_view::npos ? canonical : canonical.substr(slash + 1);
}

bool IsChannelPrefix(std::string_view canonical, int channel) {
  std::string_view entry = EntryName(canonical);
  // The size comparison demands a directory part, so a bare "can3." fails.
  return channel >= 0 && channel <= 7 && entry.size() != canonical.size() && entry.size() == 5 &&
         os::EqualsIgnoreAsciiCase(entry.substr(0, 3), "can") && entry[3] == '0' + channel && entry[4] == '.';
}

std::string EscapeForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(ch);
    } else {
      // Bytes of 0x80 and up are escaped one at a time, so a single multi-byte UTF-8 character
      // yields several \xHH groups.
      out += fmt::format("\\x{:02X}", c);
    }
  }
  return out;
}

}  // namespace store_name

}  // namespace comm
