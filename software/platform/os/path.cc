/*
 * Maps a drive-letter, rooted or relative path onto a host path, matching each existing component
 * against the host folders without regard to case. ToHostPath picks the root, splits on both kinds
 * of slash and resolves dot and dot-dot as text. It then walks the parts with
 * FindEntryIgnoringCase until one is missing; later parts are appended as given.
 */
#include "platform/os/path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/os/drives.h"
#include "platform/os/text.h"

namespace os {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Uses lstat, so a dangling symbolic link still counts as present.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path.append(name);
  return path;
}

}  // namespace

std::optional<std::string> FindEntryIgnoringCase(const std::string& folder, std::string_view name) {
  // An exact match is taken without listing the folder.
  if (Exists(Join(folder, name))) return std::string(name);
  DIR* dir = opendir(folder.empty() ? "/" : folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* entry = readdir(dir)) {
    std::string_view candidate(entry->d_name);
    if (!EqualsIgnoreAsciiCase(candidate, name)) continue;
    // Of several case variants the bytewise smallest wins, e.g. "Readme" and "README" give
    // "README".
    if (!found || candidate < *found) found = std::string(candidate);
  }
  closedir(dir);
  return found;
}

std::optional<std::string> ToHostPath(std::string_view path) {
  // Empty paths, and paths beginning with two separators, are rejected.
  if (path.empty() || (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]))) {
    SetLastError(ERROR_BAD_PATHNAME);
    return std::nullopt;
  }
  std::string root;
  std::string_view rest = path;
  // A colon as the second character marks a drive, whose host folder replaces the letter and
  // colon.
  if (path.size() >= 2 && path[1] == ':') {
    auto drive = GetDrive(path[0]);
    if (!drive) {
      SetLastError(ERROR_INVALID_DRIVE);
      return std::nullopt;
    }
    root = drive->host_folder;
    rest = path.substr(2);
  } else if (path[0] == '/') {
    root = "/";
  } else {
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd)) == nullptr) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return std::nullopt;
    }
    root = cwd;
  }

  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    std::string_view part = rest.substr(start, end - start);
    // Colons and NUL bytes inside a component are rejected; the drive prefix is already removed.
    if (part.find(':') != std::string_view::npos || part.find('\0') != std::string_view::npos) {
      SetLastError(ERROR_INVALID_NAME);
      return std::nullopt;
    }
    // A dot-dot above the root is dropped, so "C:\..\..\x" resolves to the drive's folder plus x.
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }

  std::string host = root;
  bool parent_exists = true;
  for (std::string_view part : parts) {
    std::optional<std::string> name;
    // Once a part is missing, its children are not searched, so the parts below it keep the
    // caller's case.
    if (parent_exists) name = FindEntryIgnoringCase(host, part);
    parent_exists = name.has_value();
    host = Join(host, name ? std::string_view(*name) : part);
  }
  return host;
}

}  // namespace os
