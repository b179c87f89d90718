/*
 * Connects this program to its daemon over the IPC channel. On connect it sends the application
 * path. On a channel error it schedules a reconnect on the IO thread. Commands become window
 * messages posted to the top or main window, or are answered with the version. Version data
 * becomes the update text. main_window_ is set and read only under mu_.
 */
#include "TorvaneApp/TorvaneApp/torvane_listener_client.h"

#include "TorvaneApp/Common/torvane_ipc_impl_singleton.h"
#include "TorvaneApp/Common/util.h"
#include "TorvaneApp/TorvaneApp/version_text.h"
#include "TorvaneApp/TorvaneApp/window_messages.h"
#include "TorvaneApp/TorvaneApp/window_stack.h"
#include "platform/base/logging.h"
#include "platform/common/common_thread.h"

namespace {

// The first `count` characters of a UTF-8 text.
std::string FirstCharacters(const std::string& text, size_t count) {
  // Only lead bytes are counted: continuation bytes (10xxxxxx) are skipped, so a multi-byte
  // character is never split. The loop stops on lead byte number count + 1. For "中文a" with count
  // 1, the scan breaks at byte 3 and gives "中". With count or fewer characters, `at` reaches the
  // end and the whole text is kept.
  size_t at = 0;
  for (size_t seen = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;  // inside a character
    if (seen++ == count) break;
  }
  return text.substr(0, at);
}

}  // namespace

TorvaneListenerClient::TorvaneListenerClient() = default;
TorvaneListenerClient::~TorvaneListenerClient() = default;

void TorvaneListenerClient::SetMainWindow(os::HWND window) {
  base::AutoLock lock(mu_);
  main_window_ = window;
}

os::HWND TorvaneListenerClient::main_window() {
  base::AutoLock lock(mu_);
  return main_window_;
}

void TorvaneListenerClient::OnChannelConnected(int32_t) {
  LOG(INFO) << "OnChannelConnected.";
  std::string path;
  if (GetAppPath(&path)) {
    LOG(INFO) << "the app path is: " << path;
    // The path is sent only when GetAppPath succeeds; otherwise the connection sends nothing.
    SendData(sender_, kDataAppPath, path);
  }
}

void TorvaneListenerClient::OnChannelError() {
  LOG(INFO) << "OnChannelError.";
  // The check runs on the IO thread at the time the task runs, so an error that arrives after the
  // channel has already reopened does not reconnect again.
  common::CommonThread::PostTask(common::CommonThread::ID_IO, FROM_HERE, [] {
    TorvaneIPCImpl* impl = TorvaneIPCImpl::GetInstance();
    if (!impl->channel() || !impl->channel()->is_open()) impl->Reconnect();
  });
}

bool TorvaneListenerClient::OnCommand(uint32_t command) {
  switch (command) {
    case kCmdUpdateReady:
      LOG(INFO) << "update is ready, now can update app.";
      // The top window of WindowStack gets the notice, so an open dialog receives it before the
      // main window does.
      os::PostMessage(WindowStack::GetInstance()->Top(), kUpdateReadyMsg, 0, 0);
      break;
    case kCmdGetAppVersion: {
      std::string version;
      if (GetAppVersion(&version)) {
        LOG(INFO) << "the app version is: " << version;
        SendData(sender_, kDataVersion, version);
      }
      break;
    }
    case kCmdUDiskArrived:
    case kCmdUDiskRemoved:
    case kCmdMouseArrived:
    case kCmdMouseRemoved:
      // The four device notices go to the main window with the command itself in wParam.
      os::PostMessage(main_window(), kDaemonNoticeMsg, command, 0);
      break;
    default:
      break;  // kCmdUpdateConfirm is the application's own; others are unknown
  }
  return true;
}

bool TorvaneListenerClient::OnData(uint32_t type, const std::string& text) {
  // Only version data is used; it is cut to kMaxVersionCharacters whole characters. Every other
  // type is accepted and dropped.
  if (type == kDataVersion) SetUpdateVersionText(FirstCharacters(text, kMaxVersionCharacters));
  return true;
}
