/*
 * Connects the store to a recorder over one socket, logging in with the password when one is set
 * and starting a new session after each connection. Requests go through Exchange, which reconnects
 * once when the socket is no longer alive. One controller proxy is made lazily under
 * controller_mu_, and cleared by its own forget callback or by Release.
 */
#include "communication/store/comm_net.h"

#include <new>
#include <vector>

#include "communication/net/auth.h"
#include "communication/store/can_controller_net.h"
#include "platform/base/logging.h"

namespace comm {

CCommNet::CCommNet(std::string host, int port, std::string password, const SocketWaits& waits)
    : host_(std::move(host)), port_(port), password_(std::move(password)) {
  socket_.set_waits(waits);
}

CCommNet::~CCommNet() {
  EndSession();
  socket_.Close();
  // Overwrites the password's bytes before the string frees them.
  auth::Wipe(password_.data(), password_.size());
}

// The proxy is taken out under controller_mu_ and ended with Destroy, which never calls
// ForgetController, before the store itself goes.
void CCommNet::Release() {
  CCANControllerNet* controller = nullptr;
  {
    base::AutoLock lock(controller_mu_);
    std::swap(controller, controller_);
  }
  if (controller != nullptr) controller->Destroy();
  delete this;
}

os::BOOL CCommNet::IsConnected() { return socket_.IsAlive() ? 1 : 0; }

os::BOOL CCommNet::Connect() {
  base::AutoRecursiveLock lock(this->lock());
  if (socket_.IsAlive()) return 1;
  return ConnectAnew() ? 1 : 0;
}

bool CCommNet::ConnectAnew() {
  if (!socket_.Connect(host_, port_)) return false;
  // An empty password skips the login; on refusal the socket is closed, so IsConnected gives 0.
  if (!password_.empty() && !auth::Authenticate(socket_, password_)) {
    LOG_RATE_LIMITED(WARNING) << "Net store: the recorder at " << host_ << ":" << port_ << " refused the login";
    socket_.Close();
    return false;
  }
  NewSession();
  return true;
}

ICANController* CCommNet::GetCANController() {
  base::AutoLock lock(controller_mu_);
  if (controller_ == nullptr) {
    // With nothrow a failed allocation returns null here, and the next call tries again.
    controller_ = new (std::nothrow)
        CCANControllerNet(this, [this](CCANControllerNet* controller) { ForgetController(controller); });
  }
  return controller_;
}

// Comparing first means a callback from an older proxy leaves a newer one in place.
void CCommNet::ForgetController(CCANControllerNet* controller) {
  base::AutoLock lock(controller_mu_);
  if (controller_ == controller) controller_ = nullptr;
}

// The roots are ignored and the result is always 1.
os::BOOL CCommNet::SetDisks(os::BOOL, const std::string[4]) { return 1; }

std::optional<Message> CCommNet::Exchange(std::span<const uint8_t> message, std::span<const uint8_t> tail,
                                          uint32_t sequence) {
  if (socket_.IsAlive()) return socket_.Call(message, tail, sequence);
  // The connection was dropped (by the recorder, or at a call's deadline): the call makes a new
  // one, as the caller's Connect would. The message lies in the buffer the new session's
  // requests are built in.
  const std::vector<uint8_t> pending(message.begin(), message.end());
  if (!ConnectAnew()) return std::nullopt;
  return socket_.Call(pending, tail, sequence);
}

CFileRemote* CCommNet::NewFile(const std::string& name, os::DWORD disposition) {
  return new (std::nothrow) CFileNet(this, name, disposition);
}

CIndexBuilderRemote* CCommNet::NewBuilder(const std::string& prefix, int channel) {
  return new (std::nothrow) CIndexBuilderNet(this, prefix, channel);
}

}  // namespace comm
