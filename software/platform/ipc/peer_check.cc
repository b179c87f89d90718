#include "platform/ipc/peer_check.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/base/logging.h"
#include "platform/os/settings.h"

namespace IPC {
namespace {

// The users a setting names; unknown names are logged and left out.
std::vector<uid_t> ParseUsers(const std::string& text) {
  std::vector<uid_t> users;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of(", \t", at);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    if (name.find_first_not_of("0123456789") == std::string::npos && name.size() <= 9) {
      users.push_back(static_cast<uid_t>(std::strtoul(name.c_str(), nullptr, 10)));
      continue;
    }
    passwd entry;
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwnam_r(name.c_str(), &entry, buffer, sizeof buffer, &found) == 0 && found) {
      users.push_back(found->pw_uid);
    } else {
      LOG(WARNING) << "IPC setting AcceptedUsers names an unknown user " << name;
    }
  }
  return users;
}

std::string RealPath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(path, ec);
  return ec ? std::string() : real.string();
}

// What the system says of a removed file's path.
constexpr std::string_view kRemovedMark = " (deleted)";

// A process's program file: the path the system gives for it and how many names lead to it,
// both read from one open of it, so that they tell of the same file.
struct ProgramImage {
  std::string path;
  nlink_t names = 0;
};

bool ReadProgramImage(pid_t pid, ProgramImage* image) {
  if (pid <= 0) return false;
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  const int fd = open(exe.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string held = "/proc/self/fd/" + std::to_string(fd);
  char buffer[PATH_MAX];
  const ssize_t n = readlink(held.c_str(), buffer, sizeof buffer - 1);
  struct stat info;
  const bool ok = n > 0 && fstat(fd, &info) == 0;
  close(fd);
  if (!ok) return false;
  image->path.assign(buffer, static_cast<size_t>(n));
  image->names = info.st_nlink;
  return true;
}

// Whether `image` is a file no name leads to any more whose last path was `former_path`. The
// path alone would also fit a file really named so: the file must have no name left. Only the
// folder of `former_path` is resolved: the file there now is another or none, and the folder
// itself may be gone.
bool WasRemovedFrom(const ProgramImage& image, const std::string& former_path) {
  const std::string_view path = image.path;
  if (image.names != 0 || !path.ends_with(kRemovedMark)) return false;
  const std::filesystem::path former(former_path);
  if (!former.is_absolute() || !former.has_filename()) return false;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::weakly_canonical(former.parent_path(), ec);
  return !ec && path.substr(0, path.size() - kRemovedMark.size()) == (folder / former.filename()).string();
}

// Whether `image` is the file at `program_path` now.
bool IsLiveFileAt(const ProgramImage& image, const std::string& program_path) {
  const std::string program = RealPath(program_path);
  return image.names != 0 && !program.empty() && program == image.path;
}

}  // namespace

bool IsAcceptedPeerUser(uid_t uid) {
  if (uid == geteuid() || uid == 0) return true;
  for (uid_t user : AcceptedUsers())
    if (user == uid) return true;
  return false;
}

PeerCheck AcceptedPeerUsersNow() {
  return [self = geteuid(), users = AcceptedUsers()](const PeerCredentials& peer) {
    return peer.uid == self || peer.uid == 0 || std::find(users.begin(), users.end(), peer.uid) != users.end();
  };
}

std::vector<uid_t> AcceptedUsers() {
  return ParseUsers(os::Settings(kSettingsComponent).GetString("AcceptedUsers", ""));
}

bool OtherUsersMayConnect() {
  for (uid_t user : AcceptedUsers())
    if (user != geteuid() && user != 0) return true;
  return false;
}

bool PeerRunsProgram(const PeerCredentials& peer, const std::string& program_path) {
  ProgramImage image;
  return ReadProgramImage(peer.pid, &image) &&
         (WasRemovedFrom(image, program_path) || IsLiveFileAt(image, program_path));
}

bool PeerRunsLiveProgram(const PeerCredentials& peer, const std::string& program_path) {
  ProgramImage image;
  return ReadProgramImage(peer.pid, &image) && IsLiveFileAt(image, program_path);
}

bool PeerRanRemovedProgram(const PeerCredentials& peer, const std::string& former_path) {
  ProgramImage image;
  return ReadProgramImage(peer.pid, &image) && WasRemovedFrom(image, former_path);
}

size_t GetMaxMessageSize() {
  return os::Settings(kSettingsComponent)
      .GetDword("MaxMessageSize", static_cast<os::DWORD>(kDefaultMaxMessageSize),
                static_cast<os::DWORD>(kMinMaxMessageSize), 16 << 20);
}

}  // namespace IPC
