#include "TorvaneApp/TorvaneApp/startup/win_main.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "TorvaneApp/Common/torvane_ipc_impl_singleton.h"
#include "TorvaneApp/Common/util.h"
#include "TorvaneApp/TorvaneApp/bridges/can_comm_local_notify.h"
#include "TorvaneApp/TorvaneApp/bridges/can_notify_controller.h"
#include "TorvaneApp/TorvaneApp/bridges/device_layer_starter.h"
#include "TorvaneApp/TorvaneApp/bridges/device_project_calls.h"
#include "TorvaneApp/TorvaneApp/bridges/key_board_notify.h"
#include "TorvaneApp/TorvaneApp/bridges/torvane_listener_client.h"
#include "TorvaneApp/TorvaneApp/bridges/torvane_project_proxy.h"
#include "TorvaneApp/TorvaneApp/config/app_config_document.h"
#include "TorvaneApp/TorvaneApp/config/version_text.h"
#include "TorvaneApp/TorvaneApp/dialogs/update_notify_dlg.h"
#include "TorvaneApp/TorvaneApp/engine/torvane_data_loop.h"
#include "TorvaneApp/TorvaneApp/main_window/main_dlg.h"
#include "TorvaneApp/TorvaneApp/startup/torvane_process.h"
#include "TorvaneApp/TorvaneApp/window/window_impl_base_proxy.h"
#include "TorvaneApp/TorvaneApp/window/window_stack.h"
#include "communication/comm.h"
#include "pelmar/device_info.h"
#include "platform/base/at_exit.h"
#include "platform/base/command_line.h"
#include "platform/base/logging.h"
#include "platform/common/common_thread.h"
#include "platform/os/drives.h"
#include "platform/os/dynamic_library.h"
#include "platform/os/program_folder.h"
#include "platform/skin/hook.h"
#include "platform/skin/message_queue.h"
#include "platform/skin/sdl_backend.h"
#include "platform/skin/user.h"
#include "tastorel/tastorel.h"

namespace {

constexpr int kWindowWidth = 800;
constexpr int kWindowHeight = 480;
constexpr uint32_t kWindowStyle = 0x90000000;  // WS_POPUP | WS_VISIBLE
constexpr uint32_t kWindowExStyle = 0x60108;   // top-most, window edge, static edge, app window

std::atomic<os::HWND> g_main_window{nullptr};
// A close asked for before the window exists (Ctrl-C during the start), taken by the window.
std::atomic<bool> g_close_requested{false};

// SIGINT and SIGTERM, taken by a thread of their own (never in a handler), close the window.
class SignalWatcher {
 public:
  SignalWatcher() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGUSR2);  // our own wake-up at the end
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    thread_ = std::thread([this] {
      for (;;) {
        int signal_number = 0;
        if (sigwait(&set_, &signal_number) != 0) continue;
        if (signal_number == SIGUSR2 && done_.load()) return;
        if (signal_number != SIGUSR2) {
          LOG(INFO) << "signal " << signal_number << ": closing";
          RequestMainWindowClose();
        }
      }
    });
  }
  ~SignalWatcher() {
    done_ = true;
    pthread_kill(thread_.native_handle(), SIGUSR2);
    thread_.join();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t set_;
  sigset_t old_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The host keyboard as the front panel's keys: the same calls the key board makes.
class PanelKeysToNotify : public skin::PanelKeySink {
 public:
  explicit PanelKeysToNotify(KeyBoardNotify* notify) : notify_(notify) {}
  void OnPanelKeyDown(int key) override { notify_->OnKeyDown(key); }
  void OnPanelKeyUp(int key) override { notify_->OnKeyUp(key); }
  void OnPowerKey() override { notify_->OnPowerKey(); }

 private:
  KeyBoardNotify* notify_;
};

}  // namespace

bool RequestMainWindowClose() {
  g_close_requested = true;
  os::HWND window = g_main_window.load();
  return window != nullptr && os::PostMessage(window, os::WM_CLOSE, 0, 0);
}

