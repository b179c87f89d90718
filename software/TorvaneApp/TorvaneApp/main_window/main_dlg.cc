/*
 * Runs the front panel's main window and the services it drives. MainDlgServices forwards each
 * call to a program-wide singleton: the network service, the USB service, the current project, the
 * recording engine, the update service, and the operating system's shut-down. MainDlg loads the
 * menu, app and start-up settings when constructed. InitWindow reads the device configuration and
 * finds the named controls; the "windowinit" notification then starts sharing, applies the
 * start-up file and starts the status timer. Later work arrives as custom messages, device notices
 * and timer ticks, all on the window's thread. The object deletes itself only when its window is
 * gone and no handler of it is still on the stack.
 */
#include "TorvaneApp/TorvaneApp/main_window/main_dlg.h"

#include <fmt/printf.h>
#include <strings.h>
#include <tinyxml.h>

#include <algorithm>
#include <iterator>

#include "TorvaneApp/Common/torvane_ipc_impl_singleton.h"
#include "TorvaneApp/Common/torvane_ipc_listener.h"
#include "TorvaneApp/TorvaneApp/bridges/device_project_calls.h"
#include "TorvaneApp/TorvaneApp/bridges/net_service_proxy.h"
#include "TorvaneApp/TorvaneApp/bridges/torvane_project_proxy.h"
#include "TorvaneApp/TorvaneApp/config/init_config.h"
#include "TorvaneApp/TorvaneApp/dialogs/message_box_dlg.h"
#include "TorvaneApp/TorvaneApp/dialogs/modal_message_dlg.h"
#include "TorvaneApp/TorvaneApp/dialogs/popup_message_dlg.h"
#include "TorvaneApp/TorvaneApp/dialogs/popup_notice.h"
#include "TorvaneApp/TorvaneApp/dialogs/update_notify_dlg.h"
#include "TorvaneApp/TorvaneApp/engine/torvane_data_loop.h"
#include "TorvaneApp/TorvaneApp/main_window/channel_info.h"
#include "TorvaneApp/TorvaneApp/main_window/main_dlg_internal.h"
#include "TorvaneApp/TorvaneApp/main_window/main_info.h"
#include "TorvaneApp/TorvaneApp/main_window/project_manager_info.h"
#include "TorvaneApp/TorvaneApp/system/drive_info.h"
#include "TorvaneApp/TorvaneApp/system/pnp_device_status.h"
#include "TorvaneApp/TorvaneApp/window/utility.h"
#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "TorvaneApp/TorvaneApp/window/window_stack.h"
#include "communication/comm.h"
#include "communication/usb_service.h"
#include "platform/base/command_line.h"
#include "platform/base/logging.h"
#include "platform/common/common_thread.h"
#include "platform/os/local_time.h"
#include "platform/os/system_shutdown.h"
#include "platform/skin/container.h"
#include "platform/skin/controls.h"
#include "platform/skin/list.h"
#include "platform/skin/user.h"
#include "torvane/device/recording_config_rule.h"
#include "workfold/workfold.h"

using main_dlg_internal::kSingleDiskReserve;

namespace {

// Markup for ShowNotice, which fills the one %s with the notice text after XmlEscape.
constexpr char kNoticeMarkup[] =
    "<Border Padding='4' BorderThickness='2' BorderBrush='#828493'><Border.Background><LinearGradientBrush "
    "StartPoint='0, 0' EndPoint='0,1'><GradientStop Color='#333539' Offset='0'/><GradientStop Color='#2C2E32' "
    "Offset='1'/></LinearGradientBrush></Border.Background><StackPanel TextBlock.FontFamily='Microsoft YaHei' "
    "TextBlock.FontSize='20' TextBlock.Foreground='White'><TextBlock Padding='1, 10, 1, "
    "10'>%s</TextBlock></StackPanel></Border>";

// Lets CreateControl match the skin's class names in any letter case.
bool EqualsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The first set flag of `flags` in the order device, projects, network; 0 when none.
unsigned FirstRefreshFlag(unsigned flags) {
  // The list's order sets the priority: flags kRefreshDevice|kRefreshNetwork give kRefreshDevice,
  // and the network flag in that value is not handled by either caller.
  for (unsigned flag : {kRefreshDevice, kRefreshProjects, kRefreshNetwork}) {
    if ((flags & flag) != 0) return flag;
  }
  return 0;
}

// The device is never given two waveform channels on one analogue input. A start-up file of an
// earlier build or edited by hand may hold them: the later channel of the pair goes off, as the
// panel turns a partner off, so the rest of the file still applies.
void TurnOffLaterChannelOfSharedInputs(_PELMAR_CONFIG* config) {
  // Visits indices 1, 3, 5, … only, the later channel of each pair. WaveInputClaimRefusal with the
  // single bit 1u << later returns null when that claim is allowed, and otherwise a reason that
  // goes into the log.
  for (unsigned later = 1; later < std::size(config->wave); later += 2) {
    const char* reason = WaveInputClaimRefusal(*config, 1u << later);
    if (reason == nullptr) continue;
    config->wave[later].enable = 0;
    LOG(WARNING) << "configuration file: " << reason << "; waveform channel CH" << later + 1 << " turned off";
  }
}

}  // namespace

