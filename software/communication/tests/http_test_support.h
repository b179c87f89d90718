// A loopback HTTP listener for the HTTP service's tests, serving the way a connection of the
// network service does (read a request; when it is HTTP, HandleHttp), and a store that holds
// nothing but a controller, to be wrapped by the front-panel store wrapper's double.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "communication/comm.h"
#include "communication/net/http_service.h"
#include "communication/net/tcp_socket.h"
#include "platform/os/socket.h"

namespace comm::http_test {

// Listens on 127.0.0.1 (a free port) and serves each connection on its own thread until
// Stop or destruction.
class HttpLoopbackServer {
 public:
  HttpLoopbackServer(IComm* store, HttpAuth auth, SocketWaits waits = {})
      : store_(store), auth_(std::move(auth)), waits_(waits) {}
  ~HttpLoopbackServer() { Stop(); }

  bool Start() {
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    listener_ = os::ListenTcp(loopback, 0, 5);
    if (listener_ < 0) return false;
    port_ = os::LocalPort(listener_);
    running_ = true;
    accept_thread_ = std::thread([this] { AcceptLoop(); });
    return true;
  }

  void Stop() {
    if (!running_.exchange(false)) return;
    accept_thread_.join();
    std::lock_guard<std::mutex> lock(mu_);
    for (Connection& connection : connections_) connection.socket->Close();
    for (Connection& connection : connections_) connection.thread.join();
    connections_.clear();
    close(listener_);
    listener_ = -1;
  }

  int port() const { return port_; }

 private:
  struct Connection {
    std::unique_ptr<CClientSocket> socket;
    std::thread thread;
  };

  void AcceptLoop() {
    while (running_) {
      if (os::WaitForEvents(listener_, POLLIN, 50) <= 0) continue;
      auto socket = std::make_unique<CClientSocket>();
      if (!socket->Accept(listener_)) continue;
      socket->set_waits(waits_);
      CClientSocket* raw = socket.get();
      std::lock_guard<std::mutex> lock(mu_);
      connections_.push_back(Connection{std::move(socket), std::thread([this, raw] { Serve(*raw); })});
    }
  }

  void Serve(CClientSocket& socket) {
    while (running_ && socket.IsOpen()) {
      socket.ReadRequest();
      if (socket.is_http()) HandleHttp(socket, store_, auth_);
    }
  }

  IComm* store_;
  HttpAuth auth_;
  SocketWaits waits_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> running_{false};
  std::thread accept_thread_;
  std::mutex mu_;
  std::list<Connection> connections_;
};

}  // namespace comm::http_test
