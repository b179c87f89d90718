/*
 * A named local channel over a Unix stream socket. The server binds a socket named after the
 * channel in a per-machine pipe folder and serves one client at a time, and the client connects to
 * that path. A connection is kept only if the peer's credentials pass the peer check. It begins
 * with each side sending a hello frame: nothing else is taken or sent before the peer's hello, and
 * a hello that does not come within `hello_timeout_` ends the connection. Frames are a fixed-size
 * head plus payload, read one chunk per wake-up and passed to the listener, while sends queue in
 * `output_` and drain when the socket is writable. Listener calls may close or delete the channel,
 * so the code after them re-checks `alive_` and the descriptors.
 */
#include "platform/ipc/ipc_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "platform/base/logging.h"
#include "platform/base/message_loop.h"
#include "platform/os/drives.h"

namespace IPC {
namespace {

constexpr char kPipeFolder[] = "pipe";
constexpr size_t kReadChunk = 4096;

std::string PipeFolder() { return os::GetMachineFolder() + "/" + kPipeFolder; }

bool FillAddress(const std::string& path, sockaddr_un* address) {
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // `sun_path` must hold the path and its terminating NUL, so the path must be shorter than the
  // array.
  if (path.size() >= sizeof address->sun_path) return false;
  memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The server's folder: made if missing, and ours alone, unless other users may connect: they
// may then pass through it (not list it) to the socket, and the peer check decides.
bool PreparePipeFolder(const std::string& folder, mode_t mode) {
  if (mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
    LOG(ERROR) << "IPC: cannot create " << folder << ": " << strerror(errno);
    return false;
  }
  struct stat st;
  // `lstat` does not follow links, so a symbolic link fails the folder test, and the owner must be
  // the effective user.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    LOG(ERROR) << "IPC: " << folder << " is not a folder of this user; no channel is opened in it";
    return false;
  }
  // Only the permission bits are compared, and they are changed only when they differ. With 0711,
  // others may pass through the folder but not list it.
  if ((st.st_mode & 07777) != mode && chmod(folder.c_str(), mode) != 0) {
    LOG(ERROR) << "IPC: cannot restrict " << folder << ": " << strerror(errno);
    return false;
  }
  return true;
}

bool ReadPeerCredentials(int fd, PeerCredentials* peer) {
  ucred cred;
  socklen_t size = sizeof cred;
  // These are the credentials the kernel recorded for the peer process; a short result counts as
  // failure.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred) return false;
  peer->pid = cred.pid;
  peer->uid = cred.uid;
  peer->gid = cred.gid;
  return true;
}

std::string Frame(const Message& message) {
  char head[kMessageHeaderSize];
  EncodeMessageHeader(message.header(), head);
  std::string bytes(head, sizeof head);
  bytes.append(message.payload(), message.payload_size());
  return bytes;
}

}  // namespace

Channel::Channel(const std::string& name, Mode mode, Listener* listener)
    : name_(name), mode_(mode), listener_(listener) {}

Channel::~Channel() { Close(); }

bool Channel::IsValidName(std::string_view name) {
  // A name is 1 to `kMaxNameLength` letters, digits, '.', '_' or '-', not starting with '.'. It
  // therefore has no '/', cannot be '.' or '..', and cannot take the form of the hidden lock
  // files.
  if (name.empty() || name.size() > kMaxNameLength || name.front() == '.') return false;
  for (char c : name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string Channel::SocketPath(const std::string& name) { return PipeFolder() + "/" + name; }

void Channel::SetPeerCheck(PeerCheck check) { peer_check_ = std::move(check); }

bool Channel::Connect() {
  if (listen_fd_ >= 0 || conn_fd_ >= 0) return true;
  if (!IsValidName(name_) || (mode_ != MODE_SERVER && mode_ != MODE_CLIENT) || !listener_) {
    LOG(ERROR) << "IPC: channel \"" << name_ << "\" cannot open (name, mode or listener)";
    return false;
  }
  if (!base::MessageLoopForIO::current()) {
    LOG(ERROR) << "IPC: channel " << name_ << " needs an IO message loop on its thread";
    return false;
  }
  // The payload cap and, unless one was already set, the peer check are fixed here for the
  // channel's connections.
  max_payload_ = GetMaxMessageSize();
  if (!peer_check_) peer_check_ = AcceptedPeerUsersNow();
  task_runner_ = base::MessageLoopForIO::current()->task_runner();
  return mode_ == MODE_SERVER ? Listen() : ConnectToServer();
}

bool Channel::Listen() {
  const std::string folder = PipeFolder();
  const bool others = OtherUsersMayConnect();
  if (!PreparePipeFolder(folder, others ? 0711 : 0700)) return false;
  const std::string path = folder + "/" + name_;
  sockaddr_un address;
  if (!FillAddress(path, &address)) {
    LOG(ERROR) << "IPC: socket path too long: " << path;
    return false;
  }
  // The lock names the live server; it is free only when no server holds the name.
  const std::string lock_path = folder + "/." + name_ + ".lock";
  // `O_NOFOLLOW` keeps a link put in place of the lock from being opened. The `flock` is held
  // through `lock_fd_` until `Close`, and the kernel drops it if the process ends, so a dead
  // server's name becomes free.
  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0 || flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    LOG(ERROR) << "IPC: channel " << name_ << " is held by a live server";
    if (lock_fd >= 0) close(lock_fd);
    return false;
  }
  struct stat st;
  // With the lock held no live server owns the path, so a socket left there is stale and is
  // removed; any other kind of file there stops the server.
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || unlink(path.c_str()) != 0) {
      LOG(ERROR) << "IPC: " << path << " is in the way and is not a stale socket";
      close(lock_fd);
      return false;
    }
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, kListenBacklog) != 0) {
    LOG(ERROR) << "IPC: cannot listen on " << path << ": " << strerror(errno);
    if (fd >= 0) close(fd);
    unlink(path.c_str());
    close(lock_fd);
    return false;
  }
  // Connecting needs write permission on the socket.
  chmod(path.c_str(), others ? 0666 : 0600);
  lock_fd_ = lock_fd;
  listen_fd_ = fd;
  socket_path_ = path;
  // Watched persistently, so each wake-up for pending connections reaches `AcceptConnection` until
  // `Close` stops the watch.
  base::MessageLoopForIO::current()->WatchFileDescriptor(listen_fd_, true, base::MessageLoopForIO::WATCH_READ,
                                                         &listen_watch_, this);
  return true;
}

