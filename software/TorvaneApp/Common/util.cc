/*
 * Tells the running program's version, path and folder, and copies files and folders for the
 * update service. The copies work through descriptors: each name is looked up once with
 * O_NOFOLLOW, and a file is opened only after its held entry is seen to be regular. Each folder
 * level is opened as a descriptor that the next level is resolved against, so a link swapped in
 * during a copy is never followed. The optional hook runs once per source file, after that file is
 * open.
 */
#include "TorvaneApp/Common/util.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/base/file_util.h"
#include "platform/base/logging.h"
#include "platform/base/version.h"
#include "platform/os/console_session.h"
#include "platform/os/file_version.h"
#include "platform/os/path.h"
#include "platform/os/program_folder.h"

bool GetAppVersion(std::string* version) {
  CHECK_OR_RETURN(version, false);
  os::FileVersionInfo info;
  const bool version_info = os::GetFileVersionInfo(os::GetModuleFileName(), &info);
  CHECK_OR_RETURN(version_info, false);
  *version = info.product_version;
  return true;
}

bool GetAppPath(std::string* path) {
  CHECK_OR_RETURN(path, false);
  *path = os::GetModuleFileName();
  return !path->empty();
}

namespace {

// A path that cannot be converted becomes empty, which each caller takes as failure.
std::string Host(const std::string& path) { return os::ToHostPath(path).value_or(std::string()); }

size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

}  // namespace

bool GetExeDir(std::string* dir) {
  CHECK_OR_RETURN(dir, false);
  *dir = os::GetProgramFolder();
  return !dir->empty();
}

bool GetParentDir(const std::string& path, std::string* parent_dir) {
  CHECK_OR_RETURN(parent_dir, false);
  const size_t at = LastSeparator(path);
  if (at == std::string::npos) return false;
  *parent_dir = path.substr(0, at);
  return true;
}

bool GetFileName(const std::string& path, std::string* name) {
  CHECK_OR_RETURN(name, false);
  const std::string host = Host(path);
  if (host.empty() || !base::PathExists(host)) return false;
  const size_t at = LastSeparator(path);
  *name = at == std::string::npos ? path : path.substr(at + 1);
  return true;
}

bool GetFileVersion(const std::string& path, std::string* version) {
  CHECK_OR_RETURN(version, false);
  os::FileVersionInfo info;
  // The version is checked before it is parsed, so an unparsable product version fails like a
  // missing note; the output is the parsed version's own text.
  const bool version_info = os::GetFileVersionInfo(path, &info) && base::Version(info.product_version).IsValid();
  CHECK_OR_RETURN(version_info, false);
  *version = base::Version(info.product_version).GetString();
  return true;
}

bool LaunchInConsoleSession(const std::vector<std::string>& argv) { return os::LaunchForConsoleUser(argv); }

std::string HeldEntryPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