// The program's own services.

bool MainDlgServices::StartNetService(IComm* store, uint16_t port, const std::string& password) {
  // The leading :: picks the free function; unqualified, the name would resolve to this member and
  // recurse.
  return ::StartNetService(store, port, password);
}

void MainDlgServices::StopNetService() {
  // Nothing happens when the notifier holds no service.
  if (INetServcie* service = CNetServiceNofify::GetInstance()->net_service()) service->Stop();
}

bool MainDlgServices::StartUsbService(IComm* store) {
  // A nonzero result from Start counts as started; zero logs a warning and reports false.
  if (GetUSBService()->Start(store) != 0) return true;
  LOG(WARNING) << "USB service not started";
  return false;
}

void MainDlgServices::StopUsbService() { GetUSBService()->Stop(); }

bool MainDlgServices::NewProject() {
  // When no project is current, only the new project is created.
  if (IProject* project = ProjectGetCurrent()) project->StopIndexBuilders();
  return ProjectCreateNew();
}

bool MainDlgServices::StartRecordingEngine() {
  // Start is given the device object and the proxy's project; a nonzero result means the engine
  // started.
  return TorvaneDataLoop::GetInstance()->Start(GetDeviceObject(), TorvaneProjectProxy::GetInstance()->project()) != 0;
}
void MainDlgServices::RequestRecordingStop() { TorvaneDataLoop::GetInstance()->RequestStop(); }
void MainDlgServices::WaitRecordingEnd() { TorvaneDataLoop::GetInstance()->WaitAndRelease(); }

void MainDlgServices::SetLocalClient(int count) {
  // Any nonzero count becomes 1. Without a comm object the call does nothing.
  if (IComm* comm = TorvaneProjectProxy::GetInstance()->comm()) comm->SetRemoteClient(count != 0 ? 1 : 0);
}

void MainDlgServices::WaitForNetworkApplies() { ::WaitForNetworkApplies(); }

void MainDlgServices::ShutdownSystem() {
  os::HANDLE token = nullptr;
  // A token that cannot be opened ends the call silently, before any log line.
  if (!os::OpenProcessToken(os::GetCurrentProcess(), os::TOKEN_ADJUST_PRIVILEGES | os::TOKEN_QUERY, &token)) return;
  os::TOKEN_PRIVILEGES privileges;
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = os::SE_PRIVILEGE_ENABLED;
  const bool found = os::LookupPrivilegeValue(nullptr, os::SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid) != 0;
  // AdjustTokenPrivileges can return success without granting the privilege, so GetLastError must
  // also be ERROR_SUCCESS before `enabled` is true.
  const bool enabled = found && os::AdjustTokenPrivileges(token, 0, &privileges, 0, nullptr, nullptr) != 0 &&
                       os::GetLastError() == os::ERROR_SUCCESS;
  // The token is closed on both outcomes, before the shut-down is tried.
  os::CloseHandle(token);
  if (!enabled) {
    LOG(ERROR) << "no shutdown privilege: the system keeps running";
    return;
  }
  // Planned, operating system, upgrade.
  if (!os::ExitWindowsEx(os::EWX_SHUTDOWN | os::EWX_FORCE, 0x80020003)) LOG(ERROR) << "the shut-down was refused";
}

void MainDlgServices::UpdateSoftware() {
  // The send runs on the IO thread. The lambda captures nothing, so it does not need the window to
  // exist when it runs.
  common::CommonThread::PostTask(common::CommonThread::ID_IO, FROM_HERE_WITH_NAME("MainDlg::UpdateSoftware"), [] {
    if (!TorvaneIPCImpl::GetInstance()->SendUpdateConfirm()) {
      LOG(ERROR) << "the update service is not connected";
    }
  });
}

// Construction and set-up.

