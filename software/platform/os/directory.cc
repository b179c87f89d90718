/*
 * Implements folder enumeration, creation and removal over the host paths that ToHostPath yields.
 * FindFirstFile reads the whole folder at once, keeps the names that match the pattern, sorts them
 * and fills every entry's data up front before registering a FindObject. FindNextFile then hands
 * out those stored entries in order under the object's lock, so files added or removed later are
 * not seen. Failures are reported through SetLastError, with errno mapped to Win32 codes.
 */
#include "platform/os/directory.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "platform/base/lock.h"
#include "platform/os/internal/errno_error.h"
#include "platform/os/path.h"
#include "platform/os/text.h"

namespace os {
namespace {

class FindObject : public KernelObject {
 public:
  base::Lock mu;
  std::vector<WIN32_FIND_DATA> entries GUARDED_BY(mu);
  // The index of the entry the next FindNextFile returns. FindFirstFile has already handed out
  // entry 0, so it starts at 1.
  size_t next GUARDED_BY(mu) = 0;
};

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool Matches(std::string_view pattern, std::string_view name) {
  // Both patterns match every name, including names without a dot.
  if (pattern == "*.*" || pattern == "*") return true;
  // Iterative wildcard match with one back-track point.
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || Fold(pattern[p]) == Fold(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Directory calls name a folder path: a missing component is a missing path, and a name that
// is there already "already exists"; the rest as for files.
DWORD DirectoryError(int err) {
  if (err == ENOENT) return ERROR_PATH_NOT_FOUND;
  if (err == EEXIST) return ERROR_ALREADY_EXISTS;
  return ErrorFromErrno(err, ERROR_ACCESS_DENIED);
}

void Fill(const std::string& folder, const std::string& name, WIN32_FIND_DATA* data) {
  *data = {};
  data->cFileName = name;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetHostFileInformation(folder + "/" + name, &info)) return;
  data->dwFileAttributes = info.dwFileAttributes;
  data->ftCreationTime = info.ftCreationTime;
  data->ftLastAccessTime = info.ftLastAccessTime;
  data->ftLastWriteTime = info.ftLastWriteTime;
  if (info.dwFileAttributes != FILE_ATTRIBUTE_DIRECTORY) {
    data->nFileSizeHigh = info.nFileSizeHigh;
    data->nFileSizeLow = info.nFileSizeLow;
  }
}

}  // namespace

HANDLE FindFirstFile(std::string_view pattern, WIN32_FIND_DATA* data) {
  if (data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The folder part keeps its trailing separator. A pattern without a separator, such as "*.txt",
  // searches "." with the whole pattern.
  size_t cut = pattern.find_last_of("\\/");
  std::string_view folder_part = cut == std::string_view::npos ? std::string_view(".") : pattern.substr(0, cut + 1);
  std::string_view name_pattern = cut == std::string_view::npos ? pattern : pattern.substr(cut + 1);
  if (folder_part.size() == 2 && folder_part[1] == ':') folder_part = pattern.substr(0, 2);
  auto folder = ToHostPath(folder_part);
  if (!folder) return INVALID_HANDLE_VALUE;
  DIR* dir = opendir(folder->c_str());
  if (dir == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    if (Matches(name_pattern, entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(dir);
  if (names.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Names are ordered by lowercase ASCII, and a plain byte comparison breaks ties, so "A" comes
  // before "a" and the order is deterministic.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    std::string fa = AsciiToLower(a), fb = AsciiToLower(b);
    return fa != fb ? fa < fb : a < b;
  });
  auto find = std::make_shared<FindObject>();
  {
    base::AutoLock lock(find->mu);  // not shared yet: taken for the analysis only
    find->entries.resize(names.size());
    for (size_t i = 0; i < names.size(); ++i) Fill(*folder, names[i], &find->entries[i]);
    *data = find->entries[0];
    find->next = 1;
  }
  return RegisterHandle(std::move(find));
}

BOOL FindNextFile(HANDLE find, WIN32_FIND_DATA* data) {
  auto object = LookupHandleAs<FindObject>(find);
  if (!object) return 0;
  base::AutoLock lock(object->mu);
  if (object->next >= object->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return 0;
  }
  if (data != nullptr) *data = object->entries[object->next];
  ++object->next;
  return 1;
}

BOOL FindClose(HANDLE find) {
  // Handles of other kinds are refused here rather than closed.
  if (!LookupHandleAs<FindObject>(find)) return 0;
  return CloseHandle(find);
}

BOOL CreateDirectory(std::string_view path) {
  auto host = ToHostPath(path);
  if (!host) return 0;
  if (mkdir(host->c_str(), 0777) != 0) {
    SetLastError(DirectoryError(errno));
    return 0;
  }
  return 1;
}

BOOL RemoveDirectory(std::string_view path) {
  auto host = ToHostPath(path);
  if (!host) return 0;
  struct stat st;
  if (lstat(host->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // A missing path reports ERROR_FILE_NOT_FOUND and an existing non-folder reports
    // ERROR_DIRECTORY. A symbolic link counts as a non-folder, because lstat does not follow it.
    SetLastError(lstat(host->c_str(), &st) != 0 ? ERROR_FILE_NOT_FOUND : ERROR_DIRECTORY);
    return 0;
  }
  if (rmdir(host->c_str()) != 0) {
    SetLastError(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : DirectoryError(errno));
    return 0;
  }
  return 1;
}

}  // namespace os
