#include "daemon/installation_swap.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "TorvaneApp/Common/util.h"
#include "platform/base/logging.h"

namespace {

// The names in the open folder `dir_fd` (the descriptor stays open).
std::vector<std::string> EntriesAt(int dir_fd) {
  std::vector<std::string> names;
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    if (fd >= 0) ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// Changes the entry held by `fd` (O_PATH, never a link), not whatever its name leads to now.
bool TakeOwnerAndMode(int fd, const struct stat& from, bool keep_mode) {
  bool ok = ::fchownat(fd, "", from.st_uid, from.st_gid, AT_EMPTY_PATH) == 0;
  // A descriptor opened for its path alone takes no fchmod (a link is refused through its /proc
  // name, and `fd` holds none).
  if (!keep_mode) ok = ::chmod(HeldEntryPath(fd).c_str(), from.st_mode & 07777) == 0 && ok;
  return ok;
}

// The staged entry `staged_name` in the folder `staged_dir` takes after the entry
// `installed_name` in `installed_dir` (-1: there is none); `owner` is what a new entry takes
// its owner from. Every step goes through descriptors, so no link on the way is followed.
bool Match(int installed_dir, const std::string& installed_name, int staged_dir, const std::string& staged_name,
           const struct stat& owner, const std::string& path, const FileStepHook& checked) {
  const int fd = ::openat(staged_dir, staged_name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat mine, theirs;
  if (::fstat(fd, &mine) != 0) {
    ::close(fd);
    return false;
  }
  if (S_ISLNK(mine.st_mode)) {  // never followed; the copies make none
    ::close(fd);
    return true;
  }
  const bool replaces = installed_dir != -1 &&
                        ::fstatat(installed_dir, installed_name.c_str(), &theirs, AT_SYMLINK_NOFOLLOW) == 0 &&
                        (theirs.st_mode & S_IFMT) == (mine.st_mode & S_IFMT);
  if (checked) checked(path);
  bool ok = replaces ? TakeOwnerAndMode(fd, theirs, false) : TakeOwnerAndMode(fd, owner, true);
  if (S_ISDIR(mine.st_mode)) {
    const int inner_installed =
        replaces ? ::openat(installed_dir, installed_name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    for (const std::string& name : EntriesAt(fd))
      ok = Match(inner_installed, name, fd, name, replaces ? theirs : owner, path + "/" + name, checked) && ok;
    if (inner_installed >= 0) ::close(inner_installed);
  }
  ::close(fd);
  return ok;
}

// Flushes the entry `name` of the open folder `dir` and, for a `tree`, everything in it. Each
// entry is held from its check to its flush and the walk goes on from the folder held, so a
// folder swapped for a link meanwhile leads nowhere else; only regular files and folders are
// opened (a device's open alone can act on it), links and other kinds are passed over.
bool SyncAt(int dir, const std::string& name, bool tree) {
  const int entry = ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (entry < 0) return false;
  struct stat info;
  bool ok = ::fstat(entry, &info) == 0;
  const bool folder = ok && S_ISDIR(info.st_mode);
  if (folder && tree) {
    for (const std::string& inner : EntriesAt(entry)) ok = SyncAt(entry, inner, true) && ok;
  }
  if (folder || (ok && S_ISREG(info.st_mode))) {
    const int fd = ::open(HeldEntryPath(entry).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    ok = fd >= 0 && ::fsync(fd) == 0 && ok;
    if (fd >= 0) ::close(fd);
  }
  ::close(entry);
  return ok;
}

std::string Parent(const std::string& path) {
  const size_t at = path.find_last_of('/');
  return at == std::string::npos ? "." : at == 0 ? "/" : path.substr(0, at);
}

}  // namespace

bool KeepOwnerAndMode(const std::string& installed, const std::string& staged, const FileStepHook& checked) {
  struct stat owner;
  if (::lstat(installed.c_str(), &owner) != 0) return false;
  return Match(AT_FDCWD, installed, AT_FDCWD, staged, owner, staged, checked);
}

bool SyncTree(const std::string& folder) { return SyncAt(AT_FDCWD, folder, true); }

bool SwapFolders(const std::string& staged, const std::string& installed, const FileStepHook& between) {
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return false;
    // No exchange on this file system: the old folder goes aside first.
    LOG(WARNING) << "Install: no folder exchange here, swapping by two renames";
    const std::string aside = staged + ".swap";
    if (::rename(installed.c_str(), aside.c_str()) != 0) return false;
    // A power loss here leaves no folder under the installation's name.
    if (between) between(installed);
    if (::rename(staged.c_str(), installed.c_str()) != 0) {
      ::rename(aside.c_str(), installed.c_str());
      return false;
    }
    ::rename(aside.c_str(), staged.c_str());  // the swap is done either way
  }
  SyncAt(AT_FDCWD, Parent(installed), false);
  return true;
}
