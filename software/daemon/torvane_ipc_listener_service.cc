#include "daemon/torvane_ipc_listener_service.h"

#include <cstdlib>

#include "daemon/update_flow_interface.h"
#include "daemon/write_event_log.h"
#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/os/program_folder.h"

namespace {
base::Lock g_app_path_mu;
std::string g_app_path_for_testing GUARDED_BY(g_app_path_mu);
}  // namespace

std::string InstalledAppPath() {
  {
    base::AutoLock lock(g_app_path_mu);
    if (!g_app_path_for_testing.empty()) return g_app_path_for_testing;
  }
  // Set only by whoever starts the service (the service manager's environment).
  if (const char* named = std::getenv(kInstalledAppEnv); named != nullptr && named[0] == '/') return named;
  return os::ProgramFolderPath("TorvaneApp");
}

void SetInstalledAppPathForTesting(const std::string& path) {
  base::AutoLock lock(g_app_path_mu);
  g_app_path_for_testing = path;
}

TorvaneListenerService::TorvaneListenerService() = default;
TorvaneListenerService::~TorvaneListenerService() = default;

void TorvaneListenerService::OnChannelConnected(int32_t) { WriteEventLog("OnChannelConnected.\n"); }

void TorvaneListenerService::OnChannelError() { WriteEventLog("OnChannelError.\n"); }

bool TorvaneListenerService::OnCommand(uint32_t command) {
  CHECK_OR_RETURN(update_flow_, false);
  if (command == kCmdUpdateConfirm) {
    WriteEventLog("Torvane APP Update Confirm.");
    update_flow_->UpdateOnConfirm();
  }
  return true;
}

bool TorvaneListenerService::OnData(uint32_t type, const std::string& text) {
  CHECK_OR_RETURN(update_flow_, false);
  if (type == kDataVersion) {
    WriteEventLog("Torvane APP Version is: %s.", text.c_str());
    update_flow_->CompareVersion(text);
  } else if (type == kDataAppPath) {
    WriteEventLog("Torvane APP Path is: %s.", text.c_str());
    update_flow_->SetAppPath(text);
  }
  return true;
}

IPC::PeerCheck TorvaneListenerService::MakePeerCheck() const {
  return [](const IPC::PeerCredentials& peer) {
    const std::string app = InstalledAppPath();
    if (IPC::PeerRunsProgram(peer, app)) return true;
    WriteEventLog("Peer %d refused: it does not run %s.", static_cast<int>(peer.pid), app.c_str());
    return false;
  };
}
