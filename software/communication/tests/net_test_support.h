// Scaffolding shared by the tests that run the network service on loopback: short socket
// waits, the service's loopback options, a started service that releases itself, and a
// bounded wait for a condition.
#pragma once

#include <arpa/inet.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "communication/net/net_service_impl.h"
#include "communication/net/tcp_socket.h"

namespace comm::net_test {

inline in_addr Loopback() {
  in_addr address{};
  address.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

inline SocketWaits ShortWaits() {
  SocketWaits waits;
  waits.connect_ms = 1000;
  waits.reply_header_ms = 3000;
  waits.request_header_ms = 20;
  waits.payload_ms = 1000;
  waits.http_ms = 20;
  return waits;
}

inline NetServiceOptions LoopbackOptions() {
  NetServiceOptions options;
  options.bind_address = Loopback();
  options.discovery_port = 0;
  options.waits = ShortWaits();
  return options;
}

// Polls `done` every 10 ms, `tries` times at most.
inline bool Eventually(const std::function<bool()>& done, int tries = 200) {
  for (int i = 0; i < tries; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

struct ServiceDeleter {
  void operator()(CNetService* service) const { service->Release(); }
};
using ServicePtr = std::unique_ptr<CNetService, ServiceDeleter>;

// A service on a free loopback port; null when it does not start.
inline ServicePtr StartService(IComm* store, const std::string& password = "",
                               NetServiceOptions options = LoopbackOptions()) {
  ServicePtr service(CreateNetServiceWithOptions(options));
  if (!service->Start(store, 0, 0, password)) return nullptr;
  return service;
}

}  // namespace comm::net_test
