/*
 * Resolves store names ending in "@disk0" to "@disk3" to the real file on a data disk, and reads
 * and writes the one-line link files. ForName derives the expected target from the name and the
 * disk roots. NamedTarget then accepts a link file only when its line equals that target or the
 * unescaped earlier form. DiskLinkTargetNames builds both forms.
 */
#include "communication/store/disk_link.h"

#include <cctype>

#include "communication/disk_link_target.h"
#include "communication/store/store_name.h"
#include "platform/os/file.h"
#include "platform/os/text.h"

namespace comm {

namespace {

// Longer than any Windows path a link can name.
constexpr int64_t kMaxLinkBytes = 4096;

constexpr std::string_view kSuffix = "@disk";

}  // namespace

DiskLink DiskLink::ForName(std::string_view canonical_name, const std::array<std::string, 4>& disk_roots) {
  DiskLink link;
  std::string_view entry = store_name::EntryName(canonical_name);
  size_t at = entry.rfind('@');
  // An entry that begins with "@" has no plain name and is not a link.
  if (at == std::string_view::npos || at == 0) return link;
  std::string_view suffix = entry.substr(at);
  // The suffix must be "@disk" plus exactly one character: "WAVE0.BIN@DISK0" gives suffix "@DISK0"
  // and digit '0'.
  if (suffix.size() != kSuffix.size() + 1 || !os::EqualsIgnoreAsciiCase(suffix.substr(0, kSuffix.size()), kSuffix)) {
    return link;
  }
  char digit = suffix.back();
  if (digit < '0' || digit > '3') return link;

  link.disk = digit - '0';
  // The suffix is cut from the whole name, so plain_name keeps the project part.
  link.plain_name = std::string(canonical_name.substr(0, canonical_name.size() - suffix.size()));
  const std::string& root = disk_roots[link.disk];
  // A name with no project part, or a disk root that is not an absolute folder, leaves target
  // empty while disk stays set.
  if (IsDataDiskRoot(root) && entry.size() < canonical_name.size()) {
    // The project is what precedes the entry and its one separator character.
    std::string_view project = canonical_name.substr(0, canonical_name.size() - entry.size() - 1);
    DiskLinkTargets names = DiskLinkTargetNames(root, std::string(project), std::string(entry));
    link.target = std::move(names.current);
    link.earlier = std::move(names.earlier);
  }
  return link;
}

std::string DiskLink::NamedTarget(const std::string& link_path) const {
  if (target.empty()) return {};
  std::optional<std::string> content = Read(link_path);
  if (!content) return {};
  // Windows paths: the same file whatever the letter case.
  if (os::EqualsIgnoreAsciiCase(*content, target)) return target;
  if (!earlier.empty() && os::EqualsIgnoreAsciiCase(*content, earlier)) return earlier;
  return {};
}

bool DiskLink::IsDataDiskRoot(std::string_view root) {
  return root.size() >= 3 && std::isalpha(static_cast<unsigned char>(root[0])) && root[1] == ':' && root[2] == '\\';
}

std::optional<std::string> DiskLink::Read(const std::string& link_path) {
  os::ScopedHandle file(os::CreateFile(link_path, os::GENERIC_READ, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE,
                                       os::OPEN_EXISTING, os::FILE_ATTRIBUTE_NORMAL));
  if (!file.IsValid()) return std::nullopt;
  int64_t size = 0;
  // Anything over kMaxLinkBytes is refused before reading; an empty file yields an empty line
  // rather than nullopt.
  if (!os::GetFileSizeEx(file.get(), &size) || size < 0 || size > kMaxLinkBytes) return std::nullopt;
  std::string text(static_cast<size_t>(size), '\0');
  os::DWORD read = 0;
  if (size > 0 && (!os::ReadFile(file.get(), text.data(), static_cast<os::DWORD>(size), &read, nullptr) ||
                   read != static_cast<os::DWORD>(size))) {
    return std::nullopt;
  }
  // One line of a text stream: up to the first line end.
  size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

bool DiskLink::Write(const std::string& link_path, const std::string& target) {
  os::ScopedHandle file(os::CreateFile(link_path, os::GENERIC_WRITE, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE,
                                       os::CREATE_ALWAYS, os::FILE_ATTRIBUTE_NORMAL));
  if (!file.IsValid()) return false;
  os::DWORD written = 0;
  // CREATE_ALWAYS truncates an existing link; the target is written without a line end, matching
  // what Read returns.
  return os::WriteFile(file.get(), target.data(), static_cast<os::DWORD>(target.size()), &written, nullptr) &&
         written == target.size();
}

namespace {

void AppendEscaped(std::string& out, const std::string& part) {
  for (char c : part) {
    if (c == '%') {
      out += "%25";
    } else if (c == '_') {
      // Escaping "_" keeps the single "_" joining project and entry unambiguous; "%" is escaped so
      // escaped text cannot be confused with a real "%5F".
      out += "%5F";
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

DiskLinkTargets DiskLinkTargetNames(const std::string& disk_root, const std::string& project,
                                    const std::string& entry) {
  std::string root = disk_root;
  // An empty root becomes "\"; "E:\pelmar" becomes "E:\pelmar\".
  if (root.empty() || root.back() != '\\') root.push_back('\\');
  DiskLinkTargets names;
  names.current = root;
  AppendEscaped(names.current, project);
  names.current.push_back('_');
  AppendEscaped(names.current, entry);
  std::string earlier = root + project + "_" + entry;
  // Project "A_B" and entry "C" give current "E:\A%5FB_C" and earlier "E:\A_B_C"; without "%" or
  // "_" the two are equal and earlier stays empty.
  if (earlier != names.current) names.earlier = std::move(earlier);
  return names;
}

}  // namespace comm
