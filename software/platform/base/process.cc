/*
 * Starts child processes from an argument vector, and waits for or signals them by pid.
 * LaunchProcess builds a null-terminated argv and, when asked, an environment. It uses
 * posix_spawnp, or fork and exec when a user change is requested, since posix_spawn cannot set
 * ids. The wait helpers retry waitpid on EINTR and turn the status into one exit code.
 */
#include "platform/base/process.h"

#include <errno.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "platform/base/platform_thread.h"

extern char** environ;

namespace base {

namespace {
// A normal exit gives its status; death by a signal gives 128 plus its number, so SIGKILL (9)
// gives 137.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Keyed by variable name, so a later entry replaces an earlier one. Entries with no '=' or an
// empty name are dropped. Example: PATH=/bin in environ and PATH=/usr/bin in extra leave only
// PATH=/usr/bin, and output comes out in name order.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> env;
  auto add = [&](const std::string& entry) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) return;
    env[entry.substr(0, eq)] = entry;
  };
  for (char** e = environ; e && *e; ++e) add(*e);
  for (const std::string& e : extra) add(e);
  std::vector<std::string> out;
  for (auto& [name, entry] : env) out.push_back(entry);
  return out;
}
}  // namespace

bool LaunchProcess(const std::vector<std::string>& argv, const LaunchOptions& options, ProcessHandle* handle) {
  if (handle) *handle = kNullProcessHandle;
  if (argv.empty() || argv[0].empty()) return false;

  std::vector<char*> args;
  // These pointers point into argv's strings, which outlive the spawn or exec below.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // env_strings keeps the strings that env points into alive until the child has been started.
  std::vector<std::string> env_strings;
  std::vector<char*> env;
  char** envp = environ;
  if (options.clear_environment) {
    env_strings = options.environment;
    // With clear_environment the entries are passed exactly as given, with no merging or removal
    // of duplicates.
    for (std::string& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    envp = env.data();
  } else if (!options.environment.empty()) {
    env_strings = MergedEnvironment(options.environment);
    for (std::string& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    envp = env.data();
  }

  if (options.user) {
    // posix_spawn cannot change the user: fork, and only async-signal-safe calls in the child.
    const LaunchOptions::User& user = *options.user;
    // Worked out before fork so that the child only makes system calls.
    const char* directory = options.current_directory.empty() ? nullptr : options.current_directory.c_str();
    // Without root the only user to take is our own, which needs no change.
    const bool switch_user = geteuid() == 0 || user.uid != geteuid() || user.gid != getegid();
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      // Groups, then gid, then uid: once the uid is dropped the process may no longer change its
      // groups or gid.
      if (switch_user &&
          (setgroups(user.groups.size(), user.groups.data()) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0))
        _exit(127);
      if (directory != nullptr && chdir(directory) != 0) _exit(127);
      // An absolute path is executed directly; any other name goes to execvpe, which searches PATH
      // in envp.
      if (args[0][0] == '/') {
        execve(args[0], args.data(), envp);
      } else {
        execvpe(args[0], args.data(), envp);
      }
      _exit(127);
    }
    if (options.wait) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    // The pid is returned even when it has already been reaped by the wait above.
    if (handle) *handle = pid;
    return true;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.current_directory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.current_directory.c_str());
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  // On failure the handle keeps the null value set at the top.
  if (rc != 0) return false;

  if (options.wait) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (handle) *handle = pid;
  return true;
}

bool KillProcess(ProcessHandle process, int /*exit_code*/, bool wait) {
  // A pid of 0 or below would make kill address a process group rather than one child.
  if (process <= 0) return false;
  if (kill(process, SIGKILL) != 0) return false;
  if (wait) {
    int status = 0;
    while (waitpid(process, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return true;
}

bool TerminateProcessGracefully(ProcessHandle process) { return process > 0 && kill(process, SIGTERM) == 0; }

bool WaitForExitCode(ProcessHandle process, int* exit_code) {
  if (process <= 0) return false;
  int status = 0;
  pid_t r;
  while ((r = waitpid(process, &status, 0)) < 0 && errno == EINTR) {
  }
  // Any other result, such as ECHILD for a pid that is not our child or was already reaped, is a
  // failure.
  if (r != process) return false;
  if (exit_code) *exit_code = ExitCodeOf(status);
  return true;
}

bool WaitForExitCodeWithTimeout(ProcessHandle process, int* exit_code, TimeDelta timeout) {
  if (process <= 0) return false;
  const TimeTicks deadline = TimeTicks::Now() + timeout;
  // Polling backs off from 1 ms, doubling up to 50 ms, and never sleeps past the deadline.
  // Example: with a 10 ms timeout it sleeps 1, 2, 4 and then 3 ms, polls one last time at 10 ms,
  // and returns false.
  TimeDelta pause = TimeDelta::FromMilliseconds(1);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(process, &status, WNOHANG);
    if (r == process) {
      if (exit_code) *exit_code = ExitCodeOf(status);
      return true;
    }
    // WNOHANG returns 0 while the child runs; only a real error other than EINTR ends the wait
    // early.
    if (r < 0 && errno != EINTR) return false;
    TimeTicks now = TimeTicks::Now();
    if (now >= deadline) return false;
    PlatformThread::Sleep(std::min(pause, deadline - now));
    pause = std::min(pause * 2, TimeDelta::FromMilliseconds(50));
  }
}

ProcessId GetCurrentProcId() { return getpid(); }
ProcessId GetProcId(ProcessHandle process) { return process; }

}  // namespace base