MainDlg::MainDlg(std::unique_ptr<MainDlgServices> services)
    : services_(services != nullptr ? std::move(services) : std::make_unique<MainDlgServices>()),
      init_document_(std::make_unique<TiXmlDocument>()) {
  // init_document_ is created in the initializer list, so LoadSettings can load into it. A null
  // `services` has already been replaced by the program's own MainDlgServices.
  LoadSettings();
  LoadBatteryTables();
}

MainDlg::~MainDlg() {
  // Ends the program's message loop; the members go after.
  skin::PostQuitMessage(0);
  visible_.clear();
}

void MainDlg::LoadSettings() {
  // The page size of 5 is set before SetUp and Load, so the menu pages match the five soft keys.
  menu_.set_page_size(kPageSize);
  menu_.SetUp();
  const std::string folder = skin::CPaintManagerUI::GetInstancePath();
  menu_.Load(folder + "menu.xml");
  app_config_.Load(folder + "app_config.xml");
  // An --init switch names the start-up file; without it, init_config.xml in the instance folder
  // is used.
  std::string init_file = base::CommandLine::ForCurrentProcess()->GetSwitchValueASCII("init");
  if (init_file.empty()) init_file = folder + "init_config.xml";
  // On failure the partly read document is replaced by an empty one, so ReadInitConfig gets the
  // empty document's root element instead of partial content.
  if (!init_document_->LoadFile(init_file.c_str())) {
    // The defaults then go to the device and into init_config.xml: say whose place they took.
    unread_init_file_ = init_file + " (" + init_document_->ErrorDesc() + ")";
    init_document_ = std::make_unique<TiXmlDocument>();
  }
}

// Any other name returns null.
skin::CControlUI* MainDlg::CreateControl(const std::string& name) {
  if (EqualsNoCase(name, "MainInfo")) return new MainInfo(this);
  if (EqualsNoCase(name, "ChannelInfo")) return new ChannelInfo(&m_PaintManager, this);
  if (EqualsNoCase(name, "ProjectManagerInfo")) return new ProjectManagerInfo(&m_PaintManager, this, &app_config_);
  return nullptr;
}

void MainDlg::InitWindow() {
  _PELMAR_CONFIG config{};
  config.selector = 255;
  // A failed read (0) zeroes the whole configuration: no waveform channels, storage 0 (no quota)
  // and no open error.
  if (DeviceGetConfig(&config) == 0) config = _PELMAR_CONFIG{};
  // Only the low four bits count: 0x14 gives 4.
  wave_channel_count_ = config.wave_chnl_count & 0x0F;
  // MiB to bytes. The widening before the multiply keeps large sizes intact: 4096 MiB gives
  // 4,294,967,296, which does not fit in 32 bits.
  storage_size_ = static_cast<uint64_t>(config.storage_mib) * 0x100000;
  open_failure_reason_ = static_cast<uint32_t>(config.open_error);
  // The error is posted, so ShowDeviceError runs from the message loop after InitWindow has
  // returned.
  if (open_failure_reason_ != 0) PostMessage(kDeviceErrorMsg, open_failure_reason_, 0);
  FindControls();
  RefreshMenu();
}

void MainDlg::FindControls() {
  // button_f1..button_f6 go to buttons_[0..5]. A missing button stays null, and Notify checks for
  // that.
  for (int i = 0; i < 6; ++i) {
    buttons_[i] = m_PaintManager.FindControl(fmt::sprintf("button_f%d", i + 1));
  }
  // The "tabs" control is looked up twice; tabs_ is null when it is missing or its
  // GetInterface("TabLayout") returns null.
  tabs_ = static_cast<skin::CTabLayoutUI*>(m_PaintManager.FindControl("tabs") != nullptr
                                               ? m_PaintManager.FindControl("tabs")->GetInterface("TabLayout")
                                               : nullptr);
  DEBUG_CHECK(tabs_);
  main_page_info_ctrl_ = m_PaintManager.FindControl("main_info");
  // dynamic_cast gives null both when the control is missing and when it has another class.
  channel_page_info_ctrl_ = dynamic_cast<ChannelInfo*>(m_PaintManager.FindControl("channel_info"));
  DEBUG_CHECK(channel_page_info_ctrl_);
  project_manager_page_info_ctrl_ =
      dynamic_cast<ProjectManagerInfo*>(m_PaintManager.FindControl("project_manager_info"));
  DEBUG_CHECK(project_manager_page_info_ctrl_);
}

