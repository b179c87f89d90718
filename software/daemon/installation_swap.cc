#include "daemon/installation_swap.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/base/logging.h"

namespace {

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

bool TakeOwnerAndMode(const std::string& path, const struct stat& from, bool keep_mode) {
  bool ok = ::lchown(path.c_str(), from.st_uid, from.st_gid) == 0;
  if (!keep_mode) ok = ::chmod(path.c_str(), from.st_mode & 07777) == 0 && ok;
  return ok;
}

// `owner` is what a new entry takes its owner from.
bool Match(const std::string& installed, const std::string& staged, const struct stat& owner) {
  struct stat mine, theirs;
  if (::lstat(staged.c_str(), &mine) != 0) return false;
  if (S_ISLNK(mine.st_mode)) return true;  // never followed; the copies make none
  const bool replaces =
      ::lstat(installed.c_str(), &theirs) == 0 && (theirs.st_mode & S_IFMT) == (mine.st_mode & S_IFMT);
  bool ok = replaces ? TakeOwnerAndMode(staged, theirs, false) : TakeOwnerAndMode(staged, owner, true);
  if (S_ISDIR(mine.st_mode)) {
    for (const std::string& name : Entries(staged))
      ok = Match(installed + "/" + name, staged + "/" + name, replaces ? theirs : owner) && ok;
  }
  return ok;
}

bool SyncPath(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

std::string Parent(const std::string& path) {
  const size_t at = path.find_last_of('/');
  return at == std::string::npos ? "." : at == 0 ? "/" : path.substr(0, at);
}

}  // namespace

bool KeepOwnerAndMode(const std::string& installed, const std::string& staged) {
  struct stat owner;
  if (::lstat(installed.c_str(), &owner) != 0) return false;
  return Match(installed, staged, owner);
}

bool SyncTree(const std::string& folder) {
  struct stat info;
  if (::lstat(folder.c_str(), &info) != 0) return false;
  if (S_ISLNK(info.st_mode)) return true;
  bool ok = true;
  if (S_ISDIR(info.st_mode)) {
    for (const std::string& name : Entries(folder)) ok = SyncTree(folder + "/" + name) && ok;
  }
  return SyncPath(folder) && ok;
}

bool SwapFolders(const std::string& staged, const std::string& installed) {
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return false;
    // No exchange on this file system: the old folder goes aside first.
    LOG(WARNING) << "Install: no folder exchange here, swapping by two renames";
    const std::string aside = staged + ".swap";
    if (::rename(installed.c_str(), aside.c_str()) != 0) return false;
    if (::rename(staged.c_str(), installed.c_str()) != 0) {
      ::rename(aside.c_str(), installed.c_str());
      return false;
    }
    ::rename(aside.c_str(), staged.c_str());  // the swap is done either way
  }
  SyncPath(Parent(installed));
  return true;
}
