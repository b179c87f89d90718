/*
 * Deletes what a Windows path names, after splitting it at the last separator into a folder and a
 * name pattern. The folder is checked on the host first. All matches are then collected through
 * FindFirstFile and FindNextFile and only afterwards removed, so deleting never disturbs the
 * enumeration. Removal goes on past failures and answers ERROR_ACCESS_DENIED if any entry stayed.
 */
#include "platform/os/shell_file_operation.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/os/directory.h"
#include "platform/os/path.h"

namespace os {

namespace {

bool HasWildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

// Removes the entry without following a link; false when something stayed.
bool RemoveEntry(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  // symlink_status looks at the entry itself, so a link that remains counts as remaining even when
  // its target is gone.
  return !error && !std::filesystem::exists(std::filesystem::symlink_status(path));
}

}  // namespace

int SHFileOperation(SHFILEOPSTRUCT* operation) {
  if (operation == nullptr || operation->wFunc != FO_DELETE) return static_cast<int>(ERROR_INVALID_PARAMETER);
  operation->fAnyOperationsAborted = 0;
  const std::string& from = operation->pFrom;
  const size_t slash = from.find_last_of("\\/");
  // A trailing separator, as in D:\pelmar\, leaves an empty pattern and is refused, as is a path
  // with no separator at all.
  if (slash == std::string::npos || slash + 1 >= from.size()) return static_cast<int>(ERROR_INVALID_PARAMETER);
  const std::string folder = from.substr(0, slash + 1);
  const std::string pattern = from.substr(slash + 1);
  if (HasWildcard(folder)) return static_cast<int>(ERROR_INVALID_PARAMETER);

  std::optional<std::string> host_folder = ToHostPath(folder);
  if (!host_folder) return static_cast<int>(ERROR_PATH_NOT_FOUND);
  std::error_code error;
  // symlink_status is used so that a folder which is a link is seen as a link and refused below
  // rather than followed.
  const std::filesystem::file_status status = std::filesystem::symlink_status(*host_folder, error);
  if (error || !std::filesystem::exists(status)) return static_cast<int>(ERROR_PATH_NOT_FOUND);
  if (std::filesystem::is_symlink(status)) return static_cast<int>(ERROR_INVALID_PARAMETER);
  if (!std::filesystem::is_directory(status)) return static_cast<int>(ERROR_PATH_NOT_FOUND);

  std::vector<std::string> names;
  WIN32_FIND_DATA data;
  HANDLE find = FindFirstFile(from, &data);
  if (find == INVALID_HANDLE_VALUE) {
    // No match is success for a wildcard pattern but an error for a plain name.
    return HasWildcard(pattern) ? 0 : static_cast<int>(ERROR_FILE_NOT_FOUND);
  }
  do {
    if (data.cFileName != "." && data.cFileName != "..") names.push_back(data.cFileName);
  } while (FindNextFile(find, &data));
  FindClose(find);

  int result = 0;
  for (const std::string& name : names) {
    if (!RemoveEntry(std::filesystem::path(*host_folder) / name)) {
      result = static_cast<int>(ERROR_ACCESS_DENIED);
      operation->fAnyOperationsAborted = 1;
    }
  }
  return result;
}

}  // namespace os
