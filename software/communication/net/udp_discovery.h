// UDP discovery: a PC broadcasts "discover" to port 3000 and collects the answers
// "reply <tcp port> 1000 0\n" of every running network service for one second.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/export.h"

#pragma pack(push, 1)

// One answering appliance.
struct DiscoveryEntry {
  uint32_t second;   // the answer's second number (1000 from this system's responder)
  uint32_t third;    // the answer's third number (0 from this system's responder)
  uint32_t address;  // the sender's IPv4 address, network byte order
  uint32_t port;     // the answer's first number: the network service's TCP port
};
static_assert(sizeof(DiscoveryEntry) == 16);
static_assert(offsetof(DiscoveryEntry, third) == 4);
static_assert(offsetof(DiscoveryEntry, address) == 8);
static_assert(offsetof(DiscoveryEntry, port) == 12);

#pragma pack(pop)

// Fills up to `capacity` entries, one per answering address, after asking on every network's
// broadcast address and 255.255.255.255. Returns the number filled.
extern "C" TORVANE_EXPORT int DiscoverNetService(DiscoveryEntry* entries, unsigned capacity);

namespace comm {

constexpr uint16_t kDiscoveryPort = 3000;
constexpr int kDiscoveryCollectMs = 1000;
constexpr std::string_view kDiscoverRequest = "discover";

// The subnet broadcast address of every IPv4 network adapter in the system's order, then
// 255.255.255.255.
std::vector<in_addr> DiscoveryTargets();

// DiscoverNetService with its targets, port and collection time given by the caller.
int DiscoverNetServiceAt(const std::vector<in_addr>& targets, uint16_t port, int collect_ms, DiscoveryEntry* entries,
                         unsigned capacity);

// The answering side: a thread that answers "discover" with the service's TCP port until
// stopped. Start and Stop come from one thread (the service's caller).
class DiscoveryResponder {
 public:
  DiscoveryResponder() = default;
  ~DiscoveryResponder();
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  // Binds address:port (port 0: any free one) and answers with `service_port`. When the
  // port cannot be bound nothing is answered; false then.
  bool Start(in_addr address, uint16_t port, uint16_t service_port);
  // Returns once the thread ended (within about 100 ms).
  void Stop();
  // The bound UDP port; 0 when not answering.
  uint16_t port() const { return bound_port_; }

 private:
  void Run();

  int fd_ = -1;
  uint16_t bound_port_ = 0;
  uint16_t service_port_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace comm
