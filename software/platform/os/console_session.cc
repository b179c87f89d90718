/*
 * Starts programs as the user at the console and finds or ends processes by their executable. The
 * console user comes from the active session on seat0 through sd-login, or else from the Session
 * setting ConsoleUser, and LookUp turns a passwd entry into uid, gid, groups, name and home.
 * LaunchForConsoleUser uses that identity with a fresh environment, unless a test launcher has
 * been stored in `g_launcher`. FindProcessesRunning compares each /proc/<pid>/exe link to the
 * canonical program path, and EndProcessesRunning repeats that search while it escalates from
 * SIGTERM to SIGKILL.
 */
#include "platform/os/console_session.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "platform/base/logging.h"
#include "platform/base/platform_thread.h"
#include "platform/os/process.h"
#include "platform/os/settings.h"

namespace os {
namespace {

// Atomic so tests may swap the launcher while other threads launch; null means the real launch.
std::atomic<ConsoleLauncher> g_launcher{nullptr};

std::string Canonical(const std::string& path) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(path, ec);
  // An empty result (no such file, or an unresolvable path) tells the caller there is nothing to
  // match.
  return ec ? std::string() : real.string();
}

bool LookUp(const passwd* entry, base::LaunchOptions::User* user, std::string* name, std::string* home) {
  if (entry == nullptr) return false;
  user->uid = entry->pw_uid;
  user->gid = entry->pw_gid;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // When the buffer is too small the call fails and stores the needed count, so the second try is
  // sized exactly; a user in 70 groups fails at 64, gets `count` 70, then succeeds. A second
  // failure leaves no supplementary groups.
  if (getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count) < 0) count = 0;
  }
  groups.resize(static_cast<size_t>(count));
  user->groups = groups;
  if (name != nullptr) *name = entry->pw_name;
  if (home != nullptr) *home = entry->pw_dir != nullptr ? entry->pw_dir : "/";
  return true;
}

}  // namespace

bool GetConsoleUser(base::LaunchOptions::User* user, std::string* name, std::string* home) {
  uid_t uid = 0;
  char* session = nullptr;
  if (sd_seat_get_active("seat0", &session, &uid) >= 0) {
    // Only the uid is used; the session name is allocated by sd-login and must be freed.
    std::free(session);
    passwd entry;
    passwd* found = nullptr;
    char buffer[4096];
    // If the uid has no passwd entry, the setting below is tried instead of failing.
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && LookUp(found, user, name, home)) return true;
  }
  const std::string named = Settings(kSessionSettings).GetString("ConsoleUser", "", 64);
  if (named.empty()) return false;
  passwd entry;
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwnam_r(named.c_str(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
    LOG(WARNING) << "Session setting ConsoleUser names an unknown user " << named;
    return false;
  }
  return LookUp(found, user, name, home);
}

bool LaunchForConsoleUser(const std::vector<std::string>& argv) {
  if (ConsoleLauncher launcher = g_launcher.load()) return launcher(argv);
  base::LaunchOptions options;
  base::LaunchOptions::User user;
  std::string name, home;
  if (!GetConsoleUser(&user, &name, &home)) {
    LOG(WARNING) << "No console user to start " << (argv.empty() ? "" : argv[0]) << " for";
    return false;
  }
  options.user = user;
  options.clear_environment = true;
  options.environment = {"HOME=" + home, "USER=" + name, "LOGNAME=" + name, "PATH=/usr/local/bin:/usr/bin:/bin",
                         "XDG_RUNTIME_DIR=/run/user/" + std::to_string(user.uid)};
  HANDLE process = LaunchProcess(argv, options);
  if (process == nullptr) return false;
  CloseHandle(process);  // the process watcher reaps it
  return true;
}

void SetConsoleLauncherForTesting(ConsoleLauncher launcher) { g_launcher.store(launcher); }

std::vector<pid_t> FindProcessesRunning(const std::string& host_program) {
  std::vector<pid_t> found;
  // The kernel's exe link holds a resolved absolute path, so the wanted path is resolved too; a
  // relative or symlinked `host_program` still matches.
  const std::string wanted = Canonical(host_program);
  if (wanted.empty()) return found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Skips non-process entries such as "self" or "sys" and names with trailing non-digits.
    if (pid <= 0 || *end != '\0') continue;
    char target[4096];
    const std::string link = std::string("/proc/") + entry->d_name + "/exe";
    // One byte is held back because readlink does not terminate its output; processes whose link
    // cannot be read are skipped.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (wanted == target) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

bool EndProcessesRunning(const std::string& host_program, base::TimeDelta grace) {
  std::vector<pid_t> running = FindProcessesRunning(host_program);
  for (pid_t pid : running) kill(pid, SIGTERM);
  const base::TimeTicks deadline = base::TimeTicks::Now() + grace;
  // Polls every 20 ms until all are gone or `grace` runs out; a zero grace goes straight to
  // SIGKILL for the survivors.
  while (!running.empty() && base::TimeTicks::Now() < deadline) {
    base::PlatformThread::Sleep(base::TimeDelta::FromMilliseconds(20));
    running = FindProcessesRunning(host_program);
  }
  for (pid_t pid : running) kill(pid, SIGKILL);
  // A final scan decides the result, so a process that ignores SIGKILL, or a new one started
  // meanwhile, makes it false.
  return FindProcessesRunning(host_program).empty();
}

}  // namespace os
