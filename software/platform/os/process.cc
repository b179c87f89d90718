/*
 * Starts child processes from argument vectors and exposes each one as a waitable ProcessObject in
 * the handle table; ShellExecuteEx maps a Windows-form program path to a host executable and
 * launches it. LaunchProcess passes base::LaunchProcess a copy of the options with waiting turned
 * off, wraps the pid, starts the watcher thread and registers the object. The watcher blocks in
 * waitid with WNOWAIT, so the child stays unreaped, then takes WaitLock and calls Reap. IsSignaled
 * and GetExitCodeProcess call the same Reap under the same lock, so the ended_ flag decides who
 * reaps and the exit code is recorded once.
 */
#include "platform/os/process.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string_view>
#include <thread>

#include "platform/os/path.h"

namespace os {
namespace {

// Maps a waitpid status to one exit code: the exit status for a normal end, 128 plus the signal
// number for a child killed by a signal (SIGKILL, 9, gives 137), and -1 for any other status.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

class ProcessObject : public KernelObject, public std::enable_shared_from_this<ProcessObject> {
 public:
  explicit ProcessObject(pid_t pid) : pid_(pid) {}

  bool IsWaitable() const override { return true; }
  bool IsSignaled() const override EXCLUSIVE_LOCKS_REQUIRED(WaitLock()) { return Reap(); }
  // Watches the child on a thread of its own until it ends, then reaps it and wakes the waits.
  void Watch() {
    // The lambda holds a shared_ptr to the object, so the detached thread keeps it alive after its
    // handle is closed, until the child ends.
    std::thread([self = shared_from_this()] {
      siginfo_t info;
      // WNOWAIT waits for the end without reaping, which leaves the reap to Reap below under
      // WaitLock together with setting ended_; EINTR retries, and any other failure falls through
      // to Reap.
      while (waitid(P_PID, static_cast<id_t>(self->pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      base::AutoLock lock(WaitLock());
      self->Reap();
      // Runs while WaitLock is still held and after ended_ is set, so woken waiters find the
      // process signalled.
      NotifyWaiters();
    }).detach();
  }

  // True once the child has ended; the first call that finds it ended reaps it.
  bool Reap() const EXCLUSIVE_LOCKS_REQUIRED(WaitLock()) {
    // Once ended_ is set the pid may already belong to another process, so waitpid is not called
    // again.
    if (ended_) return true;
    int status = 0;
    pid_t got = 0;
    do {
      got = waitpid(pid_, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    // With WNOHANG, 0 means the child still runs; a failed waitpid (got < 0 after EINTR retries)
    // is taken as ended, with exit code -1 as for any got other than pid_.
    if (got == 0) return false;
    ended_ = true;
    exit_code_ = got == pid_ ? ExitCodeOf(status) : -1;
    return true;
  }
  int exit_code() const EXCLUSIVE_LOCKS_REQUIRED(WaitLock()) { return exit_code_; }

 private:
  const pid_t pid_;
  // mutable because IsSignaled and Reap are const but the first call that finds the end must
  // record it; both fields are touched only under WaitLock.
  mutable bool ended_ = false;
  mutable int exit_code_ = 0;
};

// The host path of a Windows-form program path; "\" at the start roots it on the host.
std::optional<std::string> ProgramHostPath(std::string_view file) {
  std::string path(file);
  // A single leading "\" becomes "/" so ToHostPath sees a host path; a leading "\\" is left for
  // ToHostPath to refuse as UNC.
  if (path.size() >= 1 && path[0] == '\\' && (path.size() == 1 || path[1] != '\\')) path[0] = '/';
  return ToHostPath(path);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  // Only a regular file the caller may execute counts; a folder with its x bit set does not.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

HANDLE LaunchProcess(const std::vector<std::string>& argv, const base::LaunchOptions& options) {
  if (argv.empty() || argv[0].empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  base::LaunchOptions start = options;
  // The call must not block on the child: the handle is returned at once and the watcher does the
  // waiting.
  start.wait = false;
  base::ProcessHandle pid = base::kNullProcessHandle;
  if (!base::LaunchProcess(argv, start, &pid)) {
    // Any failure of base::LaunchProcess is reported as ERROR_FILE_NOT_FOUND.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  auto object = std::make_shared<ProcessObject>(pid);
  // Watch must come after make_shared, because shared_from_this needs an owning shared_ptr.
  object->Watch();
  return RegisterHandle(std::move(object));
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code) {
  if (exit_code == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto object = LookupHandleAs<ProcessObject>(process);
  if (!object) return 0;
  // Reap runs under WaitLock, so a child found ended here is reaped once and its code is kept for
  // later calls; a running child answers STILL_ACTIVE (259).
  base::AutoLock lock(WaitLock());
  *exit_code = object->Reap() ? static_cast<DWORD>(object->exit_code()) : STILL_ACTIVE;
  return 1;
}

BOOL ShellExecuteEx(SHELLEXECUTEINFO* info) {
  if (info == nullptr || info->lpFile == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Cleared first so that every failure below leaves hProcess null.
  info->hProcess = nullptr;
  if (info->lpVerb != nullptr && std::string_view(info->lpVerb) != "open") {
    SetLastError(ERROR_NO_ASSOCIATION);
    return 0;
  }
  std::optional<std::string> program = ProgramHostPath(info->lpFile);
  if (!program) return 0;
  constexpr std::string_view kExe = ".exe";
  // The trailing ".exe" is stripped only when the name as given is not executable, comparing with
  // ASCII case folded: "/opt/app/Tool.EXE" is retried as "/opt/app/Tool", while a name of just
  // ".exe" is left as it is.
  if (!IsExecutableFile(*program) && program->size() > kExe.size()) {
    const std::string_view tail = std::string_view(*program).substr(program->size() - kExe.size());
    bool is_exe = true;
    // OR with 0x20 lowers ASCII letters, and '.' (0x2E) already has that bit set, so it matches
    // itself.
    for (size_t i = 0; i < kExe.size(); ++i) is_exe = is_exe && (tail[i] | 0x20) == kExe[i];
    if (is_exe) program->resize(program->size() - kExe.size());
  }
  if (!IsExecutableFile(*program)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  std::vector<std::string> argv{*program};
  if (info->lpParameters != nullptr) {
    std::istringstream words{std::string(info->lpParameters)};
    // The split is at whitespace with no quoting, so no argument can contain a blank.
    for (std::string word; words >> word;) argv.push_back(word);
  }
  base::LaunchOptions options;
  // An empty directory string is treated like none, and the child keeps the current folder.
  if (info->lpDirectory != nullptr && *info->lpDirectory != '\0') {
    std::optional<std::string> folder = ToHostPath(info->lpDirectory);
    if (!folder) return 0;
    options.current_directory = *folder;
  }
  HANDLE process = LaunchProcess(argv, options);
  if (process == nullptr) return 0;
  if ((info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0) {
    info->hProcess = process;
  } else {
    // Closing the handle leaves the child running, and its watcher still reaps it.
    CloseHandle(process);
  }
  return 1;
}

}  // namespace os
