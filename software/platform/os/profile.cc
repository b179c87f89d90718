/*
 * Reads one integer from an ini file by scanning it line by line. A "[name]" line sets whether the
 * following lines belong to the wanted section, and the first matching "key=value" line inside it
 * is parsed by ParseInt. Trim and SameName make surrounding whitespace and ASCII case irrelevant
 * for both section and key names.
 */
#include "platform/os/profile.h"

#include <cctype>
#include <fstream>
#include <string>

#include "platform/os/path.h"

namespace os {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

int ParseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  long long value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    // Clamping at 0xFFFFFFFF keeps long long from overflowing on long digit runs; the result then
    // becomes the low 32 bits, so "4294967295" and "99999999999" both give -1.
    if (value > 0xFFFFFFFFll) value = 0xFFFFFFFFll;  // saturates, then wraps as the 32-bit value
  }
  // Negation comes before the 32-bit cast, so "-5" gives -5 and "-4294967295" gives 1.
  return static_cast<int>(static_cast<unsigned int>(negative ? -value : value));
}

}  // namespace

int GetPrivateProfileInt(std::string_view section, std::string_view key, int default_value, std::string_view path) {
  std::optional<std::string> host = ToHostPath(path);
  if (!host) return default_value;
  std::ifstream in(*host);
  if (!in) return default_value;
  bool in_section = false;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view text = Trim(line);
    if (text.empty() || text.front() == ';') continue;
    if (text.front() == '[') {
      size_t end = text.find(']');
      // A header without "]" ends the current section without starting one, and text after "]" is
      // ignored; a section that appears twice is searched in each occurrence.
      in_section = end != std::string_view::npos && SameName(Trim(text.substr(1, end - 1)), section);
      continue;
    }
    if (!in_section) continue;
    size_t eq = text.find('=');
    if (eq == std::string_view::npos || !SameName(Trim(text.substr(0, eq)), key)) continue;
    // The first match wins, and an empty or non-numeric value gives 0, not the default.
    return ParseInt(Trim(text.substr(eq + 1)));
  }
  return default_value;
}

}  // namespace os
