// The network service of the front panel and its connection notices.
#pragma once

#include <cstdint>
#include <string>

#include "communication/net_service.h"

// CNetServiceNofify: a lazy process-wide singleton owning the service; writes each connection
// and disconnection to the standard output.
class CNetServiceNofify final : public INetServiceNotify {
 public:
  static CNetServiceNofify* GetInstance();

  CNetServiceNofify() = default;
  ~CNetServiceNofify();

  void OnConnect(const std::string& peer) override;
  void OnDisconnect(const std::string& peer) override;

  // The service (owned), made by StartNetService; null before. The main window stops and
  // restarts it through this.
  INetServcie* net_service() { return net_service_; }
  // Stops and releases the service (shut-down).
  void ReleaseService();

 private:
  friend bool StartNetService(IComm* store, uint16_t port, const std::string& password);
  INetServcie* net_service_ = nullptr;
};

// Makes the service when there is none, starts it on `port` with `password` (UTF-8; empty for
// open access; the service turns clear text into its verifier at once, nothing logs it) and
// hands it the notice object. The start's result.
bool StartNetService(IComm* store, uint16_t port, const std::string& password);