void MainDlg::OnWindowInit() {
  // StartSharing must run before ShowSharingIcon, which reads network_sharing_ to pick its image.
  ShowIpAddress();
  StartSharing();
  ShowSharingIcon();
  ShowDeviceIcon();
  UpdateDiskCapacity(true);
  // Runs after the first paint, which is why it ends with RefreshCurrentPage.
  ApplyInitConfiguration();
  // From here on the project list takes its cell texts from GetItemText.
  if (auto* list = dynamic_cast<skin::CListUI*>(m_PaintManager.FindControl("project_list"))) {
    list->SetTextCallback(this);
  }
  skin::SetTimer(hwnd_, kStatusTimer, kStatusTimerMs, &TimerProc);
  ShowLinkIcon();
  AdjustCursor();
  // With the --update switch, the update result dialog opens from a posted message once
  // initialisation has returned.
  if (base::CommandLine::ForCurrentProcess()->HasSwitch("update")) {
    skin::PostMessage(WindowStack::GetInstance()->GetMainWindow(), kUpdateResultMsg, 0, 0);
  }
}

void MainDlg::ApplyInitConfiguration() {
  _PELMAR_CONFIG config{};
  // When nothing is read, nothing goes to the device and no refresh follows.
  if (!ReadInitConfig(&config, init_document_->RootElement())) return;
  // The shared-input fix-up comes before DeviceSetConfig, so the device never receives such a
  // pair.
  TurnOffLaterChannelOfSharedInputs(&config);
  if (DeviceSetConfig(config) == 0) {
    LOG(WARNING) << "the device refused the configuration file";
    return;
  }
  // The default-configuration warning is logged only once the device has accepted the values.
  if (!unread_init_file_.empty()) {
    LOG(WARNING) << "the configuration file " << unread_init_file_
                 << " is missing or does not parse; the default configuration was applied";
  }
  // The first paint came before the file was applied.
  RefreshCurrentPage();
}

void MainDlg::AdjustCursor() {
  // ShowCursor moves a display counter and returns it, and the cursor shows while the counter is 0
  // or more. The target is mice − 1: one mouse gives 0, three give 2. With a counter at 0 and one
  // mouse, ShowCursor(1) returns 1, then one hide brings it back to 0. With no mouse there is a
  // single hide call.
  const int mice = CountMice();
  if (mice <= 0) {
    skin::ShowCursor(0);
    return;
  }
  const int target = mice - 1;
  int count = skin::ShowCursor(1);
  while (count < target) count = skin::ShowCursor(1);
  while (count > target) count = skin::ShowCursor(0);
}

// Notifications and the window's messages.

void MainDlg::Notify(skin::TNotifyUI& msg) {
  // Sent once the skin's controls exist; all set-up that needs them starts here.
  if (msg.sType == "windowinit") {
    OnWindowInit();
    return;
  }
  if (msg.sType == "click" && msg.pSender != nullptr) {
    const std::string& name = msg.pSender->GetName();
    if (name == "closebtn") {
      Quit();
      return;
    }
    if (name == "minbtn") {
      SendMessage(skin::WM_SYSCOMMAND, skin::SC_MINIMIZE, 0);
      return;
    }
    if (name == "maxbtn") {
      SendMessage(skin::WM_SYSCOMMAND, skin::SC_MAXIMIZE, 0);
      return;
    }
    if (name == "restorebtn") {
      SendMessage(skin::WM_SYSCOMMAND, skin::SC_RESTORE, 0);
      return;
    }
    // A click on button_fN runs soft key N−1.
    for (int i = 0; i < 6; ++i) {
      if (buttons_[i] != nullptr && msg.pSender == buttons_[i]) {
        OnSoftKey(i);
        return;
      }
    }
  }
  // Only list notifications from the project page go further: activating an item asks before
  // deleting that project, and selecting one updates the page.
  if (current_page() != kProjectPage) return;
  if (msg.sType == "itemactivate") {
    ConfirmDeleteProject();
  } else if (msg.sType == "itemselect") {
    OnProjectSelected();
  }
}

skin::LRESULT MainDlg::OnSysCommand(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam, bool& handled) {
  // The zoom state is compared before and after the base handling; the restore and maximise
  // buttons swap only when it changed, so restore shows while maximised.
  const bool was_zoomed = skin::IsZoomed(hwnd_) != 0;
  const skin::LRESULT result = WindowImplBaseProxy::OnSysCommand(message, wparam, lparam, handled);
  const bool zoomed = skin::IsZoomed(hwnd_) != 0;
  if (was_zoomed != zoomed) {
    SetVisible("restorebtn", zoomed);
    SetVisible("maxbtn", !zoomed);
  }
  return result;
}

skin::LRESULT MainDlg::OnKeyDown(skin::UINT, skin::WPARAM wparam, skin::LPARAM, bool& handled) {
  // Left unhandled, so the base handling still sees every key.
  handled = false;
  if (wparam == skin::VK_ESCAPE) OnCancelKey();
  return 0;
}