int WinMain(int argc, const char* const* argv) {
  // Signals are blocked before any thread starts, so only the watcher takes them.
  SignalWatcher signals;
  base::AtExitManager at_exit;
  base::CommandLine::Init(argc, argv);
  if (chdir(os::GetProgramFolder().c_str()) != 0) LOG(WARNING) << "cannot enter the program folder";
  // The SDL2 screen when a display is present, else drawn off-screen.
  std::shared_ptr<skin::Backend> backend = skin::CreateHostBackend();
  skin::InitThreadMessageQueue(nullptr, backend);

  std::string version;
  if (GetAppVersion(&version)) {
    SetCurrentVersionText(version);
    SetPelmarAppVersion(version.c_str());
  }
  SetUpdateOfferDialog(&ShowUpdateOffer);

  // The PC keyboard filter; without it the keyboard stays unfiltered.
  skin::HHOOK keyboard_hook = nullptr;
  if (os::HMODULE tastgrip = os::LoadLibrary("Tastgrip.dll")) {
    if (auto* hook = reinterpret_cast<skin::HOOKPROC>(os::GetProcAddress(tastgrip, "LLKeyboardHook"))) {
      keyboard_hook = skin::SetWindowsHookEx(skin::WH_KEYBOARD_LL, hook, nullptr, 0);
    }
  }

  // The update service's link: its listener lives as long as the program.
  TorvaneListenerClient listener;
  TorvaneIPCImpl::GetInstance()->SetListener(&listener);

  TorvaneProcess::SetStarterFactory(DeviceLayerStarterFactory());
  auto process = new TorvaneProcess();
  process->Init();

  KeyBoardNotify key_notify;
  // Without a key board the program runs without keys.
  StartTastorel(&key_notify, "");
  PanelKeysToNotify host_keys(&key_notify);
  auto* sdl = dynamic_cast<skin::SdlBackend*>(backend.get());
  if (sdl != nullptr) sdl->SetPanelKeySink(&host_keys);

  AppConfigDocument app_config;
  app_config.Load(os::ProgramFolderPath("app_config.xml"));
  std::string data_path;
  int exit_code = 0;
  IComm* comm = nullptr;
  CANNotifyController* controller = nullptr;
  CANCommLocalNotify* comm_notify = nullptr;
  skin::HWND main_window = nullptr;
  if (!app_config.GetDataPath(&data_path)) {
    LOG(ERROR) << "no data disk: " << os::GetMachineFolder()
               << " holds no fixed drive without a \"Windows\" folder; add one (a one-letter folder such as D,"
                  " or a line of drives.txt; scripts/machine adds D and E where there is none)";
    exit_code = -1;
  }
  if (exit_code == 0) {
    comm = CreateComm("file\\" + data_path, 1);
    if (comm == nullptr) {
      LOG(ERROR) << "no store at " << data_path;
      exit_code = -1;
    }
  }
  if (exit_code == 0) {
    std::string roots[4];
    comm->SetDisks(app_config.GetDiskRoots(roots), roots);
    controller = new CANNotifyController();
    comm->SetCANController(controller);
    comm_notify = new CANCommLocalNotify(comm);
    if (!TorvaneProjectProxy::GetInstance()->Init(comm_notify)) LOG(WARNING) << "no workspace";
    TorvaneListenerClient::OpenChannel();

    const int screen_width = skin::GetSystemMetrics(skin::SM_CXSCREEN);
    const int screen_height = skin::GetSystemMetrics(skin::SM_CYSCREEN);
    // The window deletes itself once it is gone (also when its creation fails).
    auto* main_dlg = new MainDlg();
    main_window = main_dlg->Create(nullptr, "Torvane", kWindowStyle, kWindowExStyle, 0, 0, kWindowWidth, kWindowHeight);
    if (main_window == nullptr) {
      LOG(ERROR) << "no main window";
      exit_code = -1;
    } else {
      skin::SetFocus(main_window);
      WindowStack::GetInstance()->Push(main_window);
      WindowStack::GetInstance()->SetMainWindow(main_window);
      listener.SetMainWindow(main_window);
      TorvaneDataLoop::GetInstance()->SetMainWindow(main_window);
      controller->set_main_dlg(main_dlg);
      if (screen_width == kWindowWidth && screen_height == kWindowHeight) {
        skin::MoveWindow(main_window, 0, 0, kWindowWidth, kWindowHeight, 1);
      }
      main_dlg->CenterWindow();
      main_dlg->ShowWindow(true, true);
      g_main_window = main_window;
      // After the store above: a request either sees the window or is seen here.
      if (g_close_requested.load()) os::PostMessage(main_window, os::WM_CLOSE, 0, 0);
      // --Simulate runs the device layer on its board model; recordings go through the board
      // access library, whose own "Simulate" switch or boards.json decides what they record.
      LOG(INFO) << "running, store " << data_path
                << (process->simulate() ? ", device layer simulated (--Simulate)" : "");
      skin::MSG msg{};
      while (skin::GetMessage(&msg, nullptr, 0, 0) > 0) {
        skin::DispatchMessage(&msg);
      }
      g_main_window = nullptr;
    }
  }
  g_close_requested = false;

  // Shut-down: the window has stopped the services and waited for the recording engine.
  if (controller != nullptr) controller->set_main_dlg(nullptr);
  WindowStack::GetInstance()->SetMainWindow(nullptr);
  if (main_window != nullptr) WindowStack::GetInstance()->Remove(main_window);
  TorvaneProjectProxy::GetInstance()->CloseProject();
  TorvaneProjectProxy::GetInstance()->Reset();
  if (comm_notify != nullptr) comm_notify->Release();
  if (comm != nullptr) comm->SetCANController(nullptr);
  if (controller != nullptr) controller->Release();
  if (comm != nullptr) comm->Release();
  StopTastorel();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ReleaseDeviceObject();
  common::CommonThread::PostTask(common::CommonThread::ID_IO, FROM_HERE,
                                 [] { TorvaneIPCImpl::GetInstance()->Close(); });
  TorvaneProcess::StartDestroy();
  TorvaneIPCImpl::GetInstance()->SetListener(nullptr);
  listener.SetMainWindow(nullptr);
  if (keyboard_hook != nullptr) skin::UnhookWindowsHookEx(keyboard_hook);
  if (sdl != nullptr) sdl->SetPanelKeySink(nullptr);
  skin::EndThreadMessageQueue();
  return exit_code;
}
