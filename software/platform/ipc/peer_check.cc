#include "platform/ipc/peer_check.h"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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
  if (peer.pid <= 0) return false;
  char buffer[PATH_MAX];
  std::string link = "/proc/" + std::to_string(peer.pid) + "/exe";
  ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return false;
  std::string program = RealPath(program_path);
  return !program.empty() && program == std::string(buffer, static_cast<size_t>(n));
}

size_t GetMaxMessageSize() {
  return os::Settings(kSettingsComponent)
      .GetDword("MaxMessageSize", static_cast<os::DWORD>(kDefaultMaxMessageSize),
                static_cast<os::DWORD>(kMinMaxMessageSize), 16 << 20);
}

}  // namespace IPC
