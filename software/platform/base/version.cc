/*
 * Parses a dotted decimal string into a vector of components, leaving it empty (invalid) on any
 * malformed input, then orders and prints versions from that vector.
 */
#include "platform/base/version.h"

#include "platform/base/logging.h"

namespace base {

Version::Version(const std::string& s) {
  std::vector<uint32_t> parts;
  uint64_t current = 0;
  size_t digits = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      // At a dot or the end with no digits since the last dot, as in "1..2" or "", parsing stops
      // and the version stays invalid.
      if (digits == 0) return;
      parts.push_back(static_cast<uint32_t>(current));
      current = 0;
      digits = 0;
      continue;
    }
    if (s[i] < '0' || s[i] > '9') return;
    current = current * 10 + static_cast<uint64_t>(s[i] - '0');
    // 64-bit arithmetic catches 4294967296 before the cast could wrap it.
    if (current > UINT32_MAX) return;
    ++digits;
  }
  components_ = std::move(parts);
}

int Version::CompareTo(const Version& other) const {
  DEBUG_CHECK(IsValid() && other.IsValid());
  size_t n = std::max(components_.size(), other.components_.size());
  for (size_t i = 0; i < n; ++i) {
    uint32_t a = i < components_.size() ? components_[i] : 0;
    uint32_t b = i < other.components_.size() ? other.components_[i] : 0;
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

std::string Version::GetString() const {
  if (!IsValid()) return "invalid";
  std::string out;
  for (size_t i = 0; i < components_.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(components_[i]);
  }
  return out;
}

}  // namespace base
