// The front-panel application's end of the link to the update service: it tells the service
// the program's path and version and turns the service's notices into window messages.
//
// One object, created by WinMain and living until it returns; it is the listener of the
// TorvaneIPCImpl singleton, whose channel runs on common thread 3, where every listener call
// comes. SetMainWindow may be called from any thread. It reaches the user interface only by
// posting: kUpdateReadyMsg to the top window of the window stack, kDaemonNoticeMsg to the main
// window; the offered version goes to SetUpdateVersionText. Offers, their version and the device
// notices are acted on only from the installed update service (the channel's preferred peer):
// until it links, or where none runs, another process may hold the channel, and what it sends
// is logged and ignored. The version and the program path are told to any peer the channel
// accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "TorvaneApp/Common/torvane_ipc_listener.h"
#include "platform/base/lock.h"
#include "platform/base/thread_annotations.h"
#include "platform/base/time.h"
#include "platform/os/window_message.h"

class TorvaneListenerClient : public TorvaneListener {
 public:
  // The offered version is cut to this many characters.
  static constexpr size_t kMaxVersionCharacters = 64;

  TorvaneListenerClient();
  ~TorvaneListenerClient() override;

  void SetMainWindow(os::HWND window);
  os::HWND main_window();

  // Sends kDataAppPath.
  void OnChannelConnected(int32_t peer_pid) override;
  // A service started or restarted later must find the channel open: the channel waits for
  // the next client by itself, and when it closed instead, TorvaneIPCImpl::Reconnect is posted
  // to common thread 3.
  void OnChannelError() override;
  bool OnCommand(uint32_t command) override;

  // Opens the channel (TorvaneIPCImpl::Reconnect) on common thread 3; while the name is held
  // by another process the listen is tried again, after 1 s, then twice as long each time up
  // to 30 s. Any thread.
  static void OpenChannel();
  // Tests: the first wait before a new try (zero restores 1 s).
  static void SetFirstListenRetryForTesting(base::TimeDelta delay);

  bool OnData(uint32_t type, const std::string& text) override;

 private:
  // Whether the message being handled comes from the installed update service; logs `what` as
  // ignored when it does not.
  static bool FromInstalledService(const char* what);

  base::Lock mu_;
  // State below is protected by mu_.
  os::HWND main_window_ GUARDED_BY(mu_) = nullptr;
};
