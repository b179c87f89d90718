/*
 * Wraps one non-blocking IPv4 TCP socket behind a single lock. Connect tries the address as a
 * numeric one first and then through a resolver, waiting up to kConnectTimeoutMs. IsConnected
 * notices a close by the peer, and SendAll loops until the whole buffer is sent. CalibratorLink is
 * the one process-wide instance, and SendLine, CGPIBDevice and CGpibAdapter all send through it.
 */
#include "sondrel/calibrator_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/printf.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace sondrel {
namespace {

class ThreadSleeper : public Sleeper {
 public:
  void SleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// Only the first result is used. With AF_INET hints, ai_addr is a sockaddr_in.
bool SystemResolve(const std::string& host, in_addr* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
  *address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr;
  freeaddrinfo(result);
  return true;
}

}  // namespace

Sleeper* RealSleeper() {
  // The sleeper is never deleted, so it stays usable during static destruction.
  static ThreadSleeper* sleeper = new ThreadSleeper;
  return sleeper;
}

CClientSocket::CClientSocket() : resolver_(SystemResolve) {}

CClientSocket::~CClientSocket() {
  base::AutoLock lock(mu_);
  CloseLocked();
}

void CClientSocket::Close() {
  base::AutoLock lock(mu_);
  CloseLocked();
}

void CClientSocket::CloseLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void CClientSocket::SetResolver(Resolver resolver) {
  base::AutoLock lock(mu_);
  resolver_ = std::move(resolver);
}

std::string CClientSocket::address() const {
  base::AutoLock lock(mu_);
  return address_;
}

int CClientSocket::port() const {
  base::AutoLock lock(mu_);
  return port_;
}

// The address and port are recorded even when the connect fails, and any previous link is closed
// first.
bool CClientSocket::Connect(const std::string& address, int port) {
  base::AutoLock lock(mu_);
  address_ = address;
  port_ = port;
  CloseLocked();
  // The range is checked before htons so that, for example, 70000 fails instead of wrapping to
  // 4464.
  if (port < 0 || port > 65535) {
    errno = EINVAL;
    return false;
  }
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  // A null resolver makes host names fail, leaving only numeric addresses.
  if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1 && !(resolver_ && resolver_(address, &peer.sin_addr))) {
    CloseLocked();
    errno = EINVAL;
    return false;
  }
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == 0) return true;
  // A non-blocking connect usually returns EINPROGRESS. Writability within the timeout, with
  // SO_ERROR 0, means it connected.
  if (errno == EINPROGRESS) {
    pollfd p{fd_, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, kConnectTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 1) {
      int error = 0;
      socklen_t size = sizeof(error);
      if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) return true;
    }
  }
  // A timeout or error closes the descriptor, so fd_ is back to -1.
  CloseLocked();
  return false;
}

bool CClientSocket::IsConnected() {
  base::AutoLock lock(mu_);
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  // Pending input alone is not treated as a close, only hang-up or error flags.
  if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
    CloseLocked();
    return false;
  }
  return true;
}

int CClientSocket::SendAll(const char* data, int length) {
  base::AutoLock lock(mu_);
  if (fd_ < 0 || length < 0) return -1;
  int sent = 0;
  while (sent < length) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE.
    ssize_t n = ::send(fd_, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The socket is non-blocking: wait for room instead of failing a long line.
      pollfd p{fd_, POLLOUT, 0};
      // The lock is held through this wait of up to 2000 ms per retry. A timeout fails the whole
      // send.
      if (::poll(&p, 1, kConnectTimeoutMs) == 1) continue;
      return -1;
    }
    // A zero-byte send counts as failure, which prevents an endless loop.
    if (n <= 0) return -1;
    sent += static_cast<int>(n);
  }
  return length;
}

CClientSocket& CalibratorLink() {
  static CClientSocket* link = new CClientSocket;
  return *link;
}

bool LinkIsUp() { return CalibratorLink().IsConnected(); }

bool SendLine(const std::string& line) {
  int length = static_cast<int>(line.size());
  return CalibratorLink().SendAll(line.data(), length) == length;
}

bool CGPIBDevice::IsOpen() const { return LinkIsUp(); }

bool CGPIBDevice::Write(const std::string& line) { return SendLine(line); }

// This only sends the clear command. No reply is read.
bool CGPIBDevice::Clear() { return SendLine("*CLS\n"); }

CGpibAdapter::CGpibAdapter(Sleeper* sleeper) : sleeper_(sleeper) { SetVoltage(0.0); }

bool CGpibAdapter::SetVoltage(double volts) {
  bool sent = SendLine(VoltageLine(volts));
  // The sleep happens even when the send failed, so callers always get the settle delay.
  sleeper_->SleepMs(kSettleMs);
  return sent;
}

// %f gives six decimals: 2.5 becomes "SCOPE VOLT;OUT 2.500000V,0Hz;OPER\n".
std::string VoltageLine(double volts) { return fmt::sprintf("SCOPE VOLT;OUT %fV,0Hz;OPER\n", volts); }

std::string SquareWaveLine(const std::string& wave, double volts, int khz) {
  // %g trims zeros: ("EDGE", 1.0, 3) becomes "SCOPE EDGE; OUT 1 V, 3 kHz; OPER\n".
  return fmt::sprintf("SCOPE %s; OUT %g V, %d kHz; OPER\n", wave, volts, khz);
}

}  // namespace sondrel
