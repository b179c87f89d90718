// The update service's listener on the channel "TorvaneServer": routes what the application
// sends into the update flow.
//
// One instance in the service, living for the whole process; the IPC singleton holds it as its
// listener. Runs on the service's IO thread, the channel's thread. The channel accepts only a
// peer running the installed application (PeerCheck), so nothing of another program reaches
// OnCommand or OnData. It also keeps the channel linked (StartLinking): a local client that
// holds the application's channel, or connects flooding it, only delays the link.
#pragma once

#include <string>

#include "TorvaneApp/Common/torvane_ipc_listener.h"
#include "platform/base/time.h"
#include "platform/ipc/peer_check.h"

class IUpdateFlow;
class TorvaneIPCImpl;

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

  // Keeps the service linked: connects through `ipc` now and, while there is no link (the
  // connect failed, or the channel broke or was dropped before or after the hello), again
  // after a back-off that starts at kFirstLinkRetry and doubles up to kLongestLinkRetry, and
  // starts again from the first once linked. On the channel's thread (the IO thread).
  void StartLinking(TorvaneIPCImpl* ipc);
  // Stops trying and closes the channel. On the channel's thread.
  void StopLinking();
  static constexpr base::TimeDelta kFirstLinkRetry = base::TimeDelta::FromMilliseconds(100);
  static constexpr base::TimeDelta kLongestLinkRetry = base::TimeDelta::FromSeconds(2);
  // Tests: other back-off bounds (zero restores the defaults). Any thread, before StartLinking.
  static void SetLinkRetryForTesting(base::TimeDelta first, base::TimeDelta longest);

  // The check the service's channel end makes of its peer: it runs the installed application
  // (InstalledAppPath).
  IPC::PeerCheck MakePeerCheck() const;

 private:
  void TryLink();
  void RetryLinkLater();

  IUpdateFlow* update_flow_ = nullptr;
  // Link state, on the channel's thread only.
  TorvaneIPCImpl* ipc_ = nullptr;
  bool linking_ = false;
  bool retry_posted_ = false;
  uint64_t link_generation_ = 0;  // a retry posted before a stop or a new start is void
  base::TimeDelta next_retry_;
};

// The installed front-panel program: "TorvaneApp" in the service's own program folder, unless
// the service's environment (kInstalledAppEnv, an absolute path) or a test names another.
constexpr char kInstalledAppEnv[] = "TORVANE_INSTALLED_APP";
std::string InstalledAppPath();
void SetInstalledAppPathForTesting(const std::string& path);