// On a bench set-up ("esc") both the PC keyboard's Esc and the panel's close the window.
void MainDlg::OnCancelKey() {
  if (base::CommandLine::ForCurrentProcess()->HasSwitch("esc")) Close(2);
}

bool MainDlg::ResponseDefaultKeyEvent(skin::WPARAM wparam) { return wparam == skin::VK_ESCAPE; }

skin::LRESULT MainDlg::OnClose(skin::UINT, skin::WPARAM, skin::LPARAM, bool& handled) {
  // Quit stops recording and the services while the window still exists.
  Quit();
  // The skin engine's default then destroys the window.
  handled = false;
  return 0;
}

skin::LRESULT MainDlg::HandleMessage(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam) {
  // A modal dialog runs its loop inside a handler, so OnFinalMessage can come while an outer
  // HandleMessage is still running. Example: at depth 2 the final message only sets window_gone_;
  // the outer return brings the depth to 0 and deletes the object.
  ++handler_depth_;
  const skin::LRESULT result = WindowImplBaseProxy::HandleMessage(message, wparam, lparam);
  // The result is held in a local, because nothing may touch members after delete this.
  if (--handler_depth_ == 0 && window_gone_) delete this;
  return result;
}

void MainDlg::OnFinalMessage(skin::HWND) {
  window_gone_ = true;
  // Outside any handler (depth 0) the object is deleted at once.
  if (handler_depth_ == 0) delete this;
}

