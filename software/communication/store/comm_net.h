// CCommNet: the recording store of an appliance reached over TCP, with its file and
// index-builder objects and the controller proxy it hands out.
//
// The connection is one CClientSocket. With a password the store logs in (challenge-response)
// on every connect; the password stays in memory only, wiped when the store goes, and is never
// logged. Threads and ownership as CCommRemote says; the controller proxy is made once, by the
// first GetCANController, and released by Release.
#pragma once

#include <string>

#include "communication/net/tcp_socket.h"
#include "communication/store/comm_remote.h"
#include "platform/base/lock.h"

namespace comm {

class CCANControllerNet;

class CFileNet final : public CFileRemote {
 public:
  using CFileRemote::CFileRemote;
};

class CIndexBuilderNet final : public CIndexBuilderRemote {
 public:
  using CIndexBuilderRemote::CIndexBuilderRemote;
};

class CCommNet final : public CCommRemote {
 public:
  static constexpr int kDefaultPort = 2000;

  // Not connected yet: Connect does it.
  CCommNet(std::string host, int port, std::string password, const SocketWaits& waits = {});

  void Release() override;
  os::BOOL IsConnected() override;
  os::BOOL Connect() override;
  ICANController* GetCANController() override;
  os::BOOL SetDisks(os::BOOL enable, const std::string roots[4]) override;

  // Called by the proxy's own Release, so the store does not release it a second time.
  void ForgetController(CCANControllerNet* controller);

  CClientSocket& socket() { return socket_; }

 protected:
  std::optional<Message> Exchange(std::span<const uint8_t> message, std::span<const uint8_t> tail,
                                  uint32_t sequence) override EXCLUSIVE_LOCKS_REQUIRED(lock());
  CFileRemote* NewFile(const std::string& name, os::DWORD disposition) override;
  CIndexBuilderRemote* NewBuilder(const std::string& prefix, int channel) override;

 private:
  ~CCommNet() override;
  // A new connection, logged in when the store has a password, and a new session on it.
  bool ConnectAnew() EXCLUSIVE_LOCKS_REQUIRED(lock());

  base::Lock controller_mu_;
  CCANControllerNet* controller_ GUARDED_BY(controller_mu_) = nullptr;
  CClientSocket socket_;
  std::string host_;
  int port_;
  std::string password_;
};

}  // namespace comm
