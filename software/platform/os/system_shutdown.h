// Shutting the machine down: the process token's shutdown privilege and the shut-down request.
//
// The host is never powered off. A shut-down request that holds the privilege is written to
// "shutdown.json" of the machine folder (drives.h) as {"flags": n, "reason": n}, and the program
// then ends at once, as a forced shut-down ends it. The setting "RefuseShutdownPrivilege" of the
// component "System" (settings.h), 1, makes enabling the privilege fail as for a user who lacks
// it. Tests replace the request with a hook that only records.
//
// Any thread may call these functions.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/os/handle.h"
#include "platform/os/local_time.h"      // ERROR_PRIVILEGE_NOT_HELD
#include "platform/os/window_message.h"  // UINT

namespace os {

constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
constexpr char SE_SHUTDOWN_NAME[] = "SeShutdownPrivilege";
constexpr DWORD ERROR_NOT_ALL_ASSIGNED = 1300;
constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;

constexpr UINT EWX_SHUTDOWN = 0x00000001;
constexpr UINT EWX_FORCE = 0x00000004;

struct LUID {
  DWORD LowPart = 0;
  int32_t HighPart = 0;
};

struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes = 0;
};

struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount = 0;
  LUID_AND_ATTRIBUTES Privileges[1];
};

// The calling process (a pseudo handle that needs no closing).
HANDLE GetCurrentProcess();
// A token of the calling process; close it with CloseHandle.
BOOL OpenProcessToken(HANDLE process, DWORD desired_access, HANDLE* token);
// The privilege's identifier; only SE_SHUTDOWN_NAME is known.
BOOL LookupPrivilegeValue(const char* system_name, const char* name, LUID* luid);
// Enables or disables the listed privileges of the process. As on the host, it answers TRUE
// with last error ERROR_NOT_ALL_ASSIGNED when the privilege is refused.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, const TOKEN_PRIVILEGES* new_state, DWORD buffer_length,
                           TOKEN_PRIVILEGES* previous_state, DWORD* return_length);
// Requests the shut-down; FALSE (ERROR_PRIVILEGE_NOT_HELD) without the enabled privilege.
BOOL ExitWindowsEx(UINT flags, DWORD reason);

// Tests: receives the request in place of the machine-folder record and the end of the
// process; null restores them. The enabled privilege is forgotten as well.
void SetShutdownHookForTesting(std::function<void(UINT flags, DWORD reason)> hook);

}  // namespace os
