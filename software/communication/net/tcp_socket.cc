/*
 * Wraps one TCP connection, either dialled with Connect or taken from a listening socket with
 * Accept, and carries framed messages and small HTTP requests over it. Sends, receives and waits
 * hold the descriptor through Use, so a Close from another thread shuts the socket down to wake
 * them but defers the close until the last user leaves. Receive first drains bytes left over from
 * an HTTP request; ReadMessageAfter then checks the header, grows the payload buffer and checks
 * the CRC. Call and WaitReply set a deadline in call_ that trims every wait and grows with each
 * MiB of an awaited reply, and EndCall drops the connection once it has passed. ReadRequest serves
 * the accepting side.
 */
#include "communication/net/tcp_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "platform/base/logging.h"
#include "platform/os/socket.h"

namespace comm {

namespace {

// Size of each read while an HTTP request is collected, and how far past a header's bytes such a
// request may run.
constexpr size_t kHttpMoreBytes = 4096;

// EINTR counts as would-block, so the loops that call this wait again and retry instead of
// failing.
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// A case-sensitive prefix test, so the four bytes "GET " read by ReadRequest pass it.
bool BeginsHttpRequest(std::string_view text) {
  return text.starts_with("GET") || text.starts_with("POST") || text.starts_with("HEAD");
}

// Enough to tell "GET ", "POST" and "HEAD" from a message header.
constexpr size_t kMethodBytes = 4;
// An HTTP request is read from its first 24 + 4096 bytes at most.
constexpr size_t kMaxHttpText = kMessageHeaderSize + kHttpMoreBytes;

// The unsigned char casts keep std::tolower defined for bytes above 127.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The length of the whole request at the start of `text` (head, blank line and a
// Content-Length body), or 0 while it is not complete. A POST without Content-Length is
// complete only when the peer falls silent.
size_t HttpRequestEnd(std::string_view text) {
  // A CRLF blank line is looked for first, then a bare LF one: for "GET / HTTP/1.0\n\n" blank is
  // 14 and head_end 16.
  size_t blank = text.find("\r\n\r\n");
  size_t head_end = blank != std::string_view::npos ? blank + 4 : std::string_view::npos;
  if (blank == std::string_view::npos) {
    blank = text.find("\n\n");
    if (blank == std::string_view::npos) return 0;
    head_end = blank + 2;
  }
  // Stays empty until a Content-Length line is seen; when several appear, the last one wins.
  std::optional<size_t> body;
  std::string_view head = text.substr(0, head_end);
  // Lines are split on '\n' alone; a trailing '\r' is trimmed from the value below.
  for (size_t start = 0; start < head.size();) {
    size_t end = head.find('\n', start);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(start, end - start);
    start = end + 1;
    constexpr std::string_view kName = "content-length:";
    // The line must be longer than the name, so a bare "Content-Length:" is passed over.
    if (line.size() <= kName.size() || !EqualsIgnoreCase(line.substr(0, kName.size()), kName)) continue;
    std::string_view value = line.substr(kName.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.remove_suffix(1);
    size_t length = 0;
    auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    // A malformed length, or one above kMaxHttpText, keeps the request incomplete, so CollectHttp
    // reads until the cap or until the peer falls silent.
    if (error != std::errc() || at != value.data() + value.size() || length > kMaxHttpText) return 0;
    body = length;
  }
  if (!body) return text.starts_with("POST") ? 0 : head_end;
  // With head_end 40 and Content-Length 10, 45 bytes give 0 and 55 bytes give 50, leaving 5 bytes
  // for the next request.
  return text.size() >= head_end + *body ? head_end + *body : 0;
}

}  // namespace

// Holds the descriptor for the length of one call so that a Close from another thread cannot
// release it (and let the number be reused) underneath the call.
class CClientSocket::Use {
 public:
  // When the socket is already closed, Acquire gives -1 without counting a user, so the destructor
  // skips Unacquire.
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

// The capacity starts at whatever size the reserve block reports.
CClientSocket::CClientSocket(size_t receive_reserve) : receive_(receive_reserve), receive_capacity_(receive_.size()) {}

CClientSocket::~CClientSocket() { CClientSocket::Close(); }

// The returned number stays a valid descriptor until the matching Unacquire, because Close only
// retires it while users_ is above zero.
int CClientSocket::Acquire() {
  base::AutoLock lock(mu_);
  if (fd_ < 0) return -1;
  ++users_;
  return fd_;
}

// The last user out closes every descriptor Close retired meanwhile; there can be several when
// Adopt or Close ran repeatedly during one long call.
void CClientSocket::Unacquire() {
  base::AutoLock lock(mu_);
  if (--users_ == 0) {
    for (int fd : retired_fds_) ::close(fd);
    retired_fds_.clear();
  }
}

// Any current descriptor is closed first, so another thread may briefly see no descriptor before
// the new one is installed.
void CClientSocket::Adopt(int fd) {
  Close();
  base::AutoLock lock(mu_);
  fd_ = fd;
}

// Setting fd_ to -1 makes every later Acquire fail at once, even while the retired descriptor
// still waits for its users.
void CClientSocket::Close() {
  base::AutoLock lock(mu_);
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
  base::AutoLock lock(mu_);
  return fd_ >= 0;
}

// Host and port are kept before any check, so EndCall's warnings name them even after a failed
// Connect; a bad port leaves the socket closed.
bool CClientSocket::Connect(const std::string& host, int port) {
  host_ = host;
  port_ = port;
  Close();
  if (port <= 0 || port > 65535) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Adopted before the address is resolved, so every failure below can give it back through Close.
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
    // A Close from another thread between Adopt and here leaves use.fd() at -1.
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
  // accept4 makes the descriptor non-blocking and close-on-exec in one step; the peer address is
  // kept for PeerText.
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
    // Zero bytes means an orderly close by the peer; would-block means alive with nothing to read.
    closed = n == 0 || (n < 0 && !WouldBlock(errno));
  }
  if (closed) Close();
  return !closed;
}

int64_t CClientSocket::SendAll(const void* bytes, size_t length) {
  return SendAll(std::span<const uint8_t>(static_cast<const uint8_t*>(bytes), length), {});
}

// Head and tail go out in one sendmsg without being joined. With a 24-byte head and 1000-byte
// tail, after 10 bytes the parts are head[10..24] and the whole tail; after 30 only tail[6..]. A
// failure returns -1 whatever was already sent.
int64_t CClientSocket::SendAll(std::span<const uint8_t> head, std::span<const uint8_t> tail) {
  Use use(this);
  if (use.fd() < 0) return -1;
  const size_t length = head.size() + tail.size();
  size_t sent = 0;
  while (sent < length) {
    iovec parts[2];
    int count = 0;
    if (sent < head.size()) {
      parts[count++] = {const_cast<uint8_t*>(head.data() + sent), head.size() - sent};
      if (!tail.empty()) parts[count++] = {const_cast<uint8_t*>(tail.data()), tail.size()};
    } else {
      // length - sent here equals the bytes of the tail still unsent.
      parts[count++] = {const_cast<uint8_t*>(tail.data() + (sent - head.size())), length - sent};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<size_t>(count);
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
    ssize_t n = ::sendmsg(use.fd(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && WouldBlock(errno)) {
      // The peer's window is full: wait for room, but not forever.
      int events = WaitInCall(use.fd(), POLLOUT, waits_.payload_ms);
      if (events <= 0 || (events & POLLOUT) == 0) return -1;
      continue;
    }
    // Zero bytes sent, or a hard error.
    return -1;
  }
  return static_cast<int64_t>(sent);
}

// pending_ holds bytes read past an HTTP request; its storage is dropped once every byte has been
// handed out.
size_t CClientSocket::TakePending(uint8_t* buffer, size_t length) {
  size_t n = std::min(length, pending_.size() - pending_at_);
  if (n == 0) return 0;
  std::memcpy(buffer, pending_.data() + pending_at_, n);
  pending_at_ += n;
  if (pending_at_ == pending_.size()) {
    pending_.clear();
    pending_at_ = 0;
  }
  return n;
}

int64_t CClientSocket::ReceiveWithTimeout(void* buffer, size_t length, int wait_ms) {
  return Receive(buffer, length, wait_ms, true);
}

// With whole set, reading goes on until length bytes arrive or a wait ends; otherwise the first
// bytes received are returned. Each poll gets the full wait_ms, trimmed by a call's deadline, so a
// slowly trickling peer can hold it longer in total. A short count is returned on timeout; -1 only
// when nothing arrived and the socket is closed.
int64_t CClientSocket::Receive(void* buffer, size_t length, int wait_ms, bool whole) {
  if (buffer == nullptr || length == 0) return 0;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  size_t got = TakePending(p, length);
  if (got == length || (got > 0 && !whole)) return static_cast<int64_t>(got);
  for (;;) {
    bool peer_closed = false;
    {
      Use use(this);
      if (use.fd() < 0) return got > 0 ? static_cast<int64_t>(got) : -1;
      int events = WaitInCall(use.fd(), POLLIN, wait_ms);
      // Timeout or poll error: whatever arrived so far is returned, possibly 0.
      if (events <= 0) return static_cast<int64_t>(got);
      ssize_t n = ::recv(use.fd(), p + got, length - got, MSG_DONTWAIT);
      if (n > 0) {
        got += static_cast<size_t>(n);
        if (got == length || !whole) return static_cast<int64_t>(got);
        continue;
      }
      // Readiness without data; the loop polls again.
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

ReadResult CClientSocket::ReadMessage(int header_wait_ms) { return ReadMessageAfter(0, header_wait_ms); }

// `have` header bytes are already in header_bytes_, as after ReadRequest's first four. Once any
// byte has arrived, the result is a bad message unless the whole message arrives and checks out.
ReadResult CClientSocket::ReadMessageAfter(size_t have, int wait_ms) {
  ReadResult result;
  header_count_ = have;
  int64_t n = ReceiveWithTimeout(header_bytes_ + have, kMessageHeaderSize - have, wait_ms);
  if (n > 0) header_count_ += static_cast<size_t>(n);
  if (header_count_ == 0) return result;

  result.status = ReadStatus::kBadMessage;
  MessageHeader header;
  HeaderStatus status = CheckHeader(header_bytes_, header_count_, max_payload_, &header);
  if (status == HeaderStatus::kTooLong) {
    // Nothing is allocated for it; the rest of the stream cannot be trusted.
    LOG_RATE_LIMITED(WARNING) << "Message of " << header.length << " payload bytes exceeds the limit of "
                              << max_payload_ << "; closing the connection";
    Close();
    return result;
  }
  if (status != HeaderStatus::kOk) return result;

  // The buffer grows to the largest payload seen and is not shrunk here; failing to allocate
  // closes, as the payload cannot be skipped.
  if (header.length > receive_capacity_) {
    LargeBlock larger(header.length);
    if (!larger) {
      Close();
      return result;
    }
    receive_ = std::move(larger);
    receive_capacity_ = header.length;
  }
  if (header.length != 0) {
    // Only the reply carrying the current call's sequence counts as awaited and may move the
    // deadline.
    if (!ReceivePayload(receive_.get(), header.length, call_ && header.sequence == call_->sequence)) return result;
    if (!CheckPayloadCrc(header, receive_.get())) return result;
  }
  result.status = ReadStatus::kMessage;
  // The message points into receive_, which the next read overwrites and ShrinkReceiveBuffer may
  // replace.
  result.message = {header.command, header.sequence, header.length, header.length != 0 ? receive_.get() : nullptr};
  return result;
}

bool CClientSocket::ReceivePayload(uint8_t* to, uint32_t length, bool awaited) {
  constexpr uint32_t kMiB = 1u << 20;
  // In whole MiB: each one that arrives of the awaited reply moves the deadline on.
  for (uint32_t got = 0; got < length;) {
    // For an awaited 2.5 MiB reply the chunks are 1, 1 and 0.5 MiB, and the deadline moves on
    // twice by call_ms_per_mib.
    const uint32_t n = awaited ? std::min(length - got, kMiB) : length - got;
    if (ReceiveWithTimeout(to + got, n, waits_.payload_ms) != static_cast<int64_t>(n)) return false;
    got += n;
    if (n == kMiB) call_->deadline += std::chrono::milliseconds(waits_.call_ms_per_mib);
  }
  return true;
}

int CClientSocket::WaitWithinCall(int wait_ms, bool* cut) {
  *cut = false;
  if (!call_) return wait_ms;
  // Rounded up: with 1200.4 ms left a 5000 ms wait becomes 1201 and cut is set.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(call_->deadline - CallClock::now()).count();
  if (left >= wait_ms) return wait_ms;
  *cut = true;
  return static_cast<int>(std::max<int64_t>(left, 0));
}

int CClientSocket::WaitInCall(int fd, short events, int wait_ms) {
  bool cut = false;
  const int result = os::WaitForEvents(fd, events, WaitWithinCall(wait_ms, &cut));
  // Only a wait the deadline ended is the deadline's: a closed connection or an error is not.
  if (cut && result == 0) call_->expired = true;
  return result;
}

// The flag covers a trimmed wait that ended just short of the clock reaching the deadline.
bool CClientSocket::CallExpired() const { return call_ && (call_->expired || CallClock::now() >= call_->deadline); }

std::optional<Message> CClientSocket::WaitReplyInCall() {
  // Bad messages and other sequences are skipped, but only until the deadline: a peer that
  // keeps sending them must not hold the call.
  while (!CallExpired()) {
    ReadResult read = ReadMessage(waits_.reply_header_ms);
    // No header within reply_header_ms ends the wait at once, even before the deadline.
    if (read.status == ReadStatus::kNoMessage) return std::nullopt;
    if (read.status == ReadStatus::kMessage && read.message.sequence == call_->sequence) {
      return read.message;
    }
  }
  return std::nullopt;
}

std::optional<Message> CClientSocket::EndCall(std::optional<Message> reply) {
  // The call state is cleared before Close and logging, so no later wait is trimmed by this call.
  const bool expired = !reply && CallExpired();
  call_.reset();
  if (expired) {
    LOG_RATE_LIMITED(WARNING) << "No reply from " << host_ << ":" << port_
                              << " within the call's deadline; dropping the connection";
    Close();
  } else if (!reply && !IsOpen()) {
    LOG_RATE_LIMITED(WARNING) << "The connection to " << host_ << ":" << port_ << " closed during a call";
  }
  return reply;
}

std::optional<Message> CClientSocket::WaitReply(uint32_t sequence) {
  // Only call_ms here, with no per-MiB share, since nothing is sent.
  call_ = CallState{CallClock::now() + std::chrono::milliseconds(waits_.call_ms), sequence};
  return EndCall(WaitReplyInCall());
}

std::optional<Message> CClientSocket::Call(std::span<const uint8_t> head, std::span<const uint8_t> tail,
                                           uint32_t sequence) {
  const size_t length = head.size() + tail.size();
  // The deadline is set before sending, so send waits count against it: a 3.5 MiB request adds 3
  // times call_ms_per_mib, since length >> 20 is 3.
  const auto budget = std::chrono::milliseconds(waits_.call_ms) +
                      std::chrono::milliseconds(int64_t{waits_.call_ms_per_mib} * static_cast<int64_t>(length >> 20));
  call_ = CallState{CallClock::now() + budget, sequence};
  // A failed send ends the call; EndCall drops the connection only when the deadline has passed.
  if (SendAll(head, tail) != static_cast<int64_t>(length)) return EndCall(std::nullopt);
  return EndCall(WaitReplyInCall());
}

ReadResult CClientSocket::ReadRequest() {
  // After a return with no message, http_ tells the caller whether an HTTP request is in
  // http_text_.
  http_ = false;
  http_text_.clear();
  for (;;) {
    // The first bytes tell an HTTP request from a message, so a short HTTP request is not
    // kept waiting for the 24 bytes of a header.
    header_count_ = 0;
    // Fewer than four bytes may arrive before the wait ends; they then start a message header.
    int64_t n = ReceiveWithTimeout(header_bytes_, kMethodBytes, waits_.request_header_ms);
    if (n <= 0) return ReadResult{};
    std::string_view method(reinterpret_cast<const char*>(header_bytes_), static_cast<size_t>(n));
    if (method.size() == kMethodBytes && BeginsHttpRequest(method)) {
      header_count_ = method.size();
      CollectHttp();
      return ReadResult{};
    }
    ReadResult read = ReadMessageAfter(static_cast<size_t>(n), waits_.request_header_ms);
    if (read.status == ReadStatus::kNoMessage) return read;
    if (read.status == ReadStatus::kMessage) {
      // A kCommandNone message is consumed and reported as no request.
      if (read.message.command == kCommandNone) return ReadResult{};
      if (read.message.command != kCommandReserved) return read;
    }
    std::string_view head(reinterpret_cast<const char*>(header_bytes_), header_count_);
    // A bad or reserved message whose header bytes start with a method is taken as HTTP, as when
    // "PO" arrived first and "ST /..." later; any other is dropped and reading goes on.
    if (!BeginsHttpRequest(head)) continue;
    CollectHttp();
    return ReadResult{};
  }
}

void CClientSocket::CollectHttp() {
  http_ = true;
  std::string text(reinterpret_cast<const char*>(header_bytes_), header_count_);
  size_t end = 0;
  // Reads return after the first bytes received, so a complete request is spotted without waiting
  // for more.
  while ((end = HttpRequestEnd(text)) == 0 && text.size() < kMaxHttpText) {
    char more[kHttpMoreBytes];
    int64_t got = Receive(more, std::min(sizeof(more), kMaxHttpText - text.size()), waits_.http_ms, false);
    if (got <= 0) break;
    text.append(more, static_cast<size_t>(got));
  }
  if (end != 0 && end < text.size()) {
    // What follows belongs to the next request.
    std::vector<uint8_t> rest(text.begin() + static_cast<std::ptrdiff_t>(end), text.end());
    // Leftover bytes go ahead of the pending bytes not yet read, which keeps the stream in order.
    rest.insert(rest.end(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_at_), pending_.end());
    pending_ = std::move(rest);
    pending_at_ = 0;
    text.resize(end);
  }
  // The text ends at its first NUL byte, if any.
  http_text_ = text.substr(0, text.find('\0'));
}

bool CClientSocket::ShrinkReceiveBuffer(size_t capacity) {
  // Only shrinks; when allocation fails the old buffer stays, and a message from the last read
  // stays readable.
  if (receive_capacity_ <= capacity) return false;
  LargeBlock smaller(capacity);
  if (!smaller) return false;
  receive_ = std::move(smaller);
  receive_capacity_ = capacity;
  return true;
}

// peer_ is set only by Accept; after Connect it keeps whatever it held before.
std::string CClientSocket::PeerText() const { return os::SocketAddressText(peer_); }

}  // namespace comm
