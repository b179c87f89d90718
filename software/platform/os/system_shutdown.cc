/*
 * Emulates the host's shutdown privilege and shut-down request with process-wide state.
 * OpenProcessToken hands out Token handles, AdjustTokenPrivileges sets or clears one enabled flag
 * under a lock, and ExitWindowsEx succeeds only while that flag is set. A granted request goes to
 * the test hook when one is installed; otherwise it is recorded in the machine folder and the
 * process ends at once. LookupPrivilegeValue supplies the one identifier that
 * AdjustTokenPrivileges accepts.
 */
#include "platform/os/system_shutdown.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/os/drives.h"
#include "platform/os/settings.h"

namespace os {
namespace {

constexpr DWORD kShutdownLuid = 19;  // the host's number for the shutdown privilege
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// An empty subtype, so that LookupHandleAs<Token> can tell token handles apart from other
// registered objects.
class Token : public KernelObject {};

base::Lock g_shutdown_mu;
bool g_enabled GUARDED_BY(g_shutdown_mu) = false;
std::function<void(UINT, DWORD)>* g_hook GUARDED_BY(g_shutdown_mu) = nullptr;

}  // namespace

HANDLE GetCurrentProcess() { return kCurrentProcess; }

BOOL OpenProcessToken(HANDLE process, DWORD /*desired_access*/, HANDLE* token) {
  if (process != kCurrentProcess || token == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *token = RegisterHandle(std::make_shared<Token>());
  return 1;
}

BOOL LookupPrivilegeValue(const char* /*system_name*/, const char* name, LUID* luid) {
  if (name == nullptr || luid == nullptr || std::strcmp(name, SE_SHUTDOWN_NAME) != 0) {
    SetLastError(name == nullptr || luid == nullptr ? ERROR_INVALID_PARAMETER : ERROR_NO_SUCH_PRIVILEGE);
    return 0;
  }
  *luid = LUID{kShutdownLuid, 0};
  return 1;
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, const TOKEN_PRIVILEGES* new_state, DWORD /*buffer_length*/,
                           TOKEN_PRIVILEGES* /*previous_state*/, DWORD* /*return_length*/) {
  if (!LookupHandleAs<Token>(token)) return 0;
  base::AutoLock lock(g_shutdown_mu);
  if (disable_all) {
    g_enabled = false;
    SetLastError(ERROR_SUCCESS);
    return 1;
  }
  if (new_state == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  bool assigned = true;
  // Only the first entry is examined. A count of zero leaves the flag as it was and reports
  // ERROR_SUCCESS. An unknown identifier still returns TRUE, but with ERROR_NOT_ALL_ASSIGNED.
  for (DWORD i = 0; i < new_state->PrivilegeCount && i < 1; ++i) {
    const LUID_AND_ATTRIBUTES& entry = new_state->Privileges[i];
    if (entry.Luid.LowPart != kShutdownLuid || entry.Luid.HighPart != 0) {
      assigned = false;
      continue;
    }
    const bool enable = (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    // The setting refuses only enabling; disabling always goes through.
    if (enable && Settings("System").GetDword("RefuseShutdownPrivilege", 0, 0, 1) == 1) {
      assigned = false;
      continue;
    }
    g_enabled = enable;
  }
  SetLastError(assigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return 1;
}

BOOL ExitWindowsEx(UINT flags, DWORD reason) {
  std::function<void(UINT, DWORD)> hook;
  {
    base::AutoLock lock(g_shutdown_mu);
    if (!g_enabled) {
      SetLastError(ERROR_PRIVILEGE_NOT_HELD);
      return 0;
    }
    // The hook is copied under the lock and called after the lock is released, so the hook runs
    // without the lock held.
    if (g_hook != nullptr) hook = *g_hook;
  }
  if (hook) {
    hook(flags, reason);
    return 1;
  }
  const std::string path = GetMachineFolder() + "/shutdown.json";
  {
    std::ofstream out(path, std::ios::trunc);
    out << "{\"flags\": " << flags << ", \"reason\": " << reason << "}\n";
    if (!out) {
      SetLastError(ERROR_WRITE_FAULT);
      return 0;
    }
  }
  LOG(WARNING) << "system shut-down requested (flags " << flags << "): the program ends";
  // A forced shut-down gives the program no chance to clean up.
  std::_Exit(0);
}

void SetShutdownHookForTesting(std::function<void(UINT flags, DWORD reason)> hook) {
  base::AutoLock lock(g_shutdown_mu);
  delete g_hook;
  g_hook = hook ? new std::function<void(UINT, DWORD)>(std::move(hook)) : nullptr;
  // Clearing the flag means each test must enable the privilege again before ExitWindowsEx
  // succeeds.
  g_enabled = false;
}

}  // namespace os
