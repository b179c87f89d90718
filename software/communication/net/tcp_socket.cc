#include "communication/net/tcp_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/base/logging.h"
#include "platform/os/socket.h"

namespace comm {

namespace {

constexpr int kKeepAliveTimeMs = 500;
constexpr int kKeepAliveIntervalMs = 1000;
constexpr size_t kHttpMoreBytes = 4096;

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

bool BeginsHttpRequest(std::string_view text) {
  return text.starts_with("GET") || text.starts_with("POST") || text.starts_with("HEAD");
}

}  // namespace

// Holds the descriptor for the length of one call so that a Close from another thread cannot
// release it (and let the number be reused) underneath the call.
class CClientSocket::Use {
 public:
  explicit Use(CClientSocket* socket) : socket_(socket), fd_(socket->Acquire()) {}
  ~Use() {
    if (fd_ >= 0) socket_->Unacquire();
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  int fd() const { return fd_; }

 private:
  CClientSocket* socket_;
  int fd_;
};

CClientSocket::CClientSocket(size_t receive_reserve)
    : receive_(new uint8_t[receive_reserve]), receive_capacity_(receive_reserve) {}

CClientSocket::~CClientSocket() { CClientSocket::Close(); }

int CClientSocket::Acquire() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return -1;
  ++users_;
  return fd_;
}

void CClientSocket::Unacquire() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (--users_ == 0) {
    for (int fd : retired_fds_) ::close(fd);
    retired_fds_.clear();
  }
}

void CClientSocket::Adopt(int fd) {
  Close();
  std::lock_guard<std::mutex> lock(mutex_);
  fd_ = fd;
}

void CClientSocket::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return;
  // Wakes any call waiting on the socket in another thread.
  ::shutdown(fd_, SHUT_RDWR);
  if (users_ > 0) {
    retired_fds_.push_back(fd_);
  } else {
    ::close(fd_);
  }
  fd_ = -1;
}

bool CClientSocket::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_ >= 0;
}

