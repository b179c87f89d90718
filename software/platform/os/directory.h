// Folders of the Win32 stand-in: enumeration with a name pattern, creation and removal.
// Paths as in path.h. Any thread may call these functions; an enumeration handle belongs to
// one caller at a time.
#pragma once

#include <string>
#include <string_view>

#include "platform/os/file.h"
#include "platform/os/handle.h"

namespace os {

struct WIN32_FIND_DATA {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  std::string cFileName;  // UTF-8, the name as stored
};

// Enumerates the entries of a folder whose names match the last component of `pattern`
// ("*" any run, "?" any one character, ASCII case ignored; "*.*" matches every name), "."
// and ".." included, in ASCII case-insensitive name order. INVALID_HANDLE_VALUE with
// ERROR_FILE_NOT_FOUND when nothing matches, ERROR_PATH_NOT_FOUND when the folder is missing.
HANDLE FindFirstFile(std::string_view pattern, WIN32_FIND_DATA* data);
// 0 with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFile(HANDLE find, WIN32_FIND_DATA* data);
BOOL FindClose(HANDLE find);

// One level; ERROR_ALREADY_EXISTS when it exists, ERROR_PATH_NOT_FOUND when its parent is
// missing.
BOOL CreateDirectory(std::string_view path);
// An empty folder only (ERROR_DIR_NOT_EMPTY otherwise).
BOOL RemoveDirectory(std::string_view path);

}  // namespace os
