/*
 * Runs the recording process without a visible interface, driven entirely by window messages.
 * Create posts kApplyStartMsg so that the device configuration and the network service start only
 * once RunMessageLoop is dispatching. StartRecording and StopRecording may be called from any
 * thread: they send a message to the window, so DoStart and DoStop always run on the window's
 * thread, one at a time. A close stops the recording, stops the network service, waits for the
 * recording engine, then destroys the window, and the resulting quit message ends the loop.
 */
#include "TorvaneApp/TorvaneApp/headless_main_window.h"

#include <tinyxml.h>

#include "TorvaneApp/TorvaneApp/app_config_document.h"
#include "TorvaneApp/TorvaneApp/channel_data.h"
#include "TorvaneApp/TorvaneApp/init_config.h"
#include "TorvaneApp/TorvaneApp/net_service_proxy.h"
#include "TorvaneApp/TorvaneApp/torvane_data_loop.h"
#include "TorvaneApp/TorvaneApp/window_messages.h"
#include "platform/base/logging.h"
#include "platform/os/program_folder.h"
#include "platform/skin/user.h"

namespace {

constexpr char kClassName[] = "TorvaneHeadlessMainWindow";

}  // namespace

HeadlessMainWindow::HeadlessMainWindow(IComm* store, std::string init_file)
    : store_(store), init_file_(std::move(init_file)) {}

HeadlessMainWindow::~HeadlessMainWindow() {
  // OnClose has normally destroyed the window already, so the handle is checked before destroying
  // it again.
  if (hwnd_ != nullptr && skin::IsWindow(hwnd_)) skin::DestroyWindow(hwnd_);
}

bool HeadlessMainWindow::Create(const std::string& title, uint32_t style, uint32_t ex_style, int x, int y, int width,
                                int height) {
  skin::WNDCLASSEX wc;
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &HeadlessMainWindow::WindowProc;
  wc.lpszClassName = kClassName;
  skin::RegisterClassEx(&wc);  // a second window of the process finds it registered
  // Passing `this` as the creation parameter lets WindowProc bind the object to the handle on
  // WM_NCCREATE.
  hwnd_ = skin::CreateWindowEx(ex_style, kClassName, title.c_str(), style, x, y, width, height, nullptr, nullptr,
                               nullptr, this);
  if (hwnd_ == nullptr) return false;
  // The configuration and the network service come once the loop runs.
  skin::PostMessage(hwnd_, kApplyStartMsg, 0, 0);
  return true;
}

void HeadlessMainWindow::SetFocus() { skin::SetFocus(hwnd_); }
void HeadlessMainWindow::MoveWindow(int x, int y, int width, int height) {
  skin::MoveWindow(hwnd_, x, y, width, height, 1);
}
void HeadlessMainWindow::CenterWindow() {
  skin::RECT rect{};
  skin::GetWindowRect(hwnd_, &rect);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  skin::MoveWindow(hwnd_, (skin::GetSystemMetrics(skin::SM_CXSCREEN) - width) / 2,
                   (skin::GetSystemMetrics(skin::SM_CYSCREEN) - height) / 2, width, height, 1);
}
void HeadlessMainWindow::ShowWindow() { skin::ShowWindow(hwnd_, skin::SW_SHOW); }

int HeadlessMainWindow::RunMessageLoop() {
  skin::MSG msg{};
  while (skin::GetMessage(&msg, nullptr, 0, 0) > 0) skin::DispatchMessage(&msg);
  return static_cast<int>(msg.wParam);
}

os::LRESULT HeadlessMainWindow::WindowProc(os::HWND window, os::UINT message, os::WPARAM wparam, os::LPARAM lparam) {
  if (message == skin::WM_NCCREATE) {
    auto* create = reinterpret_cast<const skin::CREATESTRUCT*>(lparam);
    skin::SetWindowLongPtr(window, skin::GWLP_USERDATA, reinterpret_cast<skin::LONG_PTR>(create->lpCreateParams));
  }
  // Messages that arrive before WM_NCCREATE find no stored pointer and get default handling.
  auto* self = reinterpret_cast<HeadlessMainWindow*>(skin::GetWindowLongPtr(window, skin::GWLP_USERDATA));
  if (self == nullptr) return skin::DefWindowProc(window, message, wparam, lparam);
  return self->HandleMessage(message, wparam, lparam);
}

