// Programs started for the console user, and programs found and ended by their program file.
//
// The console user is the user of the active session on seat0 (sd-login); where no session
// runs (an appliance without a display manager, a test machine), the setting "ConsoleUser" of
// the component "Session" (settings.h: a user name) names it. Any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/base/process.h"
#include "platform/base/time.h"

namespace os {

constexpr char kSessionSettings[] = "Session";

// The console user with its group and supplementary groups; false when there is none.
bool GetConsoleUser(base::LaunchOptions::User* user, std::string* name, std::string* home);

// Starts `argv` as the console user (its uid, gid and groups; a clean environment with HOME,
// USER, LOGNAME, PATH and XDG_RUNTIME_DIR), without inherited handles, and does not wait for
// it: the child is reaped when it ends. False without a console user or when it cannot start.
bool LaunchForConsoleUser(const std::vector<std::string>& argv);

// Tests: a function that takes the place of the launch (null restores it).
using ConsoleLauncher = bool (*)(const std::vector<std::string>& argv);
void SetConsoleLauncherForTesting(ConsoleLauncher launcher);

// The processes whose program file is `host_program` (by /proc/<pid>/exe).
std::vector<pid_t> FindProcessesRunning(const std::string& host_program);
// Asks each of them to end (SIGTERM), waits up to `grace` for them to go, then kills those
// left (SIGKILL). True when none is left.
bool EndProcessesRunning(const std::string& host_program, base::TimeDelta grace);

}  // namespace os
