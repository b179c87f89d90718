// A named IPC channel between two processes of the machine: a Unix-domain stream socket.
//
// Channel "X" is the socket "X" in the folder "pipe" of the machine folder (os/drives.h). The
// server end creates that folder (mode 0700, owned by the user the server runs as) and refuses
// one that belongs to another user; the client end never creates it. A name is 1 to 64
// letters, digits, ".", "_" and "-", not starting with ".". Only one live server holds a name
// (a lock file beside the socket); a socket file left by a server that ended is removed.
//
// Each end reads the other's credentials from the socket and asks its peer check (default:
// IsAcceptedPeerUser, with the setting read at Connect); a refused peer is closed and logged
// and never reaches the listener.
// Each end then sends a hello with its pid; the peer's hello makes the channel connected
// (Listener::OnChannelConnected). End of stream, a socket error, a malformed message or a head
// announcing more than the payload cap (GetMaxMessageSize, checked before anything is
// allocated) ends the connection (Listener::OnChannelError), and so does a peer whose hello
// has not come in time (kHelloTimeout). A server serves one client at a time: another client
// that comes meanwhile is closed at once, unless the server's preferred-peer check picks it and
// not the client served (or picks both, and only the new one is root), which is then dropped
// for it (Listener::OnChannelError, then OnChannelConnected for the new one); after its
// client has gone, the server waits for the next one (a client whose end arrives together with
// the next client's connection is seen to its end first). A client's channel stays closed after
// an error: its owner connects anew.
//
// Threads: a channel lives on the thread of an IO message loop (base::MessageLoopForIO), which
// must be current when Connect is called; every call after construction, every listener call
// and the destruction happen on that thread. The listener (not owned) must outlive the channel.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/message_pump_io.h"
#include "platform/base/task_runner.h"
#include "platform/ipc/ipc_listener.h"
#include "platform/ipc/ipc_message.h"
#include "platform/ipc/ipc_sender.h"
#include "platform/ipc/peer_check.h"

namespace IPC {

class Channel : public Sender, private base::MessagePumpForIO::Watcher {
 public:
  enum Mode { MODE_NONE = 0, MODE_SERVER = 1, MODE_CLIENT = 2 };

  static constexpr size_t kMaxNameLength = 64;
  // Output waiting for a peer that does not read is capped; Send answers false beyond it.
  static constexpr size_t kMaxQueuedBytes = 1 << 20;
  // A server serves one client: one that has not sent its hello by then is dropped, so a
  // silent client cannot hold the channel; a client drops a server as silent.
  static constexpr base::TimeDelta kHelloTimeout = base::TimeDelta::FromSeconds(5);
  // Pending connections a server's socket holds before a connect is refused.
  static constexpr int kListenBacklog = 64;
  // How long a client's Connect waits for room in a full backlog (the only time it blocks).
  static constexpr base::TimeDelta kConnectWait = base::TimeDelta::FromMilliseconds(200);

  Channel(const std::string& name, Mode mode, Listener* listener);
  ~Channel() override;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  static bool IsValidName(std::string_view name);
  // The host path of channel `name`'s socket in the current machine folder.
  static std::string SocketPath(const std::string& name);

  // Replaces the peer check; before Connect.
  void SetPeerCheck(PeerCheck check);
  // Server: a peer this check picks (and the peer check accepts) takes the channel from a
  // client it does not pick, or from one it picks that is not root when the new peer is root,
  // so no other client can keep it out. None by default; before Connect.
  void SetPreferredPeer(PeerCheck preferred) { preferred_peer_ = std::move(preferred); }
  // Tests: another wait for a client's hello; before Connect.
  void set_hello_timeout_for_testing(base::TimeDelta timeout) { hello_timeout_ = timeout; }

  // Server: starts waiting for a client. Client: connects to the server (waiting up to
  // kConnectWait while its backlog is full) and sends the hello.
  // False (logged) for a bad name or mode, no IO loop on this thread, a name held by a live
  // server, no server to connect to, or a refused server.
  bool Connect();
  // Ends the connection and, for a server, gives the name up. No listener call. Safe to repeat.
  void Close();

  // Sender. False (the message deleted) until the peer's hello has arrived, after the
  // connection ended, or when kMaxQueuedBytes are waiting already.
  bool Send(Message* message) override;

  const std::string& name() const { return name_; }
  Mode mode() const { return mode_; }
  bool is_connected() const { return hello_received_; }
  // Waiting for a client (server) or connected.
  bool is_open() const { return listen_fd_ >= 0 || conn_fd_ >= 0; }
  // The credentials of the connected peer (valid while connected).
  const PeerCredentials& peer() const { return peer_; }
  // Server: whether the preferred-peer check picked the peer served (valid while connected).
  bool peer_preferred() const { return peer_preferred_; }
  // The runner of the thread the channel was connected on (null before Connect): an owner on
  // another thread deletes the channel there.
  const scoped_refptr<base::SingleThreadTaskRunner>& task_runner() const { return task_runner_; }

 private:
  // base::MessagePumpForIO::Watcher
  void OnFileCanReadWithoutBlocking(int fd) override;
  void OnFileCanWriteWithoutBlocking(int fd) override;

  bool Listen();
  bool ConnectToServer();
  void AcceptConnection();
  // Takes `fd` (connected, non-blocking) when its peer passes the check; closes it otherwise.
  bool StartConnection(int fd);
  // Serves `fd` (a server's newly accepted connection) when the slot is free or its peer is
  // preferred over the client served; closes it otherwise.
  void TakeClient(int fd);
  // Reads one chunk and dispatches what it completes; false when nothing more can be read now
  // or the connection ended.
  bool ReadAndDispatch();
  // The connected client has hung up (its end may still wait to be read).
  bool ClientHasGone() const;
  // False when the connection ended (or the channel went) while dispatching.
  bool DispatchMessages();
  void Flush();
  void WatchConnection();
  // Drops the connection and tells the listener.
  void ConnectionError(const char* why);
  void CloseConnection();

  const std::string name_;
  const Mode mode_;
  Listener* const listener_;
  PeerCheck peer_check_;
  PeerCheck preferred_peer_;
  scoped_refptr<base::SingleThreadTaskRunner> task_runner_;
  size_t max_payload_ = kDefaultMaxMessageSize;

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int conn_fd_ = -1;
  std::string socket_path_;  // set while a server holds the name
  base::MessagePumpForIO::FileDescriptorWatcher listen_watch_;
  base::MessagePumpForIO::FileDescriptorWatcher conn_watch_;

  PeerCredentials peer_;
  bool peer_preferred_ = false;  // the preferred-peer check picked the peer served
  bool hello_received_ = false;
  base::TimeDelta hello_timeout_ = kHelloTimeout;
  uint64_t connection_number_ = 0;  // counts connections, so a late time-out knows its own
  std::string input_;
  std::deque<std::string> output_;
  size_t output_offset_ = 0;  // bytes of output_.front() already written
  size_t queued_bytes_ = 0;
  // Expires when the channel is destroyed, so a dispatch loop notices a listener that deleted it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace IPC
