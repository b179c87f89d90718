/*
 * Tests UDP discovery over loopback. A DiscoveryResponder started on port 0 answers only an exact
 * "discover" datagram with a text reply. DiscoverNetServiceAt sends to a list of addresses,
 * collects answers for a while, and parses them into DiscoveryEntry records, keeping one entry for
 * repeated answers and dropping malformed ones. BoundUdp gives the tests a plain socket so they
 * can play either side. The last test runs the same exchange against a full net service created
 * from options.
 */
#include "communication/net/udp_discovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "communication/net/net_service_impl.h"
#include "communication/tests/net_test_support.h"

namespace comm {
namespace {

using net_test::Loopback;

// Collecting time in milliseconds, the same 300 ms as the helper socket's receive timeout below.
constexpr int kCollectMs = 300;

// A UDP socket bound to 127.0.0.1 on a free port.
int BoundUdp(uint16_t* port) {
  // Binding with port 0 lets the kernel pick a free port. getsockname then reads it back into
  // `local`, so `size` must start as sizeof(local).
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = Loopback();
  socklen_t size = sizeof(local);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    // On any failure the socket, if made, is closed and -1 is returned, leaving *port untouched.
    if (fd >= 0) close(fd);
    return -1;
  }
  // A 300 ms receive timeout makes recv return -1 instead of blocking when nothing answers, which
  // is how the request test tells that a request was ignored.
  timeval tv{0, 300 * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  *port = ntohs(local.sin_port);
  return fd;
}

TEST(UdpDiscoveryTest, ResponderAnswersOnceForEveryAddress) {
  DiscoveryResponder responder;
  ASSERT_TRUE(responder.Start(Loopback(), 0, 2000));
  ASSERT_NE(0, responder.port());

  // Asked twice (as through a subnet broadcast and the general one), listed once.
  DiscoveryEntry entries[4] = {};
  // The same loopback address is asked twice, so the responder answers twice, yet the result holds
  // one entry.
  int n = DiscoverNetServiceAt({Loopback(), Loopback()}, responder.port(), kCollectMs, entries, 4);
  ASSERT_EQ(1, n);
  // The fields come from the reply text "reply 2000 1000 0" (port, second, third). The unary +
  // turns each field into a plain value that EXPECT_EQ can take by reference.
  EXPECT_EQ(1000u, +entries[0].second);
  EXPECT_EQ(0u, +entries[0].third);
  EXPECT_EQ(htonl(INADDR_LOOPBACK), +entries[0].address);
  EXPECT_EQ(2000u, +entries[0].port);
  responder.Stop();
  // Once stopped, the responder reports port 0.
  EXPECT_EQ(0, responder.port());
}

TEST(UdpDiscoveryTest, OnlyTheExactRequestIsAnswered) {
  DiscoveryResponder responder;
  ASSERT_TRUE(responder.Start(Loopback(), 0, 2100));
  uint16_t port = 0;
  int fd = BoundUdp(&port);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = Loopback();
  to.sin_port = htons(responder.port());
  // Only the exact eight bytes "discover" get an answer. A trailing newline, upper case, a shorter
  // word and a trailing NUL byte are each ignored.
  for (const std::string& request : {std::string("discover\n"), std::string("DISCOVER"), std::string("discove"),
                                     std::string("discover", 8) + std::string(1, '\0'), std::string("discover")}) {
    sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    char answer[64] = {};
    ssize_t got = recv(fd, answer, sizeof(answer), 0);
    if (request == "discover") {
      // The reply is "reply <port given to Start> 1000 0\n". The max with 0 keeps a failed recv
      // (-1) from being turned into a huge size.
      EXPECT_EQ("reply 2100 1000 0\n", std::string(answer, static_cast<size_t>(std::max<ssize_t>(got, 0))));
    } else {
      // A negative result here means the 300 ms timeout passed with no answer.
      EXPECT_LT(got, 0) << request;
    }
  }
  close(fd);
}

TEST(UdpDiscoveryTest, AnswersOfAnotherFormAreIgnored) {
  uint16_t port = 0;
  int fd = BoundUdp(&port);
  ASSERT_GE(fd, 0);
  // The fake responder answers one request with five texts. "hello", a reply with two fields and
  // one starting with another word are dropped. "reply  7001   5 x\n" is taken despite its extra
  // spaces, and "reply 9 9 9" adds no second entry.
  std::thread fake([&] {
    char request[16] = {};
    sockaddr_in from{};
    socklen_t size = sizeof(from);
    // The thread returns if no request arrives within the socket's 300 ms timeout, so the join
    // below cannot hang.
    if (recvfrom(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&from), &size) <= 0) return;
    for (const char* answer : {"hello", "reply 1 2", "answer 1 2 3", "reply  7001   5 x\n", "reply 9 9 9"}) {
      sendto(fd, answer, std::strlen(answer), 0, reinterpret_cast<sockaddr*>(&from), size);
    }
  });
  DiscoveryEntry entries[4] = {};
  int n = DiscoverNetServiceAt({Loopback()}, port, kCollectMs, entries, 4);
  // Joined before the socket is closed, so the thread's sends never use a closed descriptor.
  fake.join();
  close(fd);
  ASSERT_EQ(1, n);
  EXPECT_EQ(7001u, +entries[0].port);
  EXPECT_EQ(5u, +entries[0].second);
  EXPECT_EQ(0u, +entries[0].third);  // not a number
}

TEST(UdpDiscoveryTest, CapacityZeroReturnsAtOnce) {
  DiscoveryResponder responder;
  ASSERT_TRUE(responder.Start(Loopback(), 0, 2000));
  // Far from the collecting time, however slow the machine.
  auto start = std::chrono::steady_clock::now();
  // With capacity 0 and a null array the call returns 0 without waiting out the 60 s collecting
  // time. The 30 s bound only tells an early return from a full wait.
  EXPECT_EQ(0, DiscoverNetServiceAt({Loopback()}, responder.port(), 60000, nullptr, 0));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(UdpDiscoveryTest, TargetsEndWithTheGeneralBroadcast) {
  // Only listed, never sent to.
  std::vector<in_addr> targets = DiscoveryTargets();
  ASSERT_FALSE(targets.empty());
  // The last target is the all-ones broadcast address.
  EXPECT_EQ(htonl(INADDR_BROADCAST), targets.back().s_addr);
}

TEST(UdpDiscoveryTest, RunningServiceAnswersWithItsPort) {
  NetServiceOptions options;
  options.bind_address = Loopback();
  // Port 0 makes the service's discovery responder take a free port, which is read back through
  // discovery_port().
  options.discovery_port = 0;
  CNetService* service = CreateNetServiceWithOptions(options);
  ASSERT_TRUE(service->Start(nullptr, 0, 0, ""));
  ASSERT_NE(0, service->discovery_port());
  DiscoveryEntry entry{};
  ASSERT_EQ(1, DiscoverNetServiceAt({Loopback()}, service->discovery_port(), kCollectMs, &entry, 1));
  // The entry carries the service's own listening port, not its discovery port.
  EXPECT_EQ(service->port(), +entry.port);
  service->Stop();
  // Stopping the service also stops its responder, whose port then reads 0.
  EXPECT_EQ(0, service->discovery_port());
  service->Release();
}

}  // namespace
}  // namespace comm
