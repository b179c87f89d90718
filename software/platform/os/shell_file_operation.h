// The shell's file operation of the Win32 stand-in, for deleting only: everything a path names
// goes, folders with all they hold. Any thread.
//
// The path is a Windows path (path.h) whose last component may hold the wildcards "*" and "?"
// ("D:\pelmar\*" empties the folder, "*.*" matches every name); a wildcard anywhere else is
// refused. A link is removed itself and never followed, so nothing outside the folder named is
// touched; a named folder that is itself a link is refused.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/handle.h"

namespace os {

using UINT = uint32_t;
using FILEOP_FLAGS = uint16_t;

constexpr UINT FO_DELETE = 3;
constexpr FILEOP_FLAGS FOF_SILENT = 0x0004;
constexpr FILEOP_FLAGS FOF_NOCONFIRMATION = 0x0010;
constexpr FILEOP_FLAGS FOF_NOCONFIRMMKDIR = 0x0200;
constexpr FILEOP_FLAGS FOF_NOERRORUI = 0x0400;

struct SHFILEOPSTRUCT {
  UINT wFunc = 0;
  std::string pFrom;  // one path
  std::string pTo;    // unused by FO_DELETE
  FILEOP_FLAGS fFlags = 0;
  BOOL fAnyOperationsAborted = 0;
};

// 0 when everything matched is gone (a wildcard that matches nothing included); otherwise the
// Win32 error: ERROR_INVALID_PARAMETER (not FO_DELETE, a wildcard outside the last component,
// a folder that is a link), ERROR_PATH_NOT_FOUND (no such folder), ERROR_FILE_NOT_FOUND (a
// plain name that does not exist), ERROR_ACCESS_DENIED (an entry could not be removed; what
// was removed before stays removed and the rest is still tried).
int SHFileOperation(SHFILEOPSTRUCT* operation);

}  // namespace os