bool Channel::ConnectToServer() {
  sockaddr_un address;
  if (!FillAddress(SocketPath(name_), &address)) return false;
  // The connect waits a little for room in a busy server's backlog (others' connects may fill
  // it), then the connection is non-blocking like every other.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const timeval wait{0, static_cast<suseconds_t>(kConnectWait.InMicroseconds())};
  // `SO_SNDTIMEO` bounds how long the blocking `connect` waits for room in the backlog.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    LOG_RATE_LIMITED(WARNING) << "IPC: no server on channel " << name_ << ": " << strerror(errno);
    close(fd);
    return false;
  }
  return StartConnection(fd);
}

void Channel::AcceptConnection() {
  // Several pending connections per wake-up, so a flood of refused ones drains quickly and a
  // waiting connect finds room in the backlog.
  std::weak_ptr<bool> alive = alive_;
  // At most `kListenBacklog` connections are taken per wake-up. The loop stops as soon as a
  // listener call made from `TakeClient` has deleted the channel or closed its listening socket.
  for (int taken = 0; taken < kListenBacklog && !alive.expired() && listen_fd_ >= 0; ++taken) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Transient errors, including running out of descriptors or memory, end only this round; any
      // other error closes the whole channel and reports it.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED || errno == EMFILE ||
          errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        return;  // nothing to take now; the next client tries again
      LOG(ERROR) << "IPC: channel " << name_ << " stops listening: " << strerror(errno);
      Close();
      listener_->OnChannelError();
      return;
    }
    TakeClient(fd);
  }
}

