/*
 * Wraps POSIX socket calls for IPv4 TCP: options on a descriptor, name resolution, opening a
 * listening socket, reading back its bound port, formatting an address, and waiting on one
 * descriptor with poll. The functions share no state. Each works on a descriptor or value the
 * caller owns and reports failure through its return value; ListenTcp and WaitForEvents leave
 * errno as the failing call set it.
 */
#include "platform/os/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace os {

namespace {

// Rounds milliseconds up to whole seconds, with a floor of one: 1500 gives 2, 2000 gives 2, and 0
// or any negative value gives 1.
int WholeSecondsUp(int ms) { return ms <= 1000 ? 1 : (ms + 999) / 1000; }

}  // namespace

bool SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool SetKeepAlive(int fd, int time_ms, int interval_ms) {
  int on = 1;
  int idle = WholeSecondsUp(time_ms);
  int interval = WholeSecondsUp(interval_ms);
  return setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval)) == 0;
}

bool SetReuseAddress(int fd) {
  int on = 1;
  return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0;
}

std::optional<in_addr> ResolveIPv4(const std::string& host) {
  in_addr address{};
  // A literal dotted address is taken without any look-up. Only when parsing fails does the name
  // go to getaddrinfo, limited to IPv4 so that ai_addr can be read as a sockaddr_in.
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) return address;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
    return std::nullopt;
  }
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return address;
}

int ListenTcp(in_addr address, uint16_t port, int backlog) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = address;
  local.sin_port = htons(port);
  if (!SetReuseAddress(fd) || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      listen(fd, backlog) != 0) {
    // close can overwrite errno, so the error of the step that failed is saved and restored for
    // the caller.
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

uint16_t LocalPort(int fd) {
  sockaddr_in local{};
  socklen_t size = sizeof(local);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  return ntohs(local.sin_port);
}

std::string SocketAddressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

int WaitForEvents(int fd, short events, int wait_ms) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so a wait resumed after EINTR gets only the time left, not all of
  // wait_ms again; for a negative wait_ms it goes unused.
  const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms);
  for (;;) {
    int timeout = -1;
    if (wait_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, timeout);
    if (n > 0) return p.revents;
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

}  // namespace os