skin::LRESULT MainDlg::HandleCustomMessage(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam,
                                           bool& handled) {
  // Flags and notice codes use only the low 32 bits of wparam.
  const unsigned word = static_cast<unsigned>(wparam & 0xFFFFFFFFu);
  switch (message) {
    case kStartRecordingMsg:
      handled = true;
      // These cases return here, skipping the base handler at the end, so the message result is 1
      // or 0 from Take, which is given wparam and the work to run on this thread.
      return procedure_calls_->Take(wparam, [this] { return DoStartRecording(); }) ? 1 : 0;
    case kStopRecordingMsg:
      handled = true;
      return procedure_calls_->Take(wparam, [this] { return DoStopRecording(); }) ? 1 : 0;
    case kRefreshMsg:
      // Only the highest-priority flag is acted on.
      switch (FirstRefreshFlag(word)) {
        case kRefreshDevice:
          RefreshCurrentPage();
          break;
        case kRefreshProjects:
          RefreshProjectPage();
          break;
        case kRefreshNetwork:
          ShowIpAddress();
          break;
        default:
          break;
      }
      break;
    case kRecordStoppedMsg:
      OnRecordStopped();
      break;
    case kDaemonNoticeMsg:
      // Each notice code is tested independently.
      if (word == kCmdUDiskArrived) ShowUsbDiskIcon(true);
      if (word == kCmdUDiskRemoved) ShowUsbDiskIcon(false);
      if (word == kCmdMouseArrived) {
        // On a mouse's arrival the counter is raised until it is at least 0, so the cursor shows,
        // and the cursor is then placed at the window's centre.
        int count = skin::ShowCursor(1);
        while (count < 0) count = skin::ShowCursor(1);
        skin::RECT rect{};
        skin::GetWindowRect(hwnd_, &rect);
        skin::SetCursorPos((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
      }
      // On removal there is a single hide call.
      if (word == kCmdMouseRemoved) skin::ShowCursor(0);
      break;
    case kDiskFullMsg:
      OnDiskFull();
      break;
    case kStoppingMsg: {
      // DoModal blocks inside this handler until the dialog closes; handler_depth_ keeps the
      // object alive meanwhile.
      ModalMessageDlg dialog("正在停止");
      dialog.set_main_dlg(this);
      dialog.DoModal(hwnd_);
      break;
    }
    case kIpConflictMsg: {
      ShowPopup({.title = "IP 地址冲突", .tips1 = "此网络中检测到与另一设备的 IP 地址相同。"});
      break;
    }
    case kNetworkApplyFailedMsg:
      ShowNotice("网络设置失败");
      break;
    case kPowerStatusMsg: {
      // lparam packs the voltages: low 16 bits battery mV, high 16 bits system mV. Example:
      // 0x1F401D4C gives system 8000 mV and battery 7500 mV. The low two bits of wparam give the
      // charge status.
      const uint32_t voltages = static_cast<uint32_t>(lparam & 0xFFFFFFFF);
      power_.power_valid = 1;
      power_.charge_status = static_cast<uint8_t>(word & 3);
      power_.battery_mv = static_cast<uint16_t>(voltages & 0xFFFF);
      power_.system_mv = static_cast<uint16_t>(voltages >> 16);
      OnPowerStatus(word & 3, power_.system_mv, power_.battery_mv);
      break;
    }
    case kBatteryLowMsg:
      OnBatteryLow();
      break;
    case kBatteryEmptyMsg:
      OnBatteryEmpty();
      break;
    case kPowerKeyMsg:
      OnPowerKey();
      break;
    case kUpdateAcceptedMsg:
      OnUpdateAccepted();
      break;
    case kFpgaUpdatedMsg:
      OnFpgaUpdated();
      break;
    case kTemperatureMsg:
      power_.temperatures_valid = 1;
      // The low 16 bits are read as signed, so 0xFFF6 gives −10.
      power_.system_temperature = static_cast<int16_t>(wparam & 0xFFFF);
      power_.cpu_temperature = static_cast<int16_t>(lparam & 0xFFFF);
      break;
    case kUpdateResultMsg: {
      UpdateResultDlg dialog;
      dialog.DoModal(WindowStack::GetInstance()->GetMainWindow());
      break;
    }
    case kDeviceErrorMsg:
      ShowDeviceError(word);
      break;
    default:
      break;
  }
  // Every case except the two procedure calls also passes through the base handler.
  return WindowImplBaseProxy::HandleCustomMessage(message, wparam, lparam, handled);
}

void MainDlg::OnDeviceNotify(unsigned flags) {
  // The same priority as kRefreshMsg, but here a device change also rebuilds the menu and the
  // device icon. A project change updates the disk figures without the quota check.
  switch (FirstRefreshFlag(flags)) {
    case kRefreshDevice:
      RefreshCurrentPage();
      RefreshMenu();
      ShowDeviceIcon();
      break;
    case kRefreshProjects:
      UpdateDiskCapacity(false);
      break;
    case kRefreshNetwork:
      ShowIpAddress();
      break;
    default:
      break;
  }
}

void MainDlg::OnTimer(unsigned timer_id) {
  switch (timer_id) {
    // Up and Down key repeat, at kKeyRepeatMs intervals.
    case kNextRepeatTimer:
    case kPrevRepeatTimer:
      // A window opened over this one since the key went down took the keys, the key's
      // release included: the repeat ends here, as that release would have ended it.
      if (WindowStack::GetInstance()->pushes() != repeat_pushes_) {
        skin::KillTimer(hwnd_, timer_id);
      } else if (timer_id == kNextRepeatTimer) {
        Next();
      } else {
        Previous();
      }
      break;
    case kRecordTimer:
      RefreshCurrentPage();
      // With the 1000 ms timer, the page refreshes every second and the disk is checked against
      // its quota on every third tick, once every 3 s.
      if (++record_ticks_ >= 3) {
        record_ticks_ = 0;
        UpdateDiskCapacity(true);
      }
      break;
    case kStatusTimer:
      ShowClock();
      // With the 200 ms timer, the clock updates every tick; bit rates, the IP address, the link
      // icon and the USB icon update on every fifth tick, once a second.
      if (++status_ticks_ >= 5) {
        status_ticks_ = 0;
        AdjustBitRates();
        ShowIpAddress();
        ShowLinkIcon();
        ShowUsbDiskIcon(HasRemovableDrive());
      }
      break;
    case kAnimationTimer:
      AnimateDeviceIcon();
      break;
    default:
      break;
  }
}

// Status area and sharing.

void MainDlg::StartSharing() {
  IComm* store = TorvaneProjectProxy::GetInstance()->comm();
  // The port comes from app_config.xml only when that file has a root element, otherwise the
  // default port; the password is always asked of the config.
  const uint16_t port =
      app_config_.root() != nullptr ? app_config_.GetNetServicePort() : AppConfigDocument::kDefaultPort;
  // Each service is started only when it is not running, so calling this again does not start
  // either one twice.
  if (!network_sharing_) {
    network_sharing_ = services_->StartNetService(store, port, app_config_.GetNetServicePassword());
    if (!network_sharing_) LOG(ERROR) << "network service not started on port " << port;
  }
  // The USB service runs whatever became of the network service.
  if (!usb_running_) usb_running_ = services_->StartUsbService(store);
}

void MainDlg::StopSharing() {
  // The flags are cleared so StartSharing can start the services again.
  if (network_sharing_) {
    services_->StopNetService();
    network_sharing_ = false;
  }
  if (usb_running_) {
    services_->StopUsbService();
    usb_running_ = false;
  }
}

void MainDlg::ToggleSharing() {
  // Only the network state decides: with the network service down but USB running, the call goes
  // to StartSharing, which retries the network and leaves USB alone.
  if (network_sharing_) {
    StopSharing();
  } else {
    StartSharing();
  }
}

void MainDlg::ShowIpAddress() {
  std::vector<NetworkAdapterInfo> adapters;
  // The shown address stays as it was when no adapter list or no Ethernet adapter is found.
  if (!ListNetworkAdapters(&adapters) || !FindFirstEthernetAdapter(adapters, &network_info_)) return;
  SetText("ip_address", "IP: " + network_info_.address);
}

void MainDlg::ShowLinkIcon() {
  SetBkImage("network_status", IsNetworkConnected() ? "network_on.png" : "network_off.png");
}

void MainDlg::ShowSharingIcon() {
  SetBkImage("network_service_status",
             fmt::sprintf("file='%s' mask='0xffffffff'",
                          network_sharing_ ? "network_sharing_enabled.png" : "network_sharing_disabled.png"));
}

void MainDlg::ShowDeviceIcon() {
  SetBkImage("device_status", fmt::sprintf("file='%s' mask='0xffffffff'",
                                           IsDeviceRecording() ? "device_started1.png" : "device_stopped.png"));
}

void MainDlg::AnimateDeviceIcon() {
  if (IsDeviceRecording()) {
    // Frames alternate 1, 2, 1 … on each 400 ms tick; when recording has stopped the frame resets
    // to 1, so the next recording starts on frame 1.
    SetBkImage("device_status", fmt::sprintf("file='device_started%d.png' mask='0xffffffff'", animation_frame_));
    animation_frame_ = animation_frame_ == 1 ? 2 : 1;
  } else {
    animation_frame_ = 1;
    SetBkImage("device_status", "file='device_stopped.png' mask='0xffffffff'");
  }
}

void MainDlg::ShowClock() {
  os::SYSTEMTIME now{};
  os::GetLocalTime(&now);
  // %02d pads with zeros: 9:05:03 shows as "09:05:03".
  SetText("system_time", fmt::sprintf("%02d:%02d:%02d", now.wHour, now.wMinute, now.wSecond));
  SetText("system_date", fmt::sprintf("%04d-%02d-%02d", now.wYear, now.wMonth, now.wDay));
}

void MainDlg::ShowUsbDiskIcon(bool visible) { SetVisible("usb_device", visible); }

bool MainDlg::GetDiskSpace(uint64_t* free_bytes, uint64_t* total_bytes) {
  CHECK_OR_RETURN(free_bytes, false);
  CHECK_OR_RETURN(total_bytes, false);
  *free_bytes = 0;
  *total_bytes = 0;
  std::string roots[4];
  // Up to four roots: the first empty one ends the list, repeats and unreadable drives are
  // skipped. Free space is the number of drives read times the smallest free figure. Example: 100
  // GB free of 500 and 40 GB free of 500 give total 1000 GB and free 80 GB.
  if (app_config_.GetDiskRoots(roots)) {
    std::vector<std::string> seen;
    uint64_t smallest_free = UINT64_MAX;
    int read = 0;
    for (const std::string& root : roots) {
      if (root.empty()) break;
      if (std::find(seen.begin(), seen.end(), root) != seen.end()) continue;
      seen.push_back(root);
      uint64_t total = 0, free = 0;
      if (!GetDriveSpace(root, &total, &free)) continue;
      *total_bytes += total;
      smallest_free = std::min(smallest_free, free);
      ++read;
    }
    // When no drive could be read, free and total both stay 0, yet the call still returns true.
    if (read > 0) *free_bytes = static_cast<uint64_t>(read) * smallest_free;
    return true;
  }
  std::string data_path;
  // Without disk roots, the data path's drive is used; a failed read leaves both values at 0.
  if (app_config_.GetDataPath(&data_path)) GetDriveSpace(data_path, total_bytes, free_bytes);
  return true;
}

void MainDlg::UpdateDiskCapacity(bool check_quota) {
  uint64_t free = 0, total = 0;
  GetDiskSpace(&free, &total);
  if (check_quota) {
    // Storage size 0 sets no quota.
    const uint64_t limit = storage_size_ != 0 && storage_size_ < total ? storage_size_ : total;
    if (total - free >= limit || free < kSingleDiskReserve) PostMessage(kDiskFullMsg, 0, 0);
  }
  // The reserve comes off both shown figures, which stop at 0 instead of wrapping round.
  const uint64_t shown_free = free > kSingleDiskReserve ? free - kSingleDiskReserve : 0;
  const uint64_t shown_total = total > kSingleDiskReserve ? total - kSingleDiskReserve : 0;
  SetText("disk_storage_capacity", FormatBytes(shown_free, "B") + "/" + FormatBytes(shown_total, "B"));
  // The free percentage is truncated before subtracting: 95 free of 1000 gives 9.5, truncated to
  // 9, so 91 % used and the red image.
  const int used_percent = total == 0 ? 0 : 100 - static_cast<int>(static_cast<double>(free) / total * 100);
  auto* progress = dynamic_cast<skin::CProgressUI*>(m_PaintManager.FindControl("disk_progress"));
  CHECK_OR_RETURN(progress, );
  progress->SetForeImage(used_percent >= 90 ? "disk_capacity_foreground_red.png" : "disk_capacity_foreground.png");
  progress->SetValue(used_percent);
}

void MainDlg::ShowNotice(const std::string& text) {
  ShowPopupNotice(hwnd_, fmt::sprintf(kNoticeMarkup, XmlEscape(text)));
}

int MainDlg::ShowPopup(const Popup& popup, PopupMessageDlg** open) {
  // The dialog lives on this stack, so *open is valid only during DoModal and is set back to null
  // before returning.
  PopupMessageDlg dialog;
  dialog.title = popup.title;
  dialog.tips1 = popup.tips1;
  dialog.tips2 = popup.tips2;
  dialog.message = popup.message;
  dialog.count_down = popup.count_down_seconds > 0;
  dialog.seconds_left = popup.count_down_seconds;
  dialog.set_main_dlg(this);
  if (open != nullptr) *open = &dialog;
  const int answer = dialog.DoModal(hwnd_);
  if (open != nullptr) *open = nullptr;
  return answer;
}

void MainDlg::SetText(const std::string& name, const std::string& text) {
  skin::CControlUI* control = m_PaintManager.FindControl(name);
  CHECK_OR_RETURN(control, );
  control->SetText(text);
}

void MainDlg::SetBkImage(const std::string& name, const std::string& image) {
  skin::CControlUI* control = m_PaintManager.FindControl(name);
  CHECK_OR_RETURN(control, );
  control->SetBkImage(image);
}

void MainDlg::SetVisible(const std::string& name, bool visible) {
  skin::CControlUI* control = m_PaintManager.FindControl(name);
  CHECK_OR_RETURN(control, );
  control->SetVisible(visible);
}

// Automatic bit rates: a channel set to detect its rate takes the standard rate it measures.
void MainDlg::AdjustBitRates() {
  // During an active run nothing is measured or changed.
  if (IsRunActive()) return;
  _PELMAR_CONFIG config{};
  config.selector = 255;
  if (DeviceGetConfig(&config) == 0) return;
  // The table is built once, on the first call, and kept for later calls.
  static const StandardBaudTable kStandardRates;
  bool changed = false;
  for (int channel = 0; channel < 8; ++channel) {
    _CAN_CHNL_CONFIG& can = config.can[channel];
    // Only channels set to automatic detection are considered; a failed measurement or a rate that
    // is not in the standard table leaves the channel as it is.
    if (can.auto_baud != 1) continue;
    unsigned measured = 0;
    if (DeviceGetBaudRate(static_cast<uint8_t>(channel), &measured) == 0) continue;
    uint32_t rate = 0;
    uint16_t btr = 0;
    if (!kStandardRates.Find(measured, &rate, &btr)) continue;
    uint32_t sample_rate = 0;
    // Only channels 0..3 have a waveform sample rate. The ratio starts at 10, GetSampleRatio
    // derives it from the old bit rate and the channel's sample rate, and the new sample rate is
    // computed from the new rate with that ratio.
    if (channel < 4) {
      uint32_t ratio = 10;
      GetSampleRatio(can.baud_rate, &ratio, config.wave[channel].sample_rate);
      sample_rate = GetSampleRate(rate, ratio);
    }
    // The channel is written only when something differs, so a rate that is measured again
    // unchanged costs no write.
    if (can.baud_rate != rate || can.btr != btr || (channel < 4 && config.wave[channel].sample_rate != sample_rate)) {
      can.baud_rate = rate;
      can.btr = btr;
      if (channel < 4) config.wave[channel].sample_rate = sample_rate;
      changed = true;
    }
  }
  if (!changed) return;
  // The selector is set to 255 again before the write, as it was for the read. The posted refresh
  // then redraws the page with the new rates.
  config.selector = 255;
  DeviceSetConfig(config);
  PostMessage(kRefreshMsg, kRefreshDevice, 0);
}
