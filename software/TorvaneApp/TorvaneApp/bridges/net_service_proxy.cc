/*
 * Keeps the network service in a lazily made process-wide notice object. That object creates and
 * starts the service on request, logs each peer's connection and disconnection, and releases the
 * service when asked or when it is destroyed.
 */
#include "TorvaneApp/TorvaneApp/bridges/net_service_proxy.h"

#include "platform/base/lazy_instance.h"
#include "platform/base/logging.h"

namespace {

base::LazyInstance<CNetServiceNofify> g_notify = LAZY_INSTANCE_INITIALIZER;

}  // namespace

CNetServiceNofify* CNetServiceNofify::GetInstance() { return g_notify.Pointer(); }

CNetServiceNofify::~CNetServiceNofify() { ReleaseService(); }

void CNetServiceNofify::ReleaseService() {
  if (net_service_ != nullptr) net_service_->Release();
  net_service_ = nullptr;
}

// Through the log, not as raw lines on the standard output (the terminal of a started recorder).
void CNetServiceNofify::OnConnect(const std::string& peer) { LOG(INFO) << "network peer " << peer << " connected"; }

void CNetServiceNofify::OnDisconnect(const std::string& peer) {
  LOG(INFO) << "network peer " << peer << " disconnected";
}

bool StartNetService(IComm* store, uint16_t port, const std::string& password) {
  CNetServiceNofify* notify = CNetServiceNofify::GetInstance();
  // A service made by an earlier call is reused, so a second call starts the same one again. The
  // notice object is handed over after Start whatever Start answered.
  if (notify->net_service_ == nullptr) notify->net_service_ = CreateNetService();
  INetServcie* net_service_ = notify->net_service_;
  if (!DEBUG_CHECK(net_service_)) return false;
  const bool started = net_service_->Start(store, 0, port, password) != 0;
  net_service_->SetNotify(notify);
  return started;
}