void Channel::TakeClient(int fd) {
  if (conn_fd_ >= 0 && ClientHasGone()) {
    // Its end and the next client came together: what it left is read first, then its end.
    std::weak_ptr<bool> alive = alive_;
    const int old_fd = conn_fd_;
    // Reads until a call returns false (no data ready, or the connection ended) or the connection
    // is no longer the old one.
    while (conn_fd_ == old_fd && ReadAndDispatch()) {
    }
    // The listener that was told of the old client's end may have deleted or closed the channel.
    if (alive.expired() || listen_fd_ < 0) {
      close(fd);
      return;
    }
  }
  if (conn_fd_ >= 0) {
    PeerCredentials peer;
    // A preferred client keeps its place, unless it is not root and a root peer comes: a user
    // cannot keep root out.
    const bool preferred = preferred_peer_ && ReadPeerCredentials(fd, &peer) &&
                           (!peer_preferred_ || (peer_.uid != 0 && peer.uid == 0)) && peer_check_(peer) &&
                           preferred_peer_(peer);
    if (!preferred) {
      LOG_RATE_LIMITED(WARNING) << "IPC: channel " << name_ << " serves a client already; another one is closed";
      close(fd);
      return;
    }
    // The client served gives way.
    std::weak_ptr<bool> alive = alive_;
    ConnectionError("a preferred peer came");
    // After `OnChannelError` the channel may be gone, closed or already serving another
    // connection, and in each case the newcomer is refused.
    if (alive.expired() || listen_fd_ < 0 || conn_fd_ >= 0) {
      close(fd);
      return;
    }
  }
  StartConnection(fd);
}

bool Channel::StartConnection(int fd) {
  PeerCredentials peer;
  // The check runs in both modes, so a client also refuses a server whose credentials fail it.
  if (!ReadPeerCredentials(fd, &peer) || !peer_check_(peer)) {
    LOG_RATE_LIMITED(WARNING) << "IPC: channel " << name_ << " refused a peer (pid " << peer.pid << ", uid " << peer.uid
                              << ")";
    close(fd);
    return false;
  }
  conn_fd_ = fd;
  peer_ = peer;
  // Only a server ranks its peers; a client's connection is never marked preferred.
  peer_preferred_ = mode_ == MODE_SERVER && preferred_peer_ && preferred_peer_(peer);
  hello_received_ = false;
  input_.clear();
  // The number ties the time-out task to this connection. If connection 3 ends and 4 starts before
  // 3's time-out fires, that task sees 4 and does nothing.
  const uint64_t number = ++connection_number_;
  std::weak_ptr<bool> alive = alive_;
  task_runner_->PostDelayedTask(
      FROM_HERE,
      [this, alive, number] {
        if (!alive.expired() && conn_fd_ >= 0 && connection_number_ == number && !hello_received_)
          ConnectionError("no hello in time");
      },
      hello_timeout_);
  // Our hello carries our process id; the receiving side checks only that an int is there.
  Message hello(MSG_ROUTING_NONE, HELLO_MESSAGE_TYPE, Message::PRIORITY_NORMAL);
  hello.WriteInt(static_cast<int>(getpid()));
  output_.push_back(Frame(hello));
  queued_bytes_ = output_.back().size();
  Flush();
  if (conn_fd_ >= 0) WatchConnection();
  return true;
}

void Channel::WatchConnection() {
  // Write wake-ups are requested only while frames are queued, so an idle connection is woken only
  // by input.
  int mode = output_.empty() ? base::MessageLoopForIO::WATCH_READ : base::MessageLoopForIO::WATCH_READ_WRITE;
  base::MessageLoopForIO::current()->WatchFileDescriptor(conn_fd_, true, mode, &conn_watch_, this);
}

void Channel::OnFileCanReadWithoutBlocking(int fd) {
  if (fd == listen_fd_)
    AcceptConnection();
  else if (fd == conn_fd_)
    ReadAndDispatch();
}

void Channel::OnFileCanWriteWithoutBlocking(int fd) {
  if (fd != conn_fd_) return;
  Flush();
  if (conn_fd_ >= 0) WatchConnection();
}

