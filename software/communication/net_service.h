// The network service: the appliance's recording store and recorder controls over TCP.
//
// It listens on one port, serves the framed request protocol on one thread per connection
// against the store it was started with (and the controller that store hands out), answers
// HTTP requests on the same port and UDP discovery requests. The front-panel application
// creates it with CreateNetService, starts it with its wrapped store, the port and the
// password, registers its notification object, stops it when its main window closes and
// restarts it from a menu command.
//
// Slots are in declaration order and must not be reordered. Objects are freed only through
// Release. No exception crosses these interfaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "communication/comm.h"
#include "platform/base/export.h"

// Told of every connection that begins and ends; implemented by the front-panel application.
// Called with the service's lock held: OnConnect on the accept thread, OnDisconnect on the
// connection's own thread. `peer` is "a.b.c.d:port".
class TORVANE_EXPORT INetServiceNotify {
 public:
  // 0
  virtual void OnConnect(const std::string& peer) = 0;
  // 1
  virtual void OnDisconnect(const std::string& peer) = 0;

 protected:
  ~INetServiceNotify() = default;  // takes no slot
};

// Spelled so. Start, Stop, Listen, GetClients and SetNotify come from one caller thread.
class TORVANE_EXPORT INetServcie {
 public:
  // 0: Stop, then the object is destroyed.
  virtual void Release() = 0;
  // 1: keeps the store (not owned; it must outlive the running service), the reserved value
  // and the port, then Listen. `password`: empty for open access, else clear text or a
  // verifier "pbkdf2-sha256$<iterations>$<salt hex>$<key hex>"; clear text is made into a
  // verifier at once and not kept. A malformed verifier makes Start fail.
  virtual os::BOOL Start(IComm* store, int reserved, int port, const std::string& password) = 0;
  // 2: ends the listener, discovery and every connection; returns once their threads ended.
  virtual os::BOOL Stop() = 0;
  // 3: (re)starts listening on the kept port.
  virtual os::BOOL Listen() = 0;
  // 4: "a.b.c.d:port" of every live connection, in acceptance order.
  virtual os::BOOL GetClients(std::vector<std::string>& clients) = 0;
  // 5: not owned; non-zero when `notify` is not null.
  virtual os::BOOL SetNotify(INetServiceNotify* notify) = 0;

 protected:
  ~INetServcie() = default;  // takes no slot
};

// A new idle service; null when memory is exhausted.
extern "C" TORVANE_EXPORT INetServcie* CreateNetService();

namespace comm {

// For tests and benchmarks: an idle service that listens on the loopback address only and
// answers discovery on a free port of its own choosing; null when memory is exhausted.
TORVANE_EXPORT INetServcie* CreateLoopbackNetService();

// The TCP port a started service listens on (the one chosen when started with port 0).
TORVANE_EXPORT uint16_t GetNetServicePort(INetServcie* service);

}  // namespace comm
