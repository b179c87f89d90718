/*
 * Keeps the IPC channel to the desktop application linked, passes the peer's commands and data on
 * to the update flow, and accepts a peer only if it runs the installed application's file. A
 * failed connect or a channel error posts a delayed retry whose delay doubles up to a cap, and a
 * successful connection resets that delay. StartLinking and StopLinking bump a generation counter,
 * so a retry posted by an earlier linking session does nothing when it fires. The retry bounds
 * live in atomics and the test app path under a lock, because the test setters may run on other
 * threads.
 */
#include "daemon/torvane_ipc_listener_service.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "TorvaneApp/Common/torvane_ipc_impl_singleton.h"
#include "daemon/update_flow_interface.h"
#include "daemon/write_event_log.h"
#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/base/message_loop.h"
#include "platform/os/program_folder.h"

namespace {
base::Lock g_app_path_mu;
std::string g_app_path_for_testing GUARDED_BY(g_app_path_mu);
std::atomic<int64_t> g_first_link_retry_us{TorvaneListenerService::kFirstLinkRetry.InMicroseconds()};
std::atomic<int64_t> g_longest_link_retry_us{TorvaneListenerService::kLongestLinkRetry.InMicroseconds()};
}  // namespace

std::string InstalledAppPath() {
  {
    base::AutoLock lock(g_app_path_mu);
    // A non-empty test override wins over everything else.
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

void TorvaneListenerService::OnChannelConnected(int32_t) {
  WriteEventLog("OnChannelConnected.\n");
  // A successful link resets the back-off, so the next failure retries after the first delay
  // again.
  next_retry_ = base::TimeDelta::FromMicroseconds(g_first_link_retry_us.load());
}

void TorvaneListenerService::OnChannelError() {
  WriteEventLog("OnChannelError.\n");
  // Never from inside the channel's own call: the retry is posted.
  RetryLinkLater();
}

void TorvaneListenerService::SetLinkRetryForTesting(base::TimeDelta first, base::TimeDelta longest) {
  g_first_link_retry_us = (first.is_zero() ? kFirstLinkRetry : first).InMicroseconds();
  g_longest_link_retry_us = (longest.is_zero() ? kLongestLinkRetry : longest).InMicroseconds();
}

void TorvaneListenerService::StartLinking(TorvaneIPCImpl* ipc) {
  ipc_ = ipc;
  linking_ = true;
  retry_posted_ = false;
  // The bump makes any retry still queued from an earlier session do nothing.
  ++link_generation_;
  next_retry_ = base::TimeDelta::FromMicroseconds(g_first_link_retry_us.load());
  TryLink();
}

void TorvaneListenerService::StopLinking() {
  linking_ = false;
  ++link_generation_;
  if (ipc_ != nullptr) ipc_->Close();
}

void TorvaneListenerService::TryLink() {
  if (!linking_ || ipc_ == nullptr) return;
  // A channel still open is linked or on its way; its failure comes back through OnChannelError.
  if (ipc_->channel() != nullptr && ipc_->channel()->is_open()) return;
  if (!ipc_->Connect()) RetryLinkLater();
}

void TorvaneListenerService::RetryLinkLater() {
  // No retry while stopped, while one is already pending, or on a thread with no message loop to
  // post to.
  if (!linking_ || retry_posted_ || base::MessageLoop::current() == nullptr) return;
  retry_posted_ = true;
  const base::TimeDelta delay = next_retry_;
  const base::TimeDelta longest = base::TimeDelta::FromMicroseconds(g_longest_link_retry_us.load());
  // Doubling with a cap: with a first delay of 1 s and a longest of 8 s, the waits run 1, 2, 4, 8,
  // 8 s. The posted wait is also capped, which covers a first delay above the longest.
  next_retry_ = std::min(delay + delay, longest);
  const uint64_t generation = link_generation_;
  base::MessageLoop::current()->task_runner()->PostDelayedTask(
      FROM_HERE,
      [this, generation] {
        // A retry from before a StopLinking or a newer StartLinking sees a changed generation and
        // leaves retry_posted_ alone.
        if (generation != link_generation_) return;
        retry_posted_ = false;
        TryLink();
      },
      std::min(delay, longest));
}

bool TorvaneListenerService::OnCommand(uint32_t command) {
  // Without an update flow the message is refused with false.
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
    // The app path is read on each check, so a changed override or environment applies to the next
    // peer.
    const std::string app = InstalledAppPath();
    // The live file only: the install ends the application by the file at its path, so one
    // whose file was replaced under it would run on beside the new one.
    if (IPC::PeerRunsLiveProgram(peer, app)) return true;
    WriteEventLog("Peer %d refused: it does not run %s.", static_cast<int>(peer.pid), app.c_str());
    return false;
  };
}