bool Channel::ClientHasGone() const {
  // A zero time-out makes the poll a check. `POLLRDHUP` is set once the peer has shut its writing
  // side, even while unread data is still waiting.
  pollfd p{conn_fd_, POLLIN | POLLRDHUP, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool Channel::ReadAndDispatch() {
  // One chunk per wake-up keeps the buffer bounded by the cap: a head is judged as soon as it
  // is whole, and a frame is taken out as soon as it is.
  char chunk[kReadChunk];
  ssize_t n = recv(conn_fd_, chunk, sizeof chunk, 0);
  if (n == 0) {
    ConnectionError("end of stream");
    return false;
  }
  if (n < 0) {
    // When no data is ready, nothing has been read, and `false` tells `TakeClient` to stop
    // draining.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
    ConnectionError(strerror(errno));
    return false;
  }
  input_.append(chunk, static_cast<size_t>(n));
  return DispatchMessages();
}

bool Channel::DispatchMessages() {
  std::weak_ptr<bool> alive = alive_;
  const int fd = conn_fd_;
  size_t at = 0;
  while (input_.size() - at >= kMessageHeaderSize) {
    MessageHeader head = DecodeMessageHeader(input_.data() + at);
    // The head is judged as soon as it is whole, before its payload arrives. With a cap of 1024, a
    // head claiming 2048 bytes, or 6 bytes (not a multiple of 4), ends the connection.
    if (head.payload_size > max_payload_ || head.payload_size % 4 != 0) {
      ConnectionError("malformed message head");
      return false;
    }
    // An incomplete frame stays in `input_` until the next chunk arrives.
    if (input_.size() - at - kMessageHeaderSize < head.payload_size) break;
    Message message(head, input_.data() + at + kMessageHeaderSize);
    at += kMessageHeaderSize + head.payload_size;
    const bool hello = head.routing == MSG_ROUTING_NONE && head.type == HELLO_MESSAGE_TYPE;
    // True exactly when a hello comes after the first one, or another message comes before it. The
    // first frame must be the hello, and no later frame may be.
    if (hello != !hello_received_) {
      ConnectionError(hello ? "a second hello" : "a message before the hello");
      return false;
    }
    if (hello) {
      base::PickleIterator it(message);
      int pid;
      if (!it.ReadInt(&pid)) {
        ConnectionError("malformed hello");
        return false;
      }
      hello_received_ = true;
      // The listener gets the pid from the socket credentials, not from the hello.
      listener_->OnChannelConnected(peer_.pid);
    } else {
      listener_->OnMessageReceived(message);
    }
    // The listener may have closed or deleted the channel.
    if (alive.expired() || conn_fd_ != fd) return false;
  }
  input_.erase(0, at);
  return true;
}

bool Channel::Send(Message* message) {
  // The message is owned and deleted on every path, whether it is sent or refused.
  std::unique_ptr<Message> owned(message);
  if (!owned || conn_fd_ < 0 || !hello_received_) return false;
  std::string bytes = Frame(*owned);
  // The cap counts every queued frame in full, including the partly sent front one. Only the new
  // message is dropped; earlier ones stay queued.
  if (queued_bytes_ + bytes.size() > kMaxQueuedBytes) {
    LOG_RATE_LIMITED(WARNING) << "IPC: channel " << name_ << " drops a message: the peer does not read";
    return false;
  }
  queued_bytes_ += bytes.size();
  output_.push_back(std::move(bytes));
  Flush();
  if (conn_fd_ >= 0) WatchConnection();
  return true;
}

void Channel::Flush() {
  while (!output_.empty()) {
    const std::string& front = output_.front();
    // `output_offset_` is how much of the front frame has gone already. `MSG_NOSIGNAL` turns a
    // write to a closed peer into an error instead of a SIGPIPE signal.
    ssize_t n = send(conn_fd_, front.data() + output_offset_, front.size() - output_offset_, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      // The read side reports the broken connection; nothing more is written.
      shutdown(conn_fd_, SHUT_RDWR);
      output_.clear();
      output_offset_ = 0;
      queued_bytes_ = 0;
      return;
    }
    output_offset_ += static_cast<size_t>(n);
    if (output_offset_ == front.size()) {
      queued_bytes_ -= front.size();
      output_.pop_front();
      output_offset_ = 0;
    }
  }
}

void Channel::ConnectionError(const char* why) {
  LOG_RATE_LIMITED(WARNING) << "IPC: channel " << name_ << " lost its peer: " << why;
  // The connection is closed before the listener is told, so the listener finds it already closed
  // and may delete the channel.
  CloseConnection();
  listener_->OnChannelError();
}

void Channel::CloseConnection() {
  // The watch is stopped before the descriptor is closed.
  conn_watch_.StopWatchingFileDescriptor();
  if (conn_fd_ >= 0) close(conn_fd_);
  conn_fd_ = -1;
  hello_received_ = false;
  peer_preferred_ = false;
  peer_ = PeerCredentials();
  input_.clear();
  output_.clear();
  output_offset_ = 0;
  queued_bytes_ = 0;
}

void Channel::Close() {
  CloseConnection();
  listen_watch_.StopWatchingFileDescriptor();
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
  // The socket goes while the lock is still held, so it never removes a newer server's.
  if (!socket_path_.empty()) unlink(socket_path_.c_str());
  socket_path_.clear();
  if (lock_fd_ >= 0) close(lock_fd_);
  lock_fd_ = -1;
}

}  // namespace IPC