os::LRESULT HeadlessMainWindow::HandleMessage(os::UINT message, os::WPARAM wparam, os::LPARAM lparam) {
  switch (message) {
    case kApplyStartMsg:
      ApplyStart();
      return 0;
    case kStartRecordingMsg:
      // Procedure treats a result of 1 as success and anything else as failure.
      return DoStart() ? 1 : 0;
    case kStopRecordingMsg:
      return DoStop() ? 1 : 0;
    case kDiskFullMsg:
      // The engine can post a disk-full message after the user has already stopped, and then it is
      // ignored.
      if (recording_.load()) DoStop();
      return 0;
    case os::WM_CLOSE:
      OnClose();
      return 0;
    case skin::WM_DESTROY:
      skin::PostQuitMessage(0);
      return 0;
    default:
      return skin::DefWindowProc(hwnd_, message, wparam, lparam);
  }
}

void HeadlessMainWindow::ApplyStart() {
  TiXmlDocument document;
  _PELMAR_CONFIG config{};
  const bool loaded = document.LoadFile(init_file_.c_str());
  // If the file does not load, ReadInitConfig gets a null root and the device is left as it is. A
  // refused configuration is only logged, and the network service is started anyway.
  if (ReadInitConfig(&config, loaded ? document.RootElement() : nullptr) && !DeviceSetConfig(config)) {
    LOG(WARNING) << "the device refused the configuration of " << init_file_;
  }
  AppConfigDocument app_config;
  app_config.Load(os::ProgramFolderPath("app_config.xml"));
  const uint16_t port = app_config.GetNetServicePort();
  if (!StartNetService(store_, port, app_config.GetNetServicePassword())) {
    LOG(ERROR) << "network service not started on port " << port;
  } else {
    LOG(INFO) << "network service on port " << port;
  }
}

bool HeadlessMainWindow::Procedure(os::UINT message) {
  // Once a close has begun, procedures are refused before any message is sent.
  if (closing_.load() || hwnd_ == nullptr) return false;
  os::DWORD_PTR result = 0;
  // On the window's thread the message is handled at once; elsewhere the caller waits.
  if (!skin::SendMessageTimeout(hwnd_, message, 0, 0, os::SMTO_NORMAL, kProcedureTimeoutMs, &result)) return false;
  return result == 1;
}

bool HeadlessMainWindow::StartRecording() { return Procedure(kStartRecordingMsg); }
bool HeadlessMainWindow::StopRecording() { return Procedure(kStopRecordingMsg); }

bool HeadlessMainWindow::DoStart() {
  // A second start while recording is refused, so every run is ended by a stop before the next
  // begins.
  if (recording_.load() || closing_.load()) return false;
  IPelmar* device = GetDeviceObject();
  if (device == nullptr) return false;
  // The last run's writer ends before its project is closed.
  TorvaneDataLoop::GetInstance()->WaitAndRelease();
  if (!ProjectCreateNew()) {
    LOG(ERROR) << "no project could be created";
    return false;
  }
  if (!TorvaneDataLoop::GetInstance()->Start(device, ProjectGetCurrent())) return false;
  // The engine run has already started, so it is asked to end. recording_ stays false, and the new
  // project remains.
  if (!DeviceStartRecord()) {
    TorvaneDataLoop::GetInstance()->RequestStop();
    LOG(ERROR) << "the device did not start";
    return false;
  }
  recording_ = true;
  LOG(INFO) << "recording into " << ProjectGetName();
  return true;
}

bool HeadlessMainWindow::DoStop() {
  if (!recording_.load()) return false;
  // The engine is asked to stop and recording_ is cleared even when the device refuses the stop;
  // only the return value reports that refusal.
  const bool stopped = DeviceStopRecord() != 0;
  TorvaneDataLoop::GetInstance()->RequestStop();
  recording_ = false;
  return stopped;
}

void HeadlessMainWindow::OnClose() {
  // Set first, so that procedures sent during the shutdown are refused.
  closing_ = true;
  if (recording_.load()) DoStop();
  // No service thread may read the recording context being freed.
  if (INetServcie* service = CNetServiceNofify::GetInstance()->net_service()) service->Stop();
  // Waits for the writer without a time limit, so the window's thread blocks until the project's
  // files are complete.
  TorvaneDataLoop::GetInstance()->WaitAndRelease();
  skin::DestroyWindow(hwnd_);
}
