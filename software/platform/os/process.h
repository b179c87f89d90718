// Child processes as waitable handles of the handle table (handle.h).
//
// A process is started from an argument vector, never through a shell. Its handle is signalled
// once the child has ended, and the child is reaped exactly once, whether or not anybody waits:
// by a watcher that wakes the waits when it ends, or by the first wait (a time-out of 0 too) or
// GetExitCodeProcess that finds it ended. Closing the handle of a running child leaves it
// running. Any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/base/process.h"
#include "platform/os/handle.h"
#include "platform/os/window_message.h"

namespace os {

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD ERROR_BAD_FORMAT = 11;
constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

// Starts `argv` and returns its process handle; null (last error ERROR_FILE_NOT_FOUND, or
// ERROR_INVALID_PARAMETER for an empty vector) when it cannot be started.
HANDLE LaunchProcess(const std::vector<std::string>& argv, const base::LaunchOptions& options = {});

// The exit code (128 + the signal for a child ended by one), or STILL_ACTIVE while it runs.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code);

constexpr uint32_t SEE_MASK_NOCLOSEPROCESS = 0x00000040;
constexpr int SW_HIDE_WINDOW = 0;

struct SHELLEXECUTEINFO {
  DWORD cbSize = sizeof(SHELLEXECUTEINFO);
  uint32_t fMask = 0;
  HWND hwnd = nullptr;
  const char* lpVerb = nullptr;  // "open" or null
  const char* lpFile = nullptr;
  const char* lpParameters = nullptr;  // blank-separated arguments, passed as they are split
  const char* lpDirectory = nullptr;
  int nShow = 0;
  HANDLE hProcess = nullptr;  // out, with SEE_MASK_NOCLOSEPROCESS
};

// Opens a program file: the verb "open" (or none) runs it with the parameters split at blanks,
// each a plain argument. The file is a Windows path (a drive path, or "\" rooted on the host)
// or a host path; a name ending in ".exe" that does not exist is found as the file without the
// suffix, as the program folder holds its programs. Other verbs fail (ERROR_NO_ASSOCIATION), as
// does a missing or non-executable file (ERROR_FILE_NOT_FOUND). Windows are not shown whatever
// nShow says.
BOOL ShellExecuteEx(SHELLEXECUTEINFO* info);

}  // namespace os
