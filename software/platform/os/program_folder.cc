/*
 * Finds the folder of the running executable through the /proc/self/exe link and builds paths
 * inside it, with a test override guarded by g_folder_mu. GetProgramFolder prefers a non-empty
 * override and otherwise computes the real folder once. ProgramFolderPath and both
 * GetModuleFileName forms build on it, so an override moves the reported module path as well.
 */
#include "platform/os/program_folder.h"

#include <limits.h>
#include <unistd.h>

#include "platform/base/lock.h"

namespace os {
namespace {

base::Lock g_folder_mu;
std::string g_override GUARDED_BY(g_folder_mu);

std::string ExecutablePath() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so exactly n bytes are taken; a failure gives an empty
  // path, which ExecutableFolder turns into ".".
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string ExecutableFolder() {
  std::string path = ExecutablePath();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string GetProgramFolder() {
  base::AutoLock lock(g_folder_mu);
  if (!g_override.empty()) return g_override;
  // Computed on the first call made without an override, then kept.
  static const std::string folder = ExecutableFolder();
  return folder;
}

std::string ProgramFolderPath(const std::string& name) {
  std::string folder = GetProgramFolder();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + name;
}

std::string GetModuleFileName() {
  static const std::string path = ExecutablePath();
  // Only the executable's file name is kept and placed in the current program folder; with no "/"
  // in the path, rfind gives npos and npos + 1 wraps to 0, taking the whole string.
  return ProgramFolderPath(path.substr(path.rfind('/') + 1));
}

DWORD GetModuleFileName(void* module, char* buffer, DWORD size) {
  if (module != nullptr || buffer == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string path = GetModuleFileName() + ".exe";
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  // A path that does not fit with its terminator is cut: with size 10, nine characters and a 0 are
  // written and 10 is returned.
  if (path.size() >= size) {
    path.copy(buffer, size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  path.copy(buffer, path.size());
  buffer[path.size()] = '\0';
  return static_cast<DWORD>(path.size());
}

void SetProgramFolderForTesting(const std::string& path) {
  base::AutoLock lock(g_folder_mu);
  g_override = path;
}

}  // namespace os
