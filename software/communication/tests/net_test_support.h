// Scaffolding shared by the tests that run the request services: short socket waits, the
// network service's loopback options, a started service that releases itself, a local store on
// a temporary data disk, and a bounded wait for a condition.
#pragma once

#include <arpa/inet.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "communication/index_builder_factory.h"
#include "communication/net/net_service_impl.h"
#include "communication/net/tcp_socket.h"
#include "platform/os/drives.h"
#include "platform/os/testing/temp_machine_folder.h"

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

struct StoreDeleter {
  void operator()(IComm* store) const { store->Release(); }
};
using StorePtr = std::unique_ptr<IComm, StoreDeleter>;

// A local store rooted at "D:\pelmar\" on a temporary machine folder (8 GiB free on D:), making
// its index builders with the local index builder.
class TempLocalStore {
 public:
  explicit TempLocalStore(const std::string& name) : folder_(name) {
    if (!folder_.ok() || folder_.AddDrive('D', "d").empty()) return;
    os::SetDiskSpaceForTesting('D', 8ull << 30, 16ull << 30);
    // Other tests of the store put factories of their own in place.
    RegisterLocalIndexBuilderFactory();
    store_.reset(CreateComm("file\\D:\\pelmar\\", 1));
  }
  IComm* store() const { return store_.get(); }
  // The host folder of the store's root.
  std::filesystem::path root() const { return folder_.path() / "d" / "pelmar"; }

 private:
  os::testing::TempMachineFolder folder_;
  StorePtr store_;
};

}  // namespace comm::net_test