namespace {

// The name is looked up once, for the entry alone (never opened as a file, never followed);
// only a regular file is then opened, through that entry, so nothing swapped in under the name
// meanwhile is ever opened.
int OpenRegularFileAt(int dir, const std::string& name, struct stat* info) {
  // O_PATH takes the entry without opening what it is, so a device or FIFO is never opened; with
  // O_NOFOLLOW a final link is the entry itself, which S_ISREG then refuses.
  const int entry = ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (entry < 0) return -1;
  int fd = -1;
  if (::fstat(entry, info) == 0 && S_ISREG(info->st_mode)) {
    fd = ::open(HeldEntryPath(entry).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  }
  ::close(entry);
  return fd;
}

// Copies the regular file `from_name` of the folder `from_dir` to `to_name` in `to_dir`.
bool CopyFileAt(int from_dir, const std::string& from_name, int to_dir, const std::string& to_name,
                const std::string& from_path, const FileStepHook& checked) {
  struct stat info;
  const int in = OpenRegularFileAt(from_dir, from_name, &info);
  if (in < 0) return false;
  // The hook runs with the source held and before the target is removed, the point where tests
  // change the tree.
  if (checked) checked(from_path);
  // Whatever has the name goes (a folder stays and fails the create); the file is made anew.
  ::unlinkat(to_dir, to_name.c_str(), 0);
  const int out =
      ::openat(to_dir, to_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  bool ok = out >= 0;
  char buffer[64 * 1024];
  while (ok) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    ok = n > 0 && ::write(out, buffer, static_cast<size_t>(n)) == n;
  }
  ::close(in);
  if (out >= 0) {
    // The permission bits, setuid, setgid and sticky included, are copied once the data is in; any
    // failure, a short write included, deletes the partial target.
    ok = ::fchmod(out, info.st_mode & 07777) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    if (!ok) ::unlinkat(to_dir, to_name.c_str(), 0);
  }
  return ok;
}

int OpenFolderAt(int dir, const std::string& name) {
  return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Copies the folder open as `from_dir` into the folder open as `to_dir`; both stay open. Each
// step goes through descriptors, so a folder swapped for a link is never entered.
bool CopyTreeAt(int from_dir, int to_dir, const std::string& from_path, const FileStepHook& checked) {
  // A second descriptor is opened for the listing because closedir closes the one fdopendir took,
  // and from_dir must stay open for the caller.
  const int list_fd = ::openat(from_dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
  if (dir == nullptr) {
    if (list_fd >= 0) ::close(list_fd);
    return false;
  }
  bool ok = true;
  // Entries that are neither folders nor regular files fall through both branches below and leave
  // ok unchanged.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(from_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      // EEXIST is accepted so a copy merges into an existing tree; OpenFolderAt then refuses an
      // existing entry that is a link.
      if (::mkdirat(to_dir, name.c_str(), 0777) != 0 && errno != EEXIST) ok = false;
      const int sub_from = OpenFolderAt(from_dir, name);
      const int sub_to = OpenFolderAt(to_dir, name);
      ok = sub_from >= 0 && sub_to >= 0 && CopyTreeAt(sub_from, sub_to, from_path + "/" + name, checked) && ok;
      if (sub_from >= 0) ::close(sub_from);
      if (sub_to >= 0) ::close(sub_to);
    } else if (S_ISREG(st.st_mode)) {
      ok = CopyFileAt(from_dir, name, to_dir, name, from_path + "/" + name, checked) && ok;
    }
  }
  ::closedir(dir);
  return ok;
}

}  // namespace

int OpenRegularFile(const std::string& path, struct stat* info) { return OpenRegularFileAt(AT_FDCWD, path, info); }

bool CopyOneFile(const std::string& from, const std::string& to, const FileStepHook& checked) {
  const std::string source = Host(from), target = Host(to);
  if (source.empty() || target.empty()) return false;
  return CopyFileAt(AT_FDCWD, source, AT_FDCWD, target, source, checked);
}

bool CopyDir(const std::string& from, const std::string& to, const FileStepHook& checked) {
  const std::string source = Host(from), target = Host(to);
  // The target is made first because OpenFolderAt needs it to exist; O_NOFOLLOW there refuses a
  // link only as either path's last component.
  if (source.empty() || target.empty() || !MakeDir(target)) return false;
  const int from_dir = OpenFolderAt(AT_FDCWD, source);
  const int to_dir = OpenFolderAt(AT_FDCWD, target);
  const bool ok = from_dir >= 0 && to_dir >= 0 && CopyTreeAt(from_dir, to_dir, source, checked);
  if (from_dir >= 0) ::close(from_dir);
  if (to_dir >= 0) ::close(to_dir);
  return ok;
}

bool MakeDir(const std::string& path) {
  const std::string host = Host(path);
  if (host.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(host, ec);
  // Success is judged afterwards, so a folder that already existed counts and the error from
  // create_directories is not looked at.
  return std::filesystem::is_directory(host, ec);
}

bool ListSubDirs(const std::string& folder, std::vector<std::string>* names) {
  CHECK_OR_RETURN(names, false);
  const std::string host = Host(folder);
  names->clear();
  return !host.empty() && base::ListDirectory(host, names);
}

bool HasUpdateArchive(const std::string& folder) {
  const std::string host = Host(folder);
  std::error_code ec;
  // symlink_status keeps a link named torvane.zip from counting, even one that leads to a file.
  return !host.empty() && std::filesystem::is_regular_file(std::filesystem::symlink_status(host + "/torvane.zip", ec));
}
