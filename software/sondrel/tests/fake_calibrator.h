// A calibrator on 127.0.0.1 that accepts one connection and records every byte it receives.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace sondrel {

// The constructor starts a background thread that serves one connection at a time. After a peer
// closes, the thread returns to accepting, so a later Connect is served too.
class FakeCalibrator {
 public:
  // Called with each complete line received (without the line feed).
  using LineHook = std::function<void(const std::string& line)>;

  explicit FakeCalibrator(LineHook hook = nullptr) : hook_(std::move(hook)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // Port 0 (left by a{}) makes the kernel pick a free port, which getsockname reads back below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(listener_, 4);
    socklen_t size = sizeof(a);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeCalibrator() {
    // Run checks stop_ on each turn, and each poll waits at most 5 ms, so join returns promptly.
    stop_ = true;
    thread_.join();
    if (peer_ >= 0) ::close(peer_);
    ::close(listener_);
  }

  int port() const { return port_; }
  std::string received() {
    std::lock_guard lock(mu_);
    return received_;
  }
  // Waits until `count` bytes arrived; the bound (30 s) only ends a wait for bytes that never
  // come.
  std::string WaitFor(size_t count) {
    // 30000 waits of 1 ms make up the 30 s bound.
    for (int i = 0; i < 30000; ++i) {
      {
        std::lock_guard lock(mu_);
        if (received_.size() >= count) return received_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return received();
  }
  // Only sets a flag; Run closes the socket on its own thread, and only while a peer is connected.
  // Until then, peer_closed stays false.
  void ClosePeer() { close_peer_ = true; }
  bool peer_closed() const { return peer_closed_; }

 private:
  void Run() {
    std::string partial;
    while (!stop_) {
      if (peer_ < 0) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 5) == 1) peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        continue;
      }
      if (close_peer_) {
        ::close(peer_);
        peer_ = -1;
        peer_closed_ = true;
        close_peer_ = false;
        continue;
      }
      pollfd p{peer_, POLLIN, 0};
      if (::poll(&p, 1, 5) != 1) continue;
      char buffer[4096];
      ssize_t n = ::recv(peer_, buffer, sizeof(buffer), 0);
      // recv returns 0 when the peer has closed and a negative value on error. Either way the
      // thread goes back to accepting, and peer_closed_ is left unchanged.
      if (n <= 0) {
        ::close(peer_);
        peer_ = -1;
        continue;
      }
      std::string chunk(buffer, static_cast<size_t>(n));
      {
        std::lock_guard lock(mu_);
        received_ += chunk;
      }
      // partial keeps the bytes after the last line feed across chunks: "ab\ncd" calls the hook
      // with "ab" and keeps "cd" for the next chunk.
      partial += chunk;
      for (size_t at; (at = partial.find('\n')) != std::string::npos;) {
        if (hook_) hook_(partial.substr(0, at));
        partial.erase(0, at + 1);
      }
    }
  }

  LineHook hook_;
  int listener_ = -1;
  int peer_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> close_peer_{false};
  std::atomic<bool> peer_closed_{false};
  std::mutex mu_;
  // Guarded by mu_, since the test thread reads it while Run appends.
  std::string received_;
  std::thread thread_;
};

// Records the waits instead of sleeping.
class FakeSleeper : public Sleeper {
 public:
  void SleepMs(int ms) override { total_ms += ms; }
  long long total_ms = 0;
};

}  // namespace sondrel