bool CClientSocket::Connect(const std::string& host, int port) {
  host_ = host;
  port_ = port;
  Close();
  if (port <= 0 || port > 65535) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  Adopt(fd);

  std::optional<in_addr> address = os::ResolveIPv4(host);
  if (!address) {
    Close();
    errno = EINVAL;
    return false;
  }
  // A failed keep-alive setting leaves the socket open for the next Connect or Close.
  if (!os::SetKeepAlive(fd, kKeepAliveTimeMs, kKeepAliveIntervalMs)) return false;

  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr = *address;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  bool connected = false;
  {
    Use use(this);
    if (use.fd() < 0) return false;
    if (::connect(use.fd(), reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0) {
      connected = true;
    } else if (errno == EINPROGRESS) {
      int events = os::WaitForEvents(use.fd(), POLLOUT, waits_.connect_ms);
      int error = 0;
      socklen_t size = sizeof(error);
      connected = events > 0 && (events & POLLOUT) != 0 &&
                  ::getsockopt(use.fd(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
  }
  if (!connected) Close();
  return connected;
}

bool CClientSocket::Accept(int listening_fd) {
  sockaddr_in peer{};
  socklen_t size = sizeof(peer);
  int fd = ::accept4(listening_fd, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return false;
  Adopt(fd);
  peer_ = peer;
  return true;
}

bool CClientSocket::IsAlive() {
  bool closed = false;
  {
    Use use(this);
    if (use.fd() < 0) return false;
    // A peek leaves any pending request for the reading thread.
    uint8_t byte;
    ssize_t n = ::recv(use.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    closed = n == 0 || (n < 0 && !WouldBlock(errno));
  }
  if (closed) Close();
  return !closed;
}

int64_t CClientSocket::SendAll(const void* bytes, size_t length) {
  Use use(this);
  if (use.fd() < 0) return -1;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  size_t sent = 0;
  while (sent < length) {
    ssize_t n = ::send(use.fd(), p + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && WouldBlock(errno)) {
      // The peer's window is full: wait for room, but not forever.
      int events = os::WaitForEvents(use.fd(), POLLOUT, waits_.payload_ms);
      if (events <= 0 || (events & POLLOUT) == 0) return -1;
      continue;
    }
    return -1;
  }
  return static_cast<int64_t>(sent);
}

int64_t CClientSocket::ReceiveWithTimeout(void* buffer, size_t length, int wait_ms) {
  if (buffer == nullptr || length == 0) return 0;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  size_t got = 0;
  for (;;) {
    bool peer_closed = false;
    {
      Use use(this);
      if (use.fd() < 0) return got > 0 ? static_cast<int64_t>(got) : -1;
      int events = os::WaitForEvents(use.fd(), POLLIN, wait_ms);
      if (events <= 0) return static_cast<int64_t>(got);
      ssize_t n = ::recv(use.fd(), p + got, length - got, MSG_DONTWAIT);
      if (n > 0) {
        got += static_cast<size_t>(n);
        if (got == length) return static_cast<int64_t>(got);
        continue;
      }
      if (n < 0 && WouldBlock(errno)) continue;
      // End of stream, or the connection was reset.
      peer_closed = true;
    }
    if (peer_closed) {
      // Bytes already here are handed out; the next call reports the closed connection.
      if (got > 0) return static_cast<int64_t>(got);
      Close();
      return -1;
    }
  }
}

ReadResult CClientSocket::ReadMessage(int header_wait_ms) {
  ReadResult result;
  header_count_ = 0;
  int64_t n = ReceiveWithTimeout(header_bytes_, kMessageHeaderSize, header_wait_ms);
  if (n <= 0) return result;
  header_count_ = static_cast<size_t>(n);

  result.status = ReadStatus::kBadMessage;
  MessageHeader header;
  HeaderStatus status = CheckHeader(header_bytes_, header_count_, max_payload_, &header);
  if (status == HeaderStatus::kTooLong) {
    // Nothing is allocated for it; the rest of the stream cannot be trusted.
    LOG(WARNING) << "Message of " << header.length << " payload bytes exceeds the limit of " << max_payload_
                 << "; closing the connection";
    Close();
    return result;
  }
  if (status != HeaderStatus::kOk) return result;

  if (header.length > receive_capacity_) {
    std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[header.length]);
    if (!larger) {
      Close();
      return result;
    }
    receive_ = std::move(larger);
    receive_capacity_ = header.length;
  }
  if (header.length != 0) {
    int64_t got = ReceiveWithTimeout(receive_.get(), header.length, waits_.payload_ms);
    if (got != static_cast<int64_t>(header.length)) return result;
    if (!CheckPayloadCrc(header, receive_.get())) return result;
  }
  result.status = ReadStatus::kMessage;
  result.message = {header.command, header.sequence, header.length, header.length != 0 ? receive_.get() : nullptr};
  return result;
}

std::optional<Message> CClientSocket::WaitReply(uint32_t sequence) {
  for (;;) {
    ReadResult read = ReadMessage(waits_.reply_header_ms);
    if (read.status == ReadStatus::kNoMessage) return std::nullopt;
    if (read.status == ReadStatus::kMessage && read.message.sequence == sequence) {
      return read.message;
    }
  }
}

ReadResult CClientSocket::ReadRequest() {
  http_ = false;
  http_text_.clear();
  for (;;) {
    ReadResult read = ReadMessage(waits_.request_header_ms);
    if (read.status == ReadStatus::kNoMessage) return read;
    if (read.status == ReadStatus::kMessage) {
      if (read.message.command == kCommandNone) return ReadResult{};
      if (read.message.command != kCommandReserved) return read;
    }
    std::string_view head(reinterpret_cast<const char*>(header_bytes_), header_count_);
    if (!BeginsHttpRequest(head)) continue;
    http_ = true;
    char more[kHttpMoreBytes];
    int64_t got = ReceiveWithTimeout(more, sizeof(more), waits_.http_ms);
    std::string text(head);
    if (got > 0) text.append(more, static_cast<size_t>(got));
    http_text_ = text.substr(0, text.find('\0'));
  }
}

std::string CClientSocket::PeerText() const { return os::SocketAddressText(peer_); }

}  // namespace comm
