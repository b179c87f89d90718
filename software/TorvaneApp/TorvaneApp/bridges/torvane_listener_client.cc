/*
 * Turns the update service's commands and data into window messages and version text, and keeps
 * the channel listening. OpenChannel posts ListenOrRetry to common thread 3, which calls
 * TorvaneIPCImpl::Reconnect and posts itself again with a doubled delay until the channel is open;
 * OnChannelError reuses that path. On connecting, the program path is sent to the peer, and
 * version requests are answered for any peer. Offers, device notices and offered version text
 * first pass FromInstalledService, and offers and notices go out through PostMessageCoalesced, so
 * a matching message already queued takes the new one's place.
 */
#include "TorvaneApp/TorvaneApp/bridges/torvane_listener_client.h"

#include <algorithm>
#include <atomic>

#include "TorvaneApp/Common/torvane_ipc_impl_singleton.h"
#include "TorvaneApp/Common/util.h"
#include "TorvaneApp/TorvaneApp/config/version_text.h"
#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "TorvaneApp/TorvaneApp/window/window_stack.h"
#include "platform/base/logging.h"
#include "platform/common/common_thread.h"
#include "platform/ipc/ipc_channel.h"

namespace {

// The first `count` characters of a UTF-8 text.
std::string FirstCharacters(const std::string& text, size_t count) {
  size_t at = 0;
  // Only lead bytes are counted (continuation bytes are skipped), so the cut never splits a
  // character; "ab版" with count 2 stops at the lead byte of 版 and keeps "ab", and text of count
  // characters or fewer is kept whole.
  for (size_t seen = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;  // inside a character
    if (seen++ == count) break;
  }
  return text.substr(0, at);
}

// Disk notices (arrived, removed) are one kind, mouse notices another.
int NoticeKind(uintptr_t command) { return command == kCmdUDiskArrived || command == kCmdUDiskRemoved ? 0 : 1; }

// Whether the peer served is the installed update service: the channel's preferred peer,
// which takes the channel from any other client (TorvaneIPCImpl::SetPreferredPeer).
bool PeerIsInstalledService(const IPC::Channel* channel) {
  // A null channel, an unconnected one, or a connected peer that is not preferred all count as not
  // the installed service.
  return channel != nullptr && channel->is_connected() && channel->peer_preferred();
}

// Retry waits run 1, 2, 4, 8, 16, then 30 s for every later try.
constexpr base::TimeDelta kFirstListenRetry = base::TimeDelta::FromSeconds(1);
constexpr base::TimeDelta kLongestListenRetry = base::TimeDelta::FromSeconds(30);
// Kept in microseconds in an atomic, so the testing setter and OpenChannel may run on different
// threads.
std::atomic<int64_t> g_first_listen_retry_us{kFirstListenRetry.InMicroseconds()};

// On common thread 3: opens the channel, or tries again after `delay` when it cannot.
void ListenOrRetry(base::TimeDelta delay) {
  TorvaneIPCImpl* impl = TorvaneIPCImpl::GetInstance();
  // Reconnect only when there is no open channel, so a channel already listening is not replaced.
  if (!impl->channel() || !impl->channel()->is_open()) impl->Reconnect();
  // Once open, the chain ends and nothing more is posted.
  if (impl->channel() && impl->channel()->is_open()) return;
  LOG_RATE_LIMITED(WARNING) << "the update channel cannot listen; trying again in " << delay.InMilliseconds() << " ms";
  // Doubling is capped: a 16 s delay gives 30 s next, not 32 s.
  const base::TimeDelta next = std::min(delay + delay, kLongestListenRetry);
  common::CommonThread::PostDelayedTask(
      common::CommonThread::ID_IO, FROM_HERE, [next] { ListenOrRetry(next); }, delay);
}

}  // namespace

void TorvaneListenerClient::OpenChannel() {
  // Read at call time, so a testing delay set beforehand applies to the first wait of this chain.
  const base::TimeDelta first = base::TimeDelta::FromMicroseconds(g_first_listen_retry_us.load());
  common::CommonThread::PostTask(common::CommonThread::ID_IO, FROM_HERE, [first] { ListenOrRetry(first); });
}

