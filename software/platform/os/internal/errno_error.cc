/*
 * Translates host errno values into the layer's Win32 error codes. Unmapped values yield the
 * caller's fallback, so each call site chooses its own generic error.
 */
#include "platform/os/internal/errno_error.h"

#include <cerrno>

namespace os {

DWORD ErrorFromErrno(int err, DWORD fallback) {
  switch (err) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    // A folder opened as a file is reported as access denied, as are permission errors and a
    // read-only file system.
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    default:
      return fallback;
  }
}

}  // namespace os
