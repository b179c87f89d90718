// Who may be at the other end of a channel, and the settings of the channel layer.
//
// A channel reads its peer's credentials from the socket (the system's, not the peer's word)
// and asks a peer check. The default check accepts the calling process's own user, root, and
// the users the setting "AcceptedUsers" names; when it names another user, a server's channel
// folder and socket let any user reach the socket and the check decides. Settings live under
// the registry key of the component "IPC" (os/settings.h):
//   AcceptedUsers   REG_SZ     user names or numeric ids, separated by commas or blanks
//   MaxMessageSize  REG_DWORD  the largest payload a channel takes, in bytes (default 64 KiB,
//                              at least kMinMaxMessageSize)
// Any thread; settings are read afresh on each call.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace IPC {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// True when the peer may talk over the channel.
using PeerCheck = std::function<bool(const PeerCredentials& peer)>;

constexpr char kSettingsComponent[] = "IPC";
constexpr size_t kDefaultMaxMessageSize = 64 * 1024;
// The smallest cap the setting may set: the links' own messages must pass, the largest being a
// program path of PATH_MAX characters as UTF-16 with its framing (a little over 8 KiB).
constexpr size_t kMinMaxMessageSize = 16 * 1024;

// The default check: the user is our own or root, or one the setting names.
bool IsAcceptedPeerUser(uid_t uid);
// The same check with the setting read once, now: a channel takes it when it connects (a
// server also sets its socket's mode from that reading), so refusing a flood of connects reads
// nothing each time.
PeerCheck AcceptedPeerUsersNow();
// The users the setting names (unknown names logged and left out).
std::vector<uid_t> AcceptedUsers();
// Whether the setting names a user other than our own and root.
bool OtherUsersMayConnect();

// Whether the peer process runs the program file at `program_path` (a host path), or ran the
// file there until it was removed or replaced while running (as an update replaces it): the
// process then still runs the old file, which no name leads to any more. False when the peer
// cannot be resolved. A file still there under another name, or named as the system marks a
// removed one, is not taken for it.
bool PeerRunsProgram(const PeerCredentials& peer, const std::string& program_path);
// Only the first case: the peer runs the file that is at `program_path` now.
bool PeerRunsLiveProgram(const PeerCredentials& peer, const std::string& program_path);
// Only the second case: the peer runs a file no name leads to any more, last at `former_path`
// (an absolute host path; its folder may be gone too).
bool PeerRanRemovedProgram(const PeerCredentials& peer, const std::string& former_path);

// The payload cap of the setting "MaxMessageSize".
size_t GetMaxMessageSize();

}  // namespace IPC
