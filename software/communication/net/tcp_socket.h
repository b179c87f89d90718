// The TCP end point of the framed request protocol, used by the remote store to reach an
// appliance and by the network service for every accepted connection.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "communication/large_block.h"
#include "communication/message.h"
#include "platform/base/lock.h"

namespace comm {

// TCP keep-alive of every connection, either end: idle time and probe interval.
inline constexpr int kKeepAliveTimeMs = 500;
inline constexpr int kKeepAliveIntervalMs = 1000;

// Waits of the socket in milliseconds; tests shorten them.
struct SocketWaits {
  int connect_ms = 2000;        // for a connection to be made
  int reply_header_ms = 5000;   // WaitReply: for a reply header
  int request_header_ms = 100;  // ReadRequest: for a request header
  int payload_ms = 5000;        // each wait for payload bytes, and for room to send
  int http_ms = 100;            // for the rest of an HTTP request
  // Client side: the whole of one call (request sent, reply read), whatever the peer does,
  // and more for each whole MiB the call carries (sent, or received of its reply: a reply
  // earns time only as its bytes arrive, not by the length it announces).
  int call_ms = 30000;
  int call_ms_per_mib = 1000;
};

// One non-blocking TCP stream socket.
//
// One thread at a time reads and writes (the remote store's lock on a client, the
// connection's own thread on the service). Close and IsAlive may also be called from another
// thread: a Close wakes a reader blocked in a wait, which then finds the socket closed; the
// descriptor is released only once no call is using it.
// A received message's payload lies in the socket's receive buffer and stays valid until the
// next read on the same socket.
class CClientSocket {
 public:
  // `receive_reserve`: payload buffer set aside up front; it grows to longer payloads.
  explicit CClientSocket(size_t receive_reserve = kMessageBufferReserve);
  virtual ~CClientSocket();
  CClientSocket(const CClientSocket&) = delete;
  CClientSocket& operator=(const CClientSocket&) = delete;

  // Closes the socket; harmless when already closed.
  virtual void Close();

  // Connects to a dotted IPv4 address or a host name, with keep-alive switched on.
  bool Connect(const std::string& host, int port);

  // Takes the next pending connection of a listening socket, keeping the peer's address.
  bool Accept(int listening_fd);

  bool IsOpen() const;

  // The link state: false (and closed) once the peer has closed the connection. Consumes
  // nothing, so a request arriving at the same moment is still read by the owning thread.
  bool IsAlive();

  // Sends every byte; the number sent, or -1 on a send error or when the peer takes nothing
  // for a whole payload wait.
  int64_t SendAll(const void* bytes, size_t length);
  // Sends `head` and then `tail` as one stream, with gathered writes (no copy of the tail).
  int64_t SendAll(std::span<const uint8_t> head, std::span<const uint8_t> tail);

  // Receives up to `length` bytes, each wait lasting up to wait_ms; the bytes received
  // (0 to length), or -1 when the peer closed the connection before any arrived.
  int64_t ReceiveWithTimeout(void* buffer, size_t length, int wait_ms);

  // Reads one message: no message when nothing came within the header wait (or the socket is
  // closed); a bad message on a short or damaged header, a short payload or a CRC mismatch.
  // An announced payload longer than the cap is a bad message and closes the connection.
  ReadResult ReadMessage(int header_wait_ms);

  // Client side: the reply carrying `sequence`, skipping bad messages and other sequences;
  // nullopt when nothing comes within a reply wait, or when the call's deadline passes (see
  // Call; a WaitReply on its own is one call). A passed deadline also drops the connection:
  // what is left on it cannot be trusted.
  std::optional<Message> WaitReply(uint32_t sequence);
  // Client side: sends `head` and `tail` and waits for the reply carrying `sequence`, all
  // within one call deadline.
  std::optional<Message> Call(std::span<const uint8_t> head, std::span<const uint8_t> tail, uint32_t sequence);

