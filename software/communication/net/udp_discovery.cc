/*
 * Finds appliances over UDP and answers such searches. DiscoverNetServiceAt sends the request
 * datagram once to each target, then reads answers until the collection time passes or `entries`
 * is full, keeping one entry per sender address. The targets from DiscoveryTargets are each
 * adapter's subnet broadcast address followed by the all-ones broadcast address.
 * DiscoveryResponder binds a UDP socket and runs a thread that answers each exact request with a
 * line naming the service's TCP port. Start first calls Stop, so a restart releases the previous
 * socket and thread.
 */
#include "communication/net/udp_discovery.h"

#include <arpa/inet.h>
#include <fmt/printf.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/base/logging.h"

namespace comm {

namespace {

constexpr size_t kDatagramSize = 256;
constexpr int kResponderWaitMs = 100;
// The numbers this system's responder sends after its port.
constexpr int kReplySecond = 1000;
constexpr int kReplyThird = 0;

// Splits milliseconds into the timeval fields: 1500 becomes 1 s and 500000 µs.
bool SetReceiveTimeout(int fd, int wait_ms) {
  timeval tv{};
  tv.tv_sec = wait_ms / 1000;
  tv.tv_usec = (wait_ms % 1000) * 1000;
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0;
}

// Leading decimal digits; anything else reads as 0.
uint32_t DecimalValue(std::string_view token) {
  uint32_t value = 0;
  auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  (void)end;
  return error == std::errc() ? value : 0;
}

// Tokens separated by runs of blanks.
std::vector<std::string_view> SplitTokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  // Only spaces separate tokens, so "reply 2000 1000 0\n" ends with the token "0\n"; DecimalValue
  // still reads it as 0, because from_chars stops at the newline.
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

}  // namespace

std::vector<in_addr> DiscoveryTargets() {
  std::vector<in_addr> targets;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      if (a->ifa_addr == nullptr || a->ifa_netmask == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
      if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
      in_addr address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
      in_addr mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr;
      in_addr broadcast{};
      broadcast.s_addr = address.s_addr | ~mask.s_addr;
      targets.push_back(broadcast);
    }
    freeifaddrs(list);
  }
  in_addr all{};
  all.s_addr = htonl(INADDR_BROADCAST);
  targets.push_back(all);
  return targets;
}

int DiscoverNetServiceAt(const std::vector<in_addr>& targets, uint16_t port, int collect_ms, DiscoveryEntry* entries,
                         unsigned capacity) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
  // A receive that gets nothing returns once this time has passed, so the loop can check the
  // deadline again.
  SetReceiveTimeout(fd, collect_ms);

  for (const in_addr& target : targets) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr = target;
    sendto(fd, kDiscoverRequest.data(), kDiscoverRequest.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  }

  unsigned count = 0;
  auto start = std::chrono::steady_clock::now();
  auto passed = [&] { return std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(collect_ms); };
  // With null `entries` or zero capacity the requests are still sent, but nothing is read and 0 is
  // returned.
  while (entries != nullptr && count < capacity && !passed()) {
    char buffer[kDatagramSize] = {};
    sockaddr_in from{};
    socklen_t from_size = sizeof(from);
    ssize_t n = recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    if (n <= 0) continue;
    std::vector<std::string_view> tokens = SplitTokens(std::string_view(buffer, static_cast<size_t>(n)));
    // Tokens after the fourth are ignored; an answer with fewer tokens, or without "reply" first,
    // is skipped.
    if (tokens.size() < 4 || tokens[0] != "reply") continue;
    bool known = false;
    // Only the first answer from each address is kept, so an appliance reached through several
    // broadcast targets fills one entry.
    for (unsigned i = 0; i < count; ++i) known = known || entries[i].address == from.sin_addr.s_addr;
    if (known) continue;
    // The answer's first number is the port, but it goes into the last field, following the
    // struct's field order.
    entries[count] = {DecimalValue(tokens[2]), DecimalValue(tokens[3]), from.sin_addr.s_addr, DecimalValue(tokens[1])};
    ++count;
  }
  close(fd);
  return static_cast<int>(count);
}

DiscoveryResponder::~DiscoveryResponder() { Stop(); }

bool DiscoveryResponder::Start(in_addr address, uint16_t port, uint16_t service_port) {
  Stop();
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr = address;
  socklen_t size = sizeof(local);
  if (!SetReceiveTimeout(fd, kResponderWaitMs) || bind(fd, reinterpret_cast<const sockaddr*>(&local), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    LOG(WARNING) << "Discovery: UDP port " << port << " cannot be bound: " << std::strerror(errno);
    close(fd);
    return false;
  }
  fd_ = fd;
  bound_port_ = ntohs(local.sin_port);
  service_port_ = service_port;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void DiscoveryResponder::Stop() {
  // The thread's receives time out every kResponderWaitMs, so Run sees the cleared flag and the
  // join returns soon after.
  running_ = false;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  bound_port_ = 0;
}

void DiscoveryResponder::Run() {
  const std::string answer = fmt::sprintf("reply %d %d %d\n", service_port_, kReplySecond, kReplyThird);
  while (running_) {
    char buffer[kDatagramSize] = {};
    sockaddr_in from{};
    socklen_t from_size = sizeof(from);
    ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    if (n <= 0) continue;
    // Only a datagram equal to the request text, with no trailing bytes, gets an answer.
    if (std::string_view(buffer, static_cast<size_t>(n)) != kDiscoverRequest) continue;
    sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from), from_size);
  }
}

}  // namespace comm

// Plain C entry point: searches every adapter's network on the standard port for the standard
// collection time.
extern "C" int DiscoverNetService(DiscoveryEntry* entries, unsigned capacity) {
  return comm::DiscoverNetServiceAt(comm::DiscoveryTargets(), comm::kDiscoveryPort, comm::kDiscoveryCollectMs, entries,
                                    capacity);
}