void TorvaneListenerClient::SetFirstListenRetryForTesting(base::TimeDelta delay) {
  // Zero means "restore the default" rather than retrying with no wait.
  g_first_listen_retry_us = (delay.is_zero() ? kFirstListenRetry : delay).InMicroseconds();
}

TorvaneListenerClient::TorvaneListenerClient() = default;
TorvaneListenerClient::~TorvaneListenerClient() = default;

void TorvaneListenerClient::SetMainWindow(os::HWND window) {
  // Guarded because this may be called from any thread while listener calls read it on common
  // thread 3.
  base::AutoLock lock(mu_);
  main_window_ = window;
}

os::HWND TorvaneListenerClient::main_window() {
  base::AutoLock lock(mu_);
  return main_window_;
}

void TorvaneListenerClient::OnChannelConnected(int32_t) {
  LOG_RATE_LIMITED(INFO) << "OnChannelConnected.";
  std::string path;
  // Sent to whichever peer connected, before any check that it is the installed service; if
  // GetAppPath fails nothing is sent.
  if (GetAppPath(&path)) {
    LOG_RATE_LIMITED(INFO) << "the app path is: " << path;
    SendData(sender_, kDataAppPath, path);
  }
}

void TorvaneListenerClient::OnChannelError() {
  LOG_RATE_LIMITED(INFO) << "OnChannelError.";
  // When the channel is still open, ListenOrRetry finds it open and does nothing more.
  OpenChannel();
}

bool TorvaneListenerClient::FromInstalledService(const char* what) {
  const IPC::Channel* channel = TorvaneIPCImpl::GetInstance()->channel();
  if (PeerIsInstalledService(channel)) return true;
  // Credentials only feed the log line; with no channel they are default-constructed.
  const IPC::PeerCredentials peer = channel != nullptr ? channel->peer() : IPC::PeerCredentials();
  LOG_RATE_LIMITED(WARNING) << what << " ignored: the peer (pid " << peer.pid << ", uid " << peer.uid
                            << ") is not the installed update service";
  return false;
}

bool TorvaneListenerClient::OnCommand(uint32_t command) {
  switch (command) {
    case kCmdUpdateReady:
      // A refused offer posts nothing, yet OnCommand still returns true.
      if (!FromInstalledService("update offer")) break;
      // The offer goes to the top of the window stack, so an open dialog receives it instead of
      // the main window.
      LOG_RATE_LIMITED(INFO) << "update is ready, now can update app.";
      // One queued offer is enough however often it is repeated.
      os::PostMessageCoalesced(WindowStack::GetInstance()->Top(), kUpdateReadyMsg, 0, 0,
                               [](os::WPARAM) { return true; });
      break;
    case kCmdGetAppVersion: {
      std::string version;
      // Answered for any peer, with no installed-service check.
      if (GetAppVersion(&version)) {
        LOG_RATE_LIMITED(INFO) << "the app version is: " << version;
        SendData(sender_, kDataVersion, version);
      }
      break;
    }
    case kCmdUDiskArrived:
    case kCmdUDiskRemoved:
    case kCmdMouseArrived:
    case kCmdMouseRemoved:
      // All four notices share one check; the command itself travels as the message's wparam.
      if (!FromInstalledService("device notice")) break;
      // Only the latest state of a device kind matters: a queued notice of the kind takes it.
      os::PostMessageCoalesced(main_window(), kDaemonNoticeMsg, command, 0,
                               [command](os::WPARAM queued) { return NoticeKind(queued) == NoticeKind(command); });
      break;
    default:
      break;  // kCmdUpdateConfirm is the application's own; others are unknown
  }
  // True is returned for every command, whether handled, refused or unknown.
  return true;
}

bool TorvaneListenerClient::OnData(uint32_t type, const std::string& text) {
  // Other data types, including kDataAppPath from the peer, are ignored; a version from any other
  // peer is logged and dropped.
  if (type == kDataVersion && FromInstalledService("offered version"))
    SetUpdateVersionText(FirstCharacters(text, kMaxVersionCharacters));
  return true;
}
