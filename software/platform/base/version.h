// Dotted version numbers ("1.2.3.4") and their order. A plain value; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace base {

class Version {
 public:
  Version() = default;  // invalid
  // Components are decimal numbers (0 to 4294967295) separated by single dots; anything else
  // (empty, signs, blanks, empty components) gives an invalid version.
  explicit Version(const std::string& version_str);

  bool IsValid() const { return !components_.empty(); }
  // -1, 0 or 1; missing trailing components count as 0 ("1.2" equals "1.2.0"). Both must be valid.
  int CompareTo(const Version& other) const;
  std::string GetString() const;  // "invalid" for an invalid version
  const std::vector<uint32_t>& components() const { return components_; }

  bool operator==(const Version& o) const { return CompareTo(o) == 0; }
  bool operator<(const Version& o) const { return CompareTo(o) < 0; }
  bool operator>(const Version& o) const { return CompareTo(o) > 0; }
  bool operator<=(const Version& o) const { return CompareTo(o) <= 0; }
  bool operator>=(const Version& o) const { return CompareTo(o) >= 0; }

 private:
  std::vector<uint32_t> components_;
};

}  // namespace base
