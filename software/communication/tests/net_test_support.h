// Scaffolding shared by the tests that run the request services: short socket waits, the
// network service's loopback options, a started service that releases itself, a local store on
// a temporary data disk, and a bounded wait for a condition.
#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A loopback port held by a socket that never listens: a connection to it is refused whatever
// else runs on the machine, and nothing else can take the port while the object lives.
class ClosedLoopbackPort {
 public:
  ClosedLoopbackPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = Loopback();
    socklen_t size = sizeof(address);
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~ClosedLoopbackPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
  ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;

  uint16_t port() const { return port_; }  // 0 when none could be bound

 private:
  int fd_;
  uint16_t port_ = 0;
};

inline SocketWaits ShortWaits() {
  SocketWaits waits;
  waits.connect_ms = 1000;
  waits.reply_header_ms = 3000;
  waits.request_header_ms = 20;
  waits.payload_ms = 1000;
  waits.http_ms = 20;
  return waits;
}

// For large transfers: under the thread checker on a loaded machine either end can stall for
// seconds between reading a file and sending its bytes.
inline SocketWaits TransferWaits() {
  SocketWaits waits = ShortWaits();
  waits.reply_header_ms = 30000;
  waits.payload_ms = 30000;
  return waits;
}

inline NetServiceOptions LoopbackOptions() {
  NetServiceOptions options;
  options.bind_address = Loopback();
  options.discovery_port = 0;
  options.waits = ShortWaits();
  return options;
}

// Polls `done` every 10 ms, `tries` times at most. The default bound (30 s) only ends a wait
// for what never comes: the service's threads under the thread checker on a loaded machine
// can take seconds to act.
inline bool Eventually(const std::function<bool()>& done, int tries = 3000) {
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
