// The process's one end of the channel "TorvaneServer" between the front-panel application
// (server) and the update service (client).
//
// A lazy singleton, deleted by the at-exit manager (a channel still open is deleted on its
// thread when that thread still runs). Set the listener, the mode and the peer check before
// the first Connect is posted; every other call runs on the channel's thread (the IO thread:
// common thread 3 in the application, the service's IO thread in the service). The listener is
// not owned and must outlive the channel; while a channel is held it is the listener's sender.
// A server's channel gives its one client's place to the installed update service (a root
// peer), so a local client that holds the channel cannot keep the service from its link.
#pragma once

#include <memory>

#include "TorvaneApp/Common/torvane_ipc_listener.h"
#include "platform/ipc/ipc_channel.h"

extern const char kTorvaneChannelName[];  // "TorvaneServer"

class TorvaneIPCImpl {
 public:
  TorvaneIPCImpl();
  ~TorvaneIPCImpl();
  TorvaneIPCImpl(const TorvaneIPCImpl&) = delete;
  TorvaneIPCImpl& operator=(const TorvaneIPCImpl&) = delete;

  static TorvaneIPCImpl* GetInstance();

  void SetListener(TorvaneListener* listener) { ipc_listener_ = listener; }
  TorvaneListener* listener() const { return ipc_listener_; }
  // Server (the application, the default) or client (the update service).
  void SetChannelMode(IPC::Channel::Mode mode) { mode_ = mode; }
  // Replaces the default peer check (IPC::IsAcceptedPeerUser) of the channels opened from now
  // on; the update service accepts only a peer running the installed application.
  void SetPeerCheck(IPC::PeerCheck check) { peer_check_ = std::move(check); }
  // Replaces the server's preferred peer (default: IsInstalledServicePeer) of the channels
  // opened from now on: such a peer takes the channel from any other client.
  void SetPreferredPeer(IPC::PeerCheck preferred) { preferred_peer_ = std::move(preferred); }

  // Opens a new channel in place of one held before and makes it the listener's sender; the
  // channel's Connect result (check lines "Check failed: ipc_channel_." and
  // "Check failed: ipc_listener_." when either is missing).
  bool Connect();
  // Close, then Connect.
  void Reconnect();
  // Closes and deletes a channel held; the listener is left without a sender.
  void Close();
  // kCmdUpdateConfirm to the service; false when no service is connected.
  bool SendUpdateConfirm();

  // The channel held, or null; its is_open() tells whether it still serves (a server's channel
  // waits for its next client by itself after one has gone, and closes only when it cannot).
  IPC::Channel* channel() const { return ipc_channel_.get(); }

 private:
  std::unique_ptr<IPC::Channel> ipc_channel_;
  TorvaneListener* ipc_listener_ = nullptr;
  IPC::Channel::Mode mode_ = IPC::Channel::MODE_SERVER;
  IPC::PeerCheck peer_check_;
  IPC::PeerCheck preferred_peer_;
};

// An update stages the new program folder beside the installed one under the installed folder's
// name with this added, exchanges the two and removes the staged name, then holding the old one.
constexpr char kStagedProgramFolderSuffix[] = ".new";

// Whether the peer is the installed update service, which runs as root: the peer is root and,
// when this program is root too, runs the program "TorvaneDaemonService" of this program's
// folder, or ran it until an update replaced that file or the folder (until it restarts; a
// program that is not root cannot look up root's program file; root's rights are the
// service's). A peer of any other user is never the service, whatever program it runs.
bool IsInstalledServicePeer(const IPC::PeerCredentials& peer);