  // Server side: the next request, dropping bad messages and commands 0 and 1. Bytes that
  // begin an HTTP request are collected instead: the result is then no message with
  // is_http() set. An HTTP request counts as whole at its blank line (and its Content-Length
  // body), so it is answered at once; bytes after it stay for the next read.
  ReadResult ReadRequest();

  bool is_http() const { return http_; }
  const std::string& http_text() const { return http_text_; }

  const sockaddr_in& peer_address() const { return peer_; }
  // "a.b.c.d:port" of the peer.
  std::string PeerText() const;

  const std::string& host() const { return host_; }
  int port() const { return port_; }

  void set_max_payload_length(uint32_t length) { max_payload_ = length; }
  uint32_t max_payload_length() const { return max_payload_; }
  void set_waits(const SocketWaits& waits) { waits_ = waits; }
  const SocketWaits& waits() const { return waits_; }

  // Capacity of the payload buffer; grows only for an accepted payload length.
  size_t receive_buffer_capacity() const { return receive_capacity_; }
  // Gives back what the payload buffer grew beyond `capacity`; true when memory was freed.
  // Called by the reading thread between messages.
  bool ShrinkReceiveBuffer(size_t capacity);

 private:
  class Use;

  // Takes the descriptor for one call (-1 when closed) and gives it back.
  int Acquire();
  void Unacquire();
  // Makes `fd` the socket after closing any previous one.
  void Adopt(int fd);
  // Received bytes not read yet (what followed an HTTP request) go first.
  size_t TakePending(uint8_t* buffer, size_t length);
  // As ReceiveWithTimeout; with `whole` false it returns once any bytes are there.
  int64_t Receive(void* buffer, size_t length, int wait_ms, bool whole);
  // ReadMessage with the first `have` header bytes already in header_bytes_.
  ReadResult ReadMessageAfter(size_t have, int wait_ms);
  // Collects the HTTP request that header_bytes_ begin into http_text_.
  void CollectHttp();

  using CallClock = std::chrono::steady_clock;
  // The deadline of the client call in progress.
  struct CallState {
    CallClock::time_point deadline;
    uint32_t sequence = 0;
    bool expired = false;  // a wait cut short by the deadline ran out
  };
  // A wait of up to wait_ms, cut short by the call's deadline (then `*cut` is set).
  int WaitWithinCall(int wait_ms, bool* cut);
  // Waits up to wait_ms (cut short by the call's deadline) for `events`; notes a wait the
  // deadline ended. What os::WaitForEvents returns.
  int WaitInCall(int fd, short events, int wait_ms);
  // Receives a payload of `length` bytes; the reply of the call in progress earns the call
  // more time for each MiB as it arrives.
  bool ReceivePayload(uint8_t* to, uint32_t length, bool awaited);
  bool CallExpired() const;
  std::optional<Message> WaitReplyInCall();
  // Ends the call: after a passed deadline the connection is dropped.
  std::optional<Message> EndCall(std::optional<Message> reply);

  mutable base::Lock mu_;
  int fd_ GUARDED_BY(mu_) = -1;
  int users_ GUARDED_BY(mu_) = 0;                 // calls using fd_ at this moment
  std::vector<int> retired_fds_ GUARDED_BY(mu_);  // closed while in use; released by the last user

  sockaddr_in peer_{};
  LargeBlock receive_;
  size_t receive_capacity_ = 0;
  std::string host_;
  int port_ = 2000;
  bool http_ = false;
  std::string http_text_;
  std::vector<uint8_t> pending_;
  size_t pending_at_ = 0;

  uint8_t header_bytes_[kMessageHeaderSize] = {};
  size_t header_count_ = 0;
  uint32_t max_payload_ = kDefaultMaxPayloadLength;
  SocketWaits waits_;
  std::optional<CallState> call_;  // client side, during Call and WaitReply
};

}  // namespace comm
