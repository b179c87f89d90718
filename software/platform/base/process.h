// Starting, waiting for and ending child processes.
//
// A process is started from an argument vector, never through a shell: no argument is ever
// interpreted. Handles are process ids of our own children; wait for each child once (or kill
// with `wait`) so it does not linger. Any thread; a given handle is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/base/time.h"

namespace base {

using ProcessHandle = pid_t;
using ProcessId = pid_t;
constexpr ProcessHandle kNullProcessHandle = 0;

struct LaunchOptions {
  bool wait = false;              // wait for the child to end before returning
  std::string current_directory;  // empty: the caller's
  // Extra "NAME=value" entries added to (or replacing those of) the caller's environment.
  std::vector<std::string> environment;
  // Start from an empty environment instead of the caller's (only `environment` is passed).
  bool clear_environment = false;
  // Run the child as another user: its groups, then its group, then its user are set before the
  // program starts; a child that cannot take them ends with 127 before running anything.
  struct User {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
  };
  std::optional<User> user;
};

// argv[0] is the program: a path, or a name looked up in PATH. False (and `handle` null) when it
// cannot be started. With `wait`, the child has ended on return and needs no further wait.
bool LaunchProcess(const std::vector<std::string>& argv, const LaunchOptions& options, ProcessHandle* handle);

// Ends the child at once (it cannot catch this). With `wait`, also reaps it.
bool KillProcess(ProcessHandle process, int exit_code, bool wait);
// Asks the process to end (it may clean up first).
bool TerminateProcessGracefully(ProcessHandle process);

// Waits for the child to end; its exit code, or 128 + the signal that ended it.
bool WaitForExitCode(ProcessHandle process, int* exit_code);
// False when it is still running after `timeout` (it is then not reaped).
bool WaitForExitCodeWithTimeout(ProcessHandle process, int* exit_code, TimeDelta timeout);

ProcessId GetCurrentProcId();
ProcessId GetProcId(ProcessHandle process);

}  // namespace base
