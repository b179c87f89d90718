// The update service's listener on the channel "TorvaneServer": routes what the application
// sends into the update flow.
//
// One instance in the service, living for the whole process; the IPC singleton holds it as its
// listener. Runs on the service's IO thread, the channel's thread. The channel accepts only a
// peer running the installed application (PeerCheck), so nothing of another program reaches
// OnCommand or OnData.
#pragma once

#include <string>

#include "TorvaneApp/Common/torvane_ipc_listener.h"
#include "platform/ipc/peer_check.h"

class IUpdateFlow;

class TorvaneListenerService : public TorvaneListener {
 public:
  TorvaneListenerService();
  ~TorvaneListenerService() override;

  void OnChannelConnected(int32_t peer_pid) override;
  void OnChannelError() override;
  // Command 2 runs the confirmed update at once; others are ignored. False without a flow.
  bool OnCommand(uint32_t command) override;
  // Data 10 (the application's version) and 11 (its path) go to the flow; others are ignored.
  bool OnData(uint32_t type, const std::string& text) override;

  void set_update_flow(IUpdateFlow* flow) { update_flow_ = flow; }

  // The check the service's channel end makes of its peer: it runs the installed application
  // (InstalledAppPath).
  IPC::PeerCheck MakePeerCheck() const;

 private:
  IUpdateFlow* update_flow_ = nullptr;
};

// The installed front-panel program: "TorvaneApp" in the service's own program folder, unless
// the service's environment (kInstalledAppEnv, an absolute path) or a test names another.
constexpr char kInstalledAppEnv[] = "TORVANE_INSTALLED_APP";
std::string InstalledAppPath();
void SetInstalledAppPathForTesting(const std::string& path);
