/*
 * Runs the network service: a listening thread accepts TCP connections and gives each one its own
 * thread, which reads one request at a time and answers it. HTTP requests go to HandleHttp. Framed
 * requests pass the authentication gate first, then go to the RequestHandler with that
 * connection's file and builder tables. The service keeps the connection list under mu_. A
 * connection's thread unlists itself through OnConnectionEnded and sets finished last; the accept
 * loop then reaps it. Stop ends the accept thread, the discovery responder and the listening
 * socket, then stops every connection and joins them outside the lock.
 */
#include "communication/net_service.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "communication/commands.h"
#include "communication/net/net_service_impl.h"
#include "platform/base/logging.h"
#include "platform/os/settings.h"
#include "platform/os/socket.h"

namespace comm {

namespace {

// kBacklog is the pending-connection queue given to ListenTcp. No wait for a connection lasts
// longer than kAcceptWaitMs, so AcceptLoop notices a stop and reaps ended connections at least
// every 100 ms.
constexpr int kBacklog = 5;
constexpr int kAcceptWaitMs = 100;
// Buffers of a connection start small and grow to the messages it carries.
constexpr size_t kInitialBufferSize = 64 * 1024;

}  // namespace

// ---- Connection ----

CNetServiceClient::CNetServiceClient(CNetService* service, const auth::Verifier* verifier)
    : CClientSocket(kInitialBufferSize),
      service_(service),
      reply_(kInitialBufferSize),
      handler_("Net", service->options().limits),
      gate_(verifier),
      clock_(service->options().clock ? service->options().clock : base::DefaultTickClock::GetInstance()),
      connected_at_(clock_->NowTicks()),
      last_request_(connected_at_) {
  // A gate that is already open at construction gets the configured payload limit at once.
  set_waits(service->options().waits);
  // Before authentication no header can make the connection allocate more than this.
  set_max_payload_length(gate_.open() ? service->options().max_payload : kPreAuthMaxPayload);
  // Counted now, so ConnectionBufferBytes includes this connection before its first request.
  NoteBufferBytes();
}

CNetServiceClient::~CNetServiceClient() {
  // The thread is joined before the tables are released, so they are never released while the
  // thread still uses them.
  Join();
  // Normally released by the thread already; this covers a thread that never ran.
  ReleaseTables(service_->store(), tables_);
}

void CNetServiceClient::StartThread() {
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

void CNetServiceClient::Join() {
  // A thread cannot join itself; std::thread::join would throw there.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

const char* CNetServiceClient::TimedOut() const {
  const NetServiceOptions& options = service_->options();
  base::TimeTicks now = clock_->NowTicks();
  // With the default of 10 s, a connection that is neither gate-authenticated nor
  // HTTP-authenticated 10 s after accept is closed.
  if (!authenticated() && now - connected_at_ >= options.pre_auth_timeout) return "not authenticated in time";
  // An idle_timeout of zero turns this limit off.
  if (!options.idle_timeout.is_zero() && now - last_request_ >= options.idle_timeout) return "idle";
  return nullptr;
}

void CNetServiceClient::Run() {
  while (running_ && IsOpen()) {
    // Connections that never authenticate, or are left idle, would hold the service's places.
    if (const char* reason = TimedOut()) {
      LOG_RATE_LIMITED(WARNING) << "Net: closing " << peer_text_ << ": " << reason;
      break;
    }
    DispatchRequest();
  }
  // It is unlisted first, so counts and the connection limit drop it at once.
  service_->OnConnectionEnded(this);
  // Outside the service lock: giving back a builder may wait for its worker.
  ReleaseTables(service_->store(), tables_);
  Close();
  if (IComm* store = service_->store()) store->SetRemoteClient(0);
  // Set last: ReapFinished may destroy this object as soon as it sees the flag, so nothing after
  // it may touch members.
  finished_ = true;
}

std::span<const uint8_t> CNetServiceClient::Authenticate(const Message& request) {
  reply_.BeginMessage();
  if (request.command == kAuthChallenge) {
    protocol::AuthChallengeReply challenge;
    // Result 1 when the gate produced a challenge; iterations, salt and nonce are then filled in.
    challenge.result = gate_.NewChallenge(&challenge.iterations, &challenge.salt, &challenge.nonce) ? 1 : 0;
    protocol::WriteReply(reply_, challenge);
  } else {
    FieldReader fields(request);
    protocol::AuthenticateRequest answer;
    protocol::ReadRequest(fields, &answer);
    bool ok = gate_.CheckResponse(answer.answer);
    if (!ok && !gate_.open()) LOG_RATE_LIMITED(WARNING) << "Net: authentication failed for " << peer_text_;
    // After success the payload limit rises from kPreAuthMaxPayload to the configured maximum.
    if (ok) set_max_payload_length(service_->options().max_payload);
    reply_.AppendU32Field(ok ? 1 : 0);
  }
  return reply_.FinishReply(request.command, request.sequence);
}

void CNetServiceClient::ShrinkBuffers() {
  // Large blocks go straight back to the system (large_block.h).
  ShrinkReceiveBuffer(kInitialBufferSize);
  reply_.ShrinkTo(kInitialBufferSize);
  handler_.ShrinkReadBuffer(kInitialBufferSize);
  NoteBufferBytes();
}

void CNetServiceClient::NoteBufferBytes() {
  buffer_bytes_ = receive_buffer_capacity() + reply_.capacity() + handler_.read_buffer_capacity();
}

void CNetServiceClient::DispatchRequest() {
  reply_.BeginMessage();
  ReadResult read = ReadRequest();
  if (read.status == ReadStatus::kNoMessage && !is_http()) {
    // Nothing came within a header wait: the connection is between transfers.
    ShrinkBuffers();
    return;
  }
  if (is_http()) {
    last_request_ = clock_->NowTicks();
    // HTTP checks the password per request itself.
    if (HandleHttp(*this, service_->store(), service_->http_auth())) http_authenticated_ = true;
    return;
  }
  // Read errors get no reply; the loop stops once the socket is no longer open.
  if (read.status != ReadStatus::kMessage) return;
  last_request_ = clock_->NowTicks();

  const Message& request = read.message;
  std::span<const uint8_t> reply;
  std::span<const uint8_t> tail;
  if (request.command == kAuthChallenge || request.command == kAuthenticate) {
    reply = Authenticate(request);
  } else if (!gate_.open()) {
    // Nothing is served before the connection has authenticated.
    reply = protocol::BuildReply(reply_, request, protocol::ResultReply{0});
  } else {
    reply = handler_.Handle(service_->store(), tables_, request, reply_);
    tail = handler_.tail();
  }
  // The tail (read data) goes out straight from the handler's buffer, behind the reply.
  SendAll(reply, tail);
  NoteBufferBytes();
  // The connection closes once the gate has used up its failures and is still closed.
  if (gate_.exhausted() && !gate_.open()) {
    LOG_RATE_LIMITED(WARNING) << "Net: closing " << peer_text_ << " after " << auth::kMaxFailures
                              << " failed authentications";
    running_ = false;
    Close();
  }
}

// ---- Service ----

CNetService::CNetService(const NetServiceOptions& options) : options_(options), http_guesses_(options.clock) {}

CNetService::~CNetService() { Stop(); }

void CNetService::Release() {
  Stop();
  delete this;
}

os::BOOL CNetService::Start(IComm* store, int reserved, int port, const std::string& password) {
  // A restart resets the verifier and the HTTP settings, so an earlier password never carries
  // over. An empty password leaves verifier_ empty, and new connections get a null verifier.
  Stop();
  store_ = store;
  reserved_ = reserved;
  port_ = port;
  verifier_.reset();
  http_auth_ = HttpAuth{};
  http_auth_.guesses = &http_guesses_;
  http_auth_.own_name = options_.own_name;
  if (!password.empty()) {
    // The clear text is not kept: only what a challenge needs.
    verifier_ = auth::VerifierFromPassword(password);
    if (!verifier_) {
      LOG(ERROR) << "Net: the password setting is not a valid verifier; the service does not start";
      return 0;
    }
    const auth::Verifier* verifier = &*verifier_;
    http_auth_.password_set = true;
    // The lambda keeps a pointer into verifier_. It stays valid until the next Start, which first
    // stops every connection.
    http_auth_.verify = [verifier](const std::string& given) { return auth::CheckPassword(*verifier, given); };
  }
  return Listen();
}

os::BOOL CNetService::Listen() {
  Stop();
  // Port 0 lets the system choose; bound_port_ then holds the real port.
  if (port_ < 0 || port_ > 0xFFFF) return 0;
  int fd = os::ListenTcp(options_.bind_address, static_cast<uint16_t>(port_), kBacklog);
  if (fd < 0) {
    LOG(ERROR) << "Net: cannot listen on port " << port_ << ": " << std::strerror(errno);
    return 0;
  }
  // If keep-alive cannot be set, the socket is closed and the service does not start.
  if (!os::SetKeepAlive(fd, kKeepAliveTimeMs, kKeepAliveIntervalMs)) {
    close(fd);
    return 0;
  }
  listen_fd_ = fd;
  bound_port_ = os::LocalPort(fd);
  running_ = true;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  // The responder advertises bound_port_, so a chosen port is advertised too.
  responder_.Start(options_.bind_address, options_.discovery_port, bound_port_);
  return 1;
}

os::BOOL CNetService::Stop() {
  running_ = false;
  // The accept thread is joined before the descriptor is closed, so it never waits on a closed
  // socket.
  if (accept_thread_.joinable()) accept_thread_.join();
  responder_.Stop();
  if (listen_fd_ >= 0) {
    shutdown(listen_fd_, SHUT_RDWR);
    close(listen_fd_);
    listen_fd_ = -1;
  }
  bound_port_ = 0;

  // The threads are joined outside mu_, because each thread's Run takes mu_ in OnConnectionEnded;
  // joining under the lock would deadlock.
  std::list<std::unique_ptr<CNetServiceClient>> clients;
  {
    base::AutoLock lock(mu_);
    for (auto& client : clients_) {
      client->RequestStop();
      client->Close();
    }
    clients.swap(clients_);
  }
  // Each thread says goodbye under the lock and gives its tables back; then it is joined.
  for (auto& client : clients) client->Join();
  return 1;
}

os::BOOL CNetService::GetClients(std::vector<std::string>& clients) {
  base::AutoLock lock(mu_);
  clients.clear();
  for (auto& client : clients_) {
    // Connections that have ended or closed are not reported.
    if (!client->listed || !client->IsOpen()) continue;
    // IsAlive peeks: a request arriving now stays for the connection's thread.
    if (!client->IsAlive()) continue;
    clients.push_back(client->peer_text());
  }
  return 1;
}

os::BOOL CNetService::SetNotify(INetServiceNotify* notify) {
  base::AutoLock lock(mu_);
  notify_ = notify;
  // Passing null clears the notifier and returns false.
  return notify != nullptr;
}

size_t CNetService::ConnectionBufferBytes() {
  base::AutoLock lock(mu_);
  size_t n = 0;
  for (auto& client : clients_) n += client->listed ? client->buffer_bytes() : 0;
  return n;
}

size_t CNetService::ConnectionCount() {
  base::AutoLock lock(mu_);
  size_t n = 0;
  for (auto& client : clients_) n += client->listed ? 1 : 0;
  return n;
}

void CNetService::OnConnectionEnded(CNetServiceClient* client) {
  base::AutoLock lock(mu_);
  if (notify_ != nullptr) notify_->OnDisconnect(client->peer_text());
  client->listed = false;
}

void CNetService::AcceptLoop() {
  while (running_) {
    ReapFinished();
    int events = os::WaitForEvents(listen_fd_, POLLIN, kAcceptWaitMs);
    // Zero or negative means a timeout or an error; the loop just waits again.
    if (events <= 0 || !running_) continue;
    Accept();
  }
}

void CNetService::Accept() {
  auto client =
      std::unique_ptr<CNetServiceClient>(new (std::nothrow) CNetServiceClient(this, verifier_ ? &*verifier_ : nullptr));
  if (!client || !client->Accept(listen_fd_)) return;
  client->set_peer_text(client->PeerText());

  base::AutoLock lock(mu_);
  size_t live = 0;
  for (auto& c : clients_) live += c->listed ? 1 : 0;
  // The limit is checked after accepting, so excess peers are closed rather than left in the
  // backlog. With 8 allowed and 8 listed, the ninth is closed.
  if (live >= options_.max_connections) {
    LOG_RATE_LIMITED(WARNING) << "Net: " << live << " connections already; closing " << client->peer_text();
    client->Close();
    return;
  }
  CNetServiceClient* raw = client.get();
  raw->listed = true;
  clients_.push_back(std::move(client));
  // The store is told under mu_, which keeps the lock order: mu_ before the store's lock.
  if (store_ != nullptr) store_->SetRemoteClient(1);
  // It is listed and in clients_ before its thread starts, so OnConnectionEnded always finds it
  // counted.
  raw->StartThread();
  if (notify_ != nullptr) notify_->OnConnect(raw->peer_text());
}

void CNetService::ReapFinished() {
  std::list<std::unique_ptr<CNetServiceClient>> ended;
  {
    base::AutoLock lock(mu_);
    for (auto it = clients_.begin(); it != clients_.end();) {
      auto next = std::next(it);
      // The node moves to the other list without being destroyed; next was saved before the
      // splice.
      if ((*it)->finished()) ended.splice(ended.end(), clients_, it);
      it = next;
    }
  }
  // Joined and destroyed outside the lock.
  ended.clear();
}

NetServiceOptions NetServiceOptionsFromSettings() {
  os::Settings settings("Communication");
  NetServiceOptions options;
  options.pre_auth_timeout = base::TimeDelta::FromSeconds(
      settings.GetDword("PreAuthTimeout", static_cast<os::DWORD>(options.pre_auth_timeout.InSeconds()), 1, 3600));
  options.idle_timeout = base::TimeDelta::FromSeconds(
      settings.GetDword("IdleTimeout", static_cast<os::DWORD>(options.idle_timeout.InSeconds()), 0, 7 * 86400));
  // The host name is read with a length bound of 253.
  options.own_name = settings.GetString("HostName", "", 253);
  return options;
}

CNetService* CreateNetServiceWithOptions(const NetServiceOptions& options) {
  return new (std::nothrow) CNetService(options);
}

INetServcie* CreateLoopbackNetService() {
  NetServiceOptions options;
  // A loopback-only service with discovery on any free port.
  options.bind_address.s_addr = htonl(INADDR_LOOPBACK);
  options.discovery_port = 0;
  return CreateNetServiceWithOptions(options);
}

// Returns the bound TCP port, which is 0 while the service is not listening.
uint16_t GetNetServicePort(INetServcie* service) { return static_cast<CNetService*>(service)->port(); }

}  // namespace comm

extern "C" INetServcie* CreateNetService() {
  // The C entry point builds its options from the "Communication" settings.
  return comm::CreateNetServiceWithOptions(comm::NetServiceOptionsFromSettings());
}
