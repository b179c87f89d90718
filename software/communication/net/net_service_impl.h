// Inside of the network service: the listener and the connections.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "communication/message.h"
#include "communication/net/auth.h"
#include "communication/net/http_guess_limit.h"
#include "communication/net/http_service.h"
#include "communication/net/request_handler.h"
#include "communication/net/tcp_socket.h"
#include "communication/net/udp_discovery.h"
#include "communication/net_service.h"
#include "platform/base/lock.h"
#include "platform/base/time.h"

namespace comm {

// Largest payload a connection reads before it has authenticated (the challenge and its
// answer need a few dozen bytes).
constexpr uint32_t kPreAuthMaxPayload = 256;

struct NetServiceOptions {
  in_addr bind_address{};                    // INADDR_ANY; tests use loopback
  uint16_t discovery_port = kDiscoveryPort;  // 0: any free port
  size_t max_connections = 8;
  HandlerLimits limits;
  SocketWaits waits;
  uint32_t max_payload = kDefaultMaxPayloadLength;
  // With a password, a connection that has not authenticated within this time is closed.
  base::TimeDelta pre_auth_timeout = base::TimeDelta::FromSeconds(10);
  // A connection that sends nothing for this long is closed; zero: never.
  base::TimeDelta idle_timeout = base::TimeDelta::FromHours(1);
  // The recorder's own host name: HTTP state changes are accepted for it, IP literals and
  // "localhost".
  std::string own_name;
  const base::TickClock* clock = nullptr;  // null: the real monotonic clock
};

// The options of the appliance's service: the defaults above with the time limits and the host
// name from the "Communication" settings ("PreAuthTimeout" and "IdleTimeout" in seconds,
// "HostName").
NetServiceOptions NetServiceOptionsFromSettings();

class CNetService;

// One accepted connection, served by its own thread until its socket closes or the service
// stops it. Owned by the service; its tables are touched by its thread only.
class CNetServiceClient : public CClientSocket {
 public:
  CNetServiceClient(CNetService* service, const auth::Verifier* verifier);
  ~CNetServiceClient() override;

  void StartThread();
  void Join();
  void RequestStop() { running_ = false; }
  bool finished() const { return finished_; }
  // Bytes its message buffers hold, as of its last request.
  size_t buffer_bytes() const { return buffer_bytes_; }

  const std::string& peer_text() const { return peer_text_; }
  void set_peer_text(std::string text) { peer_text_ = std::move(text); }

  // Whether the service counts it (read and written under the service's mu_).
  bool listed = false;

 private:
  void Run();
  void DispatchRequest();
  std::span<const uint8_t> Authenticate(const Message& request);
  // Why the connection must close now (a time limit passed); nullptr while it may stay.
  const char* TimedOut() const;

  bool authenticated() const { return gate_.open() || http_authenticated_; }
  // Between transfers the buffers go back to their starting size.
  void ShrinkBuffers();
  void NoteBufferBytes();

  CNetService* service_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> finished_{false};
  std::atomic<size_t> buffer_bytes_{0};
  std::string peer_text_;
  MessageBuffer reply_;
  ClientTables tables_;
  RequestHandler handler_;
  auth::Gate gate_;
  const base::TickClock* clock_;
  base::TimeTicks connected_at_;
  base::TimeTicks last_request_;
  // An HTTP request carried the password: the time limit before authentication is met.
  bool http_authenticated_ = false;
};

// Locks: the service's mu_ before the store's lock (the store is told of a connection under mu_).
class CNetService final : public INetServcie {
 public:
  explicit CNetService(const NetServiceOptions& options = {});

  void Release() override;
  os::BOOL Start(IComm* store, int reserved, int port, const std::string& password) override;
  os::BOOL Stop() override;
  os::BOOL Listen() override;
  os::BOOL GetClients(std::vector<std::string>& clients) override;
  os::BOOL SetNotify(INetServiceNotify* notify) override;

  // The bound TCP and UDP ports (the ones asked for, or those chosen for port 0).
  uint16_t port() const { return bound_port_; }
  uint16_t discovery_port() const { return responder_.port(); }
  size_t ConnectionCount();
  // Bytes the message buffers of the live connections hold.
  size_t ConnectionBufferBytes();

  IComm* store() const { return store_; }
  // How HTTP requests on the port check the password (HTTP carries no challenge).
  const HttpAuth& http_auth() const { return http_auth_; }
  const NetServiceOptions& options() const { return options_; }
  // Called by a connection's thread once it stops serving.
  void OnConnectionEnded(CNetServiceClient* client);

 private:
  ~CNetService();

  void AcceptLoop();
  void Accept();
  // Joins and destroys connections whose threads have ended.
  void ReapFinished();

  const NetServiceOptions options_;
  // The connection list and the notification calls. Taken before the store's lock (the
  // store's SetRemoteClient is called under it).
  base::Lock mu_;
  int listen_fd_ = -1;
  IComm* store_ = nullptr;
  int reserved_ = 0;
  int port_ = 0;
  uint16_t bound_port_ = 0;
  std::optional<auth::Verifier> verifier_;
  HttpGuessLimit http_guesses_;
  HttpAuth http_auth_;
  std::thread accept_thread_;
  std::atomic<bool> running_{false};
  DiscoveryResponder responder_;
  std::list<std::unique_ptr<CNetServiceClient>> clients_ GUARDED_BY(mu_);
  INetServiceNotify* notify_ GUARDED_BY(mu_) = nullptr;
};

// A service with its listening address, discovery port and bounds given.
CNetService* CreateNetServiceWithOptions(const NetServiceOptions& options);

}  // namespace comm
