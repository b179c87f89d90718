/*
 * Runs the main window of a recording device's front panel. It builds the soft-key menu from
 * menu.xml and turns clicks and panel keys into menu actions, page switches and modal dialogs. It
 * moves between three tab pages (main, channel, project) and starts or stops recording through
 * device calls and the data loop. Timers and posted messages keep the clock, IP address, disk,
 * battery and device icons current, and a shutdown or update asked for during a run waits until
 * the run ends. MainDlgServices wraps the process-wide services, and a caller can hand the
 * constructor its own instance in their place. The constructor loads the settings, InitWindow
 * reads the device config and finds the controls, and the "windowinit" notification then starts
 * sharing and applies the init file.
 */
#include "TorvaneApp/TorvaneApp/main_dlg.h"

#include <fmt/format.h>
#include <fmt/printf.h>
#include <strings.h>
#include <tinyxml.h>

#include <algorithm>
#include <charconv>

#include "TorvaneApp/TorvaneApp/app_version_setting.h"
#include "TorvaneApp/TorvaneApp/baudrate_info.h"
#include "TorvaneApp/TorvaneApp/channel_data.h"
#include "TorvaneApp/TorvaneApp/config_failure_notice.h"
#include "TorvaneApp/TorvaneApp/datetime_info_dlg.h"
#include "TorvaneApp/TorvaneApp/drive_info.h"
#include "TorvaneApp/TorvaneApp/init_config.h"
#include "TorvaneApp/TorvaneApp/channel_info.h"
#include "TorvaneApp/TorvaneApp/main_info.h"
#include "TorvaneApp/TorvaneApp/message_box_dlg.h"
#include "TorvaneApp/TorvaneApp/popup_notice.h"
#include "TorvaneApp/TorvaneApp/project_manager_info.h"
#include "TorvaneApp/TorvaneApp/modal_message_dlg.h"
#include "TorvaneApp/TorvaneApp/net_service_proxy.h"
#include "TorvaneApp/TorvaneApp/network_config_info.h"
#include "TorvaneApp/TorvaneApp/osc_config_info.h"
#include "TorvaneApp/TorvaneApp/panel_keys.h"
#include "TorvaneApp/TorvaneApp/pnp_device_status.h"
#include "TorvaneApp/TorvaneApp/popup_message_dlg.h"
#include "TorvaneApp/TorvaneApp/samplerate_info.h"
#include "TorvaneApp/TorvaneApp/torvane_data_loop.h"
#include "TorvaneApp/TorvaneApp/torvane_project_proxy.h"
#include "TorvaneApp/TorvaneApp/update_notify_dlg.h"
#include "TorvaneApp/TorvaneApp/utility.h"
#include "TorvaneApp/TorvaneApp/window_messages.h"
#include "TorvaneApp/TorvaneApp/window_stack.h"
#include "TorvaneApp/Common/torvane_ipc_impl_singleton.h"
#include "communication/comm.h"
#include "communication/usb_service.h"
#include "platform/base/command_line.h"
#include "platform/base/logging.h"
#include "platform/common/common_thread.h"
#include "platform/os/local_time.h"
#include "platform/os/system_shutdown.h"
#include "platform/xpath/xpath.h"
#include "platform/skin/container.h"
#include "platform/skin/controls.h"
#include "platform/skin/list.h"
#include "platform/skin/user.h"
#include "workfold/workfold.h"

namespace {

// ARGB text colours for a soft key's label: blue while the key is held and white once it is
// released. ShowSoftKeyPressed and UpdateSoftKeys use them.
constexpr uint32_t kPressedTextColor = 0xFF41A6F8;
constexpr uint32_t kReleasedTextColor = 0xFFFFFFFF;
// kSingleDiskReserve (4 GiB) is the free space needed when only a data path is set, and it is also
// cut from the capacity shown. kMultiDiskReserve (2 GiB) is the free space each root needs when
// several disk roots are set.
constexpr uint64_t kGiB = 1ull << 30;
constexpr uint64_t kSingleDiskReserve = 4 * kGiB;
constexpr uint64_t kMultiDiskReserve = 2 * kGiB;
// Bits of the word DeviceGetStatus returns: kStatusRecording (4) means a run is going on, and
// kStatusIdle (2) must be set before DoStartRecording will start one.
constexpr uint32_t kStatusRecording = 4;
constexpr uint32_t kStatusIdle = 2;

// Popup notice markup. The single %s receives the notice text, which ShowNotice has passed through
// XmlEscape, so characters such as < or & in the text cannot break the markup.
constexpr char kNoticeMarkup[] =
    "<Border Padding='4' BorderThickness='2' BorderBrush='#828493'><Border.Background><LinearGradientBrush "
    "StartPoint='0, 0' EndPoint='0,1'><GradientStop Color='#333539' Offset='0'/><GradientStop Color='#2C2E32' "
    "Offset='1'/></LinearGradientBrush></Border.Background><StackPanel TextBlock.FontFamily='Microsoft YaHei' "
    "TextBlock.FontSize='20' TextBlock.Foreground='White'><TextBlock Padding='1, 10, 1, "
    "10'>%s</TextBlock></StackPanel></Border>";

// Case-insensitive match through strcasecmp. CreateControl uses it for the class names the skin
// layout asks for.
bool EqualsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The first set bit of `flags` in the order 1, 4, 2; 0 when none.
unsigned FirstRefreshFlag(unsigned flags) {
  // Example: flags 6 (bits 4 and 2) skips 1, then returns 4. A message that asks for both
  // refreshes therefore gets only the project or disk refresh, and the IP refresh is dropped.
  for (unsigned flag : {1u, 4u, 2u}) {
    if ((flags & flag) != 0) return flag;
  }
  return 0;
}

// Any nonzero return from DeviceGetStatus counts as a good read. When the read fails, callers
// treat the device as neither recording nor idle.
bool ReadStatus(unsigned* status) { return DeviceGetStatus(status) != 0; }

}  // namespace

// The program's own services.

bool MainDlgServices::StartNetService(IComm* store, uint16_t port, const std::string& password) {
  // The leading :: calls the free function of the same name, not this member, so the call does not
  // recurse.
  return ::StartNetService(store, port, password);
}

void MainDlgServices::StopNetService() {
  // The service object is owned by the notifier singleton. It is stopped only when one exists, so
  // calling this a second time does nothing.
  if (INetServcie* service = CNetServiceNofify::GetInstance()->net_service()) service->Stop();
}

bool MainDlgServices::StartUsbService(IComm* store) {
  // A nonzero return from Start means the USB service is running. Any other return is logged and
  // reported as false.
  if (GetUSBService()->Start(store) != 0) return true;
  LOG(WARNING) << "USB service not started";
  return false;
}

void MainDlgServices::StopUsbService() { GetUSBService()->Stop(); }

bool MainDlgServices::NewProject() {
  // The current project's index builders are stopped before ProjectCreateNew replaces that
  // project.
  if (IProject* project = ProjectGetCurrent()) project->StopIndexBuilders();
  return ProjectCreateNew();
}

// Thin wrappers over the data loop singleton. DoStartRecording, DoStopRecording and Quit order
// their calls to these around the device calls.
bool MainDlgServices::StartRecordingEngine() { return TorvaneDataLoop::GetInstance()->Start() != 0; }
void MainDlgServices::RequestRecordingStop() { TorvaneDataLoop::GetInstance()->RequestStop(); }
void MainDlgServices::WaitRecordingEnd() { TorvaneDataLoop::GetInstance()->WaitAndRelease(); }

void MainDlgServices::SetLocalClient(int count) {
  // Any nonzero count becomes 1, so the comm object only ever receives an on/off flag. Nothing
  // happens while the project proxy has no comm.
  if (IComm* comm = TorvaneProjectProxy::GetInstance()->comm()) comm->SetRemoteClient(count != 0 ? 1 : 0);
}

void MainDlgServices::WaitForNetworkApplies() { ::WaitForNetworkApplies(); }

void MainDlgServices::ShutdownSystem() {
  os::HANDLE token = nullptr;
  // The forced shutdown needs SE_SHUTDOWN_NAME enabled on this process's token. If the token
  // cannot be opened, the system keeps running and nothing is logged.
  if (!os::OpenProcessToken(os::GetCurrentProcess(), os::TOKEN_ADJUST_PRIVILEGES | os::TOKEN_QUERY, &token)) return;
  os::TOKEN_PRIVILEGES privileges;
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = os::SE_PRIVILEGE_ENABLED;
  const bool found = os::LookupPrivilegeValue(nullptr, os::SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid) != 0;
  // AdjustTokenPrivileges can succeed without granting the privilege. Only ERROR_SUCCESS from
  // GetLastError confirms that the privilege was really enabled.
  const bool enabled = found && os::AdjustTokenPrivileges(token, 0, &privileges, 0, nullptr, nullptr) != 0 &&
                       os::GetLastError() == os::ERROR_SUCCESS;
  // The token is closed on both the success and the failure path, before the result is acted on.
  os::CloseHandle(token);
  if (!enabled) {
    LOG(ERROR) << "no shutdown privilege: the system keeps running";
    return;
  }
  // Planned, operating system, upgrade.
  if (!os::ExitWindowsEx(os::EWX_SHUTDOWN | os::EWX_FORCE, 0x80020003)) LOG(ERROR) << "the shut-down was refused";
}

void MainDlgServices::UpdateSoftware() {
  // The IPC confirmation goes to the IO thread, so the UI thread never blocks on it. A failure is
  // only logged.
  common::CommonThread::PostTask(common::CommonThread::ID_IO, FROM_HERE_WITH_NAME("MainDlg::UpdateSoftware"), [] {
    if (!TorvaneIPCImpl::GetInstance()->SendUpdateConfirm()) {
      LOG(ERROR) << "the update service is not connected";
    }
  });
}

// table[0..6] hold falling millivolt thresholds, and the first one that millivolts strictly
// exceeds picks the level. Example: with thresholds {4100, 4000, 3900, ...}, 3950 fails 4100 and
// 4000 and passes 3900 (i = 2), giving 80. A reading equal to a threshold does not pass it,
// table[7] is never read, and a reading below every threshold gives 0.
int BatteryLevel(const int table[8], int millivolts) {
  static constexpr int kLevels[7] = {100, 90, 80, 60, 40, 20, 10};
  for (int i = 0; i < 7; ++i) {
    if (millivolts > table[i]) return kLevels[i];
  }
  return 0;
}

// Construction and set-up.

MainDlg::MainDlg(std::unique_ptr<MainDlgServices> services)
    : services_(services != nullptr ? std::move(services) : std::make_unique<MainDlgServices>()),
      init_document_(std::make_unique<TiXmlDocument>()) {
  // LoadSettings may replace init_document_, so that member must already exist. The initializer
  // list creates it before the body runs, and it also puts in the default services when none were
  // passed.
  LoadSettings();
  LoadBatteryTables();
}

MainDlg::~MainDlg() {
  // Ends the program's message loop; the members go after.
  skin::PostQuitMessage(0);
  visible_.clear();
}

void MainDlg::LoadSettings() {
  menu_.set_page_size(kPageSize);
  menu_.SetUp();
  const std::string folder = skin::CPaintManagerUI::GetInstancePath();
  menu_.Load(folder + "menu.xml");
  app_config_.Load(folder + "app_config.xml");
  // The "init" command-line switch overrides the init file. An empty switch value falls back to
  // init_config.xml in the executable's folder.
  std::string init_file = base::CommandLine::ForCurrentProcess()->GetSwitchValueASCII("init");
  if (init_file.empty()) init_file = folder + "init_config.xml";
  // If the load fails, the document is replaced with a fresh empty one, so no partly parsed
  // content reaches ApplyInitConfiguration.
  if (!init_document_->LoadFile(init_file.c_str())) init_document_ = std::make_unique<TiXmlDocument>();
}

skin::CControlUI* MainDlg::CreateControl(const std::string& name) {
  // The skin builder calls this for its custom control classes. Any name not listed here gets
  // nullptr back.
  if (EqualsNoCase(name, "MainInfo")) return new MainInfo(this);
  if (EqualsNoCase(name, "ChannelInfo")) return new ChannelInfo(&m_PaintManager, this);
  if (EqualsNoCase(name, "ProjectManagerInfo")) return new ProjectManagerInfo(&m_PaintManager, this, &app_config_);
  return nullptr;
}

void MainDlg::InitWindow() {
  // Selector 255 sets all eight channel bits (IsChannelEnabled selects a single channel with 1 <<
  // channel). If the read fails, the config is zeroed, so the wave channel count, the storage
  // quota and the error reason all become 0.
  _PELMAR_CONFIG config{};
  config.selector = 255;
  if (DeviceGetConfig(&config) == 0) config = _PELMAR_CONFIG{};
  // Only the low four bits hold the wave channel count. Example: 0x24 gives 4, so channels 0 to 3
  // can have wave settings.
  wave_channel_count_ = config.wave_chnl_count & 0x0F;
  // The MiB count becomes bytes (0x100000 is 1 MiB). Example: 1024 gives 1 GiB. Zero means no
  // quota in UpdateDiskCapacity.
  storage_size_ = static_cast<uint64_t>(config.storage_mib) * 0x100000;
  open_failure_reason_ = static_cast<uint32_t>(config.open_error);
  // The error is posted, not shown here, so its dialog opens from the message loop once
  // initialisation has finished. Posting also keeps the dialog from running in the middle of
  // InitWindow.
  if (open_failure_reason_ != 0) PostMessage(kDeviceErrorMsg, open_failure_reason_, 0);
  FindControls();
  // RefreshMenu reads tabs_ through current_page and paints the soft-key controls, so FindControls
  // must run first.
  RefreshMenu();
}

void MainDlg::FindControls() {
  for (int i = 0; i < 6; ++i) {
    // buttons_[0..5] match button_f1..button_f6. Notify finds the pressed key through these
    // pointers, and GetSoftKeyRect positions through them.
    buttons_[i] = m_PaintManager.FindControl(fmt::sprintf("button_f%d", i + 1));
  }
  // tabs_ stays null when there is no "tabs" control. current_page then reports the main page, and
  // SelectPage does nothing.
  tabs_ = static_cast<skin::CTabLayoutUI*>(m_PaintManager.FindControl("tabs") != nullptr
                                               ? m_PaintManager.FindControl("tabs")->GetInterface("TabLayout")
                                               : nullptr);
  DEBUG_CHECK(tabs_);
  main_page_info_ctrl_ = m_PaintManager.FindControl("main_info");
  channel_page_info_ctrl_ = dynamic_cast<ChannelInfo*>(m_PaintManager.FindControl("channel_info"));
  DEBUG_CHECK(channel_page_info_ctrl_);
  project_manager_page_info_ctrl_ =
      dynamic_cast<ProjectManagerInfo*>(m_PaintManager.FindControl("project_manager_info"));
  DEBUG_CHECK(project_manager_page_info_ctrl_);
}

void MainDlg::OnWindowInit() {
  // Sharing starts before its icon is drawn, so the icon shows what actually started.
  // UpdateDiskCapacity(true) may post a disk-full message. The init config is applied last, once
  // every control exists, so its refresh repaints real pages.
  ShowIpAddress();
  StartSharing();
  ShowSharingIcon();
  ShowDeviceIcon();
  UpdateDiskCapacity(true);
  ApplyInitConfiguration();
  // The window becomes the project list's text callback, so the list asks it for the text of each
  // cell.
  if (auto* list = dynamic_cast<skin::CListUI*>(m_PaintManager.FindControl("project_list"))) {
    list->SetTextCallback(this);
  }
  // The status timer redraws the clock on every tick. OnTimer runs the slower checks on every
  // fifth tick.
  skin::SetTimer(hwnd_, kStatusTimer, kStatusTimerMs, &TimerProc);
  ShowLinkIcon();
  AdjustCursor();
  // The "update" switch makes the update-result dialog open once the window is up. The message is
  // posted, so the dialog comes after this initialisation.
  if (base::CommandLine::ForCurrentProcess()->HasSwitch("update")) {
    skin::PostMessage(WindowStack::GetInstance()->GetMainWindow(), kUpdateResultMsg, 0, 0);
  }
}

void MainDlg::ApplyInitConfiguration() {
  _PELMAR_CONFIG config{};
  // Nothing happens when the document gives no config, including when the file failed to load and
  // the root is null.
  if (!ReadInitConfig(&config, init_document_->RootElement())) return;
  if (DeviceSetConfig(config) == 0) {
    LOG(WARNING) << "the device refused the configuration file";
    return;
  }
  // The first paint came before the file was applied.
  RefreshCurrentPage();
}

void MainDlg::AdjustCursor() {
  // A mouse count of zero or less makes one hide call and returns.
  const int mice = CountMice();
  if (mice <= 0) {
    skin::ShowCursor(0);
    return;
  }
  // The cursor display counter is walked one step at a time until it equals the mouse count minus
  // one. Example: one mouse targets 0, which shows the cursor, and two mice target 1. The first
  // show call returns the starting count.
  const int target = mice - 1;
  int count = skin::ShowCursor(1);
  while (count < target) count = skin::ShowCursor(1);
  while (count > target) count = skin::ShowCursor(0);
}

// Notifications and the window's messages.

void MainDlg::Notify(skin::TNotifyUI& msg) {
  // "windowinit" arrives once the skin has built the controls, which is when OnWindowInit can find
  // them.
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
    // Soft keys are matched by control pointer. Slots whose button was never found are null and
    // are skipped.
    for (int i = 0; i < 6; ++i) {
      if (buttons_[i] != nullptr && msg.pSender == buttons_[i]) {
        OnSoftKey(i);
        return;
      }
    }
  }
  // Project-list notifications count only on the project page. Activating an item asks to delete
  // that project, and selecting one updates the page through OnProjectSelected.
  if (current_page() != kProjectPage) return;
  if (msg.sType == "itemactivate") {
    ConfirmDeleteProject();
  } else if (msg.sType == "itemselect") {
    OnProjectSelected();
  }
}

skin::LRESULT MainDlg::OnSysCommand(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam, bool& handled) {
  // The zoom state is compared before and after the base class handles the command, so the max and
  // restore buttons swap only when the state really changed.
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
  // handled stays false so the default key handling still runs. Escape closes the window with code
  // 2 only when the "esc" switch was given.
  handled = false;
  if (wparam == skin::VK_ESCAPE && base::CommandLine::ForCurrentProcess()->HasSwitch("esc")) Close(2);
  return 0;
}

bool MainDlg::ResponseDefaultKeyEvent(skin::WPARAM wparam) { return wparam == skin::VK_ESCAPE; }

skin::LRESULT MainDlg::OnClose(skin::UINT, skin::WPARAM, skin::LPARAM, bool& handled) {
  // Quit stops the run, the services and the writer first. handled stays false so the default
  // close then runs.
  Quit();
  // The skin engine's default then destroys the window.
  handled = false;
  return 0;
}

skin::LRESULT MainDlg::HandleMessage(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam) {
  // The depth counts the nested HandleMessage calls on the stack, which grow when modal dialogs
  // pump messages. If the final message arrives inside one of them, deletion waits until the
  // outermost call returns, so no handler runs on a freed object.
  ++handler_depth_;
  const skin::LRESULT result = WindowImplBaseProxy::HandleMessage(message, wparam, lparam);
  if (--handler_depth_ == 0 && window_gone_) delete this;
  return result;
}

void MainDlg::OnFinalMessage(skin::HWND) {
  // Together with HandleMessage, this makes the window delete itself exactly once: here when no
  // handler is active, or otherwise when the outermost handler returns.
  window_gone_ = true;
  if (handler_depth_ == 0) delete this;
}

skin::LRESULT MainDlg::HandleCustomMessage(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam,
                                           bool& handled) {
  // Only the low 32 bits of wparam are used as the flag or code word. The procedure messages use
  // the whole wparam as a call number.
  const unsigned word = static_cast<unsigned>(wparam & 0xFFFFFFFFu);
  switch (message) {
    case kStartRecordingMsg:
      handled = true;
      // wparam carries the number RunProcedure registered. Take runs the start only for a call
      // that is still pending, and the 1 or 0 returned is the result. handled is set, but the
      // message still falls through to the base class below.
      return procedure_calls_->Take(wparam, [this] { return DoStartRecording(); }) ? 1 : 0;
    case kStopRecordingMsg:
      handled = true;
      return procedure_calls_->Take(wparam, [this] { return DoStopRecording(); }) ? 1 : 0;
    case kRefreshMsg:
      // Each refresh message serves one flag only, picked in the order 1 (current page), 4
      // (project page), 2 (IP address).
      switch (FirstRefreshFlag(word)) {
        case 1:
          RefreshCurrentPage();
          break;
        case 4:
          RefreshProjectPage();
          break;
        case 2:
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
      // Daemon codes: 4 and 5 show and hide the USB disk icon, 6 forces the cursor visible and
      // centres it on the window, and 7 makes one hide call.
      if (word == 4) ShowUsbDiskIcon(true);
      if (word == 5) ShowUsbDiskIcon(false);
      if (word == 6) {
        // Show calls repeat until the display counter is no longer negative, which makes the
        // cursor visible however many hides came before.
        int count = skin::ShowCursor(1);
        while (count < 0) count = skin::ShowCursor(1);
        skin::RECT rect{};
        skin::GetWindowRect(hwnd_, &rect);
        skin::SetCursorPos((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
      }
      if (word == 7) skin::ShowCursor(0);
      break;
    case kDiskFullMsg:
      OnDiskFull();
      break;
    case kStoppingMsg: {
      ModalMessageDlg dialog("正在停止");
      dialog.set_main_dlg(this);
      dialog.DoModal(hwnd_);
      break;
    }
    case kIpConflictMsg: {
      PopupMessageDlg dialog;
      dialog.title = "IP 地址冲突";
      dialog.tips1 = "此网络中检测到与另一设备的 IP 地址相同。";
      dialog.tips2 = "";
      dialog.set_main_dlg(this);
      dialog.DoModal(hwnd_);
      break;
    }
    case kNetworkApplyFailedMsg:
      ShowNotice("网络设置失败");
      break;
    case kPowerStatusMsg: {
      // The low 32 bits of lparam hold two voltages: battery millivolts in the low half and system
      // millivolts in the high half. Example: 0x2EE01068 gives system 12000 mV and battery 4200
      // mV.
      const uint32_t voltages = static_cast<uint32_t>(lparam & 0xFFFFFFFF);
      power_.power_valid = 1;
      // The charge status is the low two bits of the word, 0 to 3. OnPowerStatus acts only on 1, 2
      // and 3. power_ keeps the raw values for the runtime-info dialog.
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
      // The low halves are read as signed 16-bit values, so 0xFFF6 gives -10.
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
  // Every custom message, handled here or not, is also passed to the base class with the current
  // handled flag.
  return WindowImplBaseProxy::HandleCustomMessage(message, wparam, lparam, handled);
}

void MainDlg::OnDeviceNotify(unsigned flags) {
  // Flag 1 refreshes the page, the menu and the device icon. Flag 4 updates the disk capacity
  // without the quota check. Flag 2 updates the IP address. Only the first flag in that order is
  // served.
  switch (FirstRefreshFlag(flags)) {
    case 1:
      RefreshCurrentPage();
      RefreshMenu();
      ShowDeviceIcon();
      break;
    case 4:
      UpdateDiskCapacity(false);
      break;
    case 2:
      ShowIpAddress();
      break;
    default:
      break;
  }
}

void MainDlg::OnTimer(unsigned timer_id) {
  switch (timer_id) {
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
      // While recording, the page refreshes on every tick, and every third tick also rechecks disk
      // capacity against the quota, which may post kDiskFullMsg.
      if (++record_ticks_ >= 3) {
        record_ticks_ = 0;
        UpdateDiskCapacity(true);
      }
      break;
    case kStatusTimer:
      ShowClock();
      // Every fifth status tick detects automatic bit rates and refreshes the IP address, the link
      // icon and the USB disk icon.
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

// Soft keys.

bool MainDlg::GetSoftKeyRect(int index, skin::RECT* rect) {
  // The index is checked against the page size before either pointer is used. A missing output
  // pointer or button gives false.
  if (index < 0 || index >= kPageSize) return false;
  CHECK_OR_RETURN(rect, false);
  skin::CControlUI* button = buttons_[index];
  CHECK_OR_RETURN(button, false);
  *rect = button->GetPos();
  return true;
}

bool MainDlg::IsSoftKeyEnabled(int index) const {
  // Entries are found by their menu slot, not by their position in visible_. An empty or disabled
  // slot counts as off.
  MenuItem* item = FindEntryBySlot(index);
  return item != nullptr && item->enabled();
}

MenuItem* MainDlg::FindEntryBySlot(int slot) const {
  for (MenuItem* item : visible_) {
    if (item->slot() == slot) return item;
  }
  return nullptr;
}

void MainDlg::OnFunctionKeyDown(int key) {
  // The panel key's offset from F1 is the soft-key index, so F1 gives 0. A mouse-down at the
  // centre of the button runs the skin's usual handling for a press. Example: a rect of {10, 400,
  // 108, 472} gives the point (59, 436).
  const int index = key - kPanelKeyF1;
  skin::RECT rect;
  if (!GetSoftKeyRect(index, &rect)) return;
  const int x = (rect.left + rect.right) / 2;
  const int y = (rect.top + rect.bottom) / 2;
  SendMessage(skin::WM_LBUTTONDOWN, skin::MK_LBUTTON, skin::MAKELPARAM(x, y));
  ShowSoftKeyPressed(index, true);
}

void MainDlg::OnFunctionKeyUp(int key) {
  const int index = key - kPanelKeyF1;
  skin::RECT rect;
  if (!GetSoftKeyRect(index, &rect)) return;
  const int x = (rect.left + rect.right) / 2;
  const int y = (rect.top + rect.bottom) / 2;
  // The release is sent with no button flag, and the key is then drawn released, matching
  // OnFunctionKeyDown.
  SendMessage(skin::WM_LBUTTONUP, 0, skin::MAKELPARAM(x, y));
  ShowSoftKeyPressed(index, false);
}

void MainDlg::ShowSoftKeyPressed(int index, bool pressed) {
  // The window may have gone while the click ran (the close button).
  if (hwnd_ == nullptr) return;
  // An index outside visible_ is ignored. Entries without a logo are drawn as plain button text
  // and have no label or image to recolour.
  if (index < 0 || index >= static_cast<int>(visible_.size())) return;
  MenuItem* item = visible_[index];
  if (!item->logo()) return;
  auto* label = m_PaintManager.FindControl(fmt::sprintf("button_control_text_f%d", index + 1));
  auto* image = m_PaintManager.FindControl(fmt::sprintf("button_control_img_f%d", index + 1));
  if (label != nullptr) label->SetTextColor(pressed ? kPressedTextColor : kReleasedTextColor);
  // While held, the key shows the entry's pushed image; once released, it shows the normal one.
  if (image != nullptr) image->SetBkImage(pressed ? item->pushed() : item->path());
}

void MainDlg::RefreshMenu() {
  // The order matters. The page is built, visible_ takes its entries, their texts are set from the
  // current state, any waiting Back callbacks are attached, and only then are the keys drawn from
  // those texts.
  menu_.BuildPage();
  visible_ = menu_.GetVisible();
  UpdateEntryTexts();
  HandOverBackCallbacks();
  UpdateSoftKeys();
}

void MainDlg::UpdateEntryTexts() {
  unsigned status = 0;
  // The status is read once for the whole pass. If the read fails, the run entry reads as not
  // recording unless a stop is under way.
  const bool status_read = ReadStatus(&status);
  const int page = current_page();
  for (MenuItem* item : visible_) {
    const std::string& id = item->id();
    const std::string file_name = item->element() != nullptr && item->element()->Attribute("name") != nullptr
                                      ? item->element()->Attribute("name")
                                      : "";
    if (id == "device_run") {
      // The run key reads "stop" while a stop is under way or the device reports a run, and "run"
      // otherwise.
      item->set_name(stopping_.load() || (status_read && (status & kStatusRecording) != 0) ? "停止" : "运行");
    } else if (id == "main") {
      // The entry for the page being shown gets a ">>" prefix before the name attribute of its
      // menu element.
      item->set_name(page == kMainPage ? ">>" + file_name : file_name);
    } else if (id == "channel") {
      item->set_name(page == kChannelPage ? ">>" + file_name : file_name);
    } else if (id == "samplerate" || id == "oscconfig") {
      // The sample-rate and oscilloscope keys work only for channels with wave capture. Example:
      // with a count of 4, channels 0 to 3 enable them and channels 4 to 7 disable them.
      item->set_enabled(current_channel_ < wave_channel_count_);
    } else if (id == "configenable") {
      item->set_name(IsChannelEnabled(current_channel_) ? "禁用" : "启用");
    } else if (id == "config") {
      // The label carries colour and font-size markup and a 1-based channel number, so
      // current_channel_ 2 shows "(CH3)".
      item->set_name(fmt::sprintf("配置<n><c #%08x><f %u>(CH%d)</f></c>", 0x7FE939u, 15u, current_channel_ + 1));
    } else if (id == "networkservice") {
      item->set_name(network_sharing_ ? "关闭共享" : "开启共享");
    }
  }
}

void MainDlg::HandOverBackCallbacks() {
  // Callbacks collected by ExecuteCommand are handed, once, to the first Back entry on the newly
  // built page and then cleared. If the page has no Back entry, they stay for a later page.
  if (back_callbacks_.empty()) return;
  for (MenuItem* item : visible_) {
    if (item->kind() != MenuItem::kBack) continue;
    for (const BackCallbacks::Callback& callback : back_callbacks_.callbacks()) item->AddOnce(callback);
    back_callbacks_.Clear();
    return;
  }
}

void MainDlg::UpdateSoftKeys() {
  // Slots are numbered 1..kPageSize in control names and 0-based in FindEntryBySlot. A slot
  // missing any of its three controls is skipped.
  for (int n = 1; n <= kPageSize; ++n) {
    skin::CControlUI* button = m_PaintManager.FindControl(fmt::sprintf("button_f%d", n));
    skin::CControlUI* label = m_PaintManager.FindControl(fmt::sprintf("button_control_text_f%d", n));
    skin::CControlUI* image = m_PaintManager.FindControl(fmt::sprintf("button_control_img_f%d", n));
    if (!DEBUG_CHECK(button) || !DEBUG_CHECK(label) || !DEBUG_CHECK(image)) continue;
    MenuItem* item = FindEntryBySlot(n - 1);
    // An empty or disabled slot clears and disables its button and hides its label and image.
    if (item == nullptr || !item->enabled()) {
      button->SetText("");
      button->SetEnabled(false);
      label->SetVisible(false);
      image->SetVisible(false);
      continue;
    }
    button->SetEnabled(true);
    // Entries without a logo show their name as the button text, with the label and image hidden.
    if (!item->logo()) {
      button->SetText(item->name());
      label->SetVisible(false);
      image->SetVisible(false);
      continue;
    }
    button->SetText("");
    label->SetVisible(true);
    image->SetVisible(true);
    // A key left while pressed (its click changed the page) shows released.
    label->SetTextColor(kReleasedTextColor);
    label->SetText(item->name());
    image->SetBkImage(item->path());
    // When direction_up is set, the image sits at the top (y 7 to 31) and the label below it (y 41
    // to 65); otherwise the two swap places.
    const skin::RECT label_pos = item->direction_up() ? skin::RECT{0, 41, 98, 65} : skin::RECT{0, 7, 98, 31};
    const skin::RECT image_pos = item->direction_up() ? skin::RECT{38, 7, 60, 31} : skin::RECT{38, 41, 60, 65};
    // Positions are rewritten only when the current layout disagrees with the entry or both tops
    // are equal, as in the untouched layout, so an unchanged key is not laid out again.
    const bool label_below = label->GetFixedXY().top > image->GetFixedXY().top;
    const bool tops_equal = label->GetFixedXY().top == image->GetFixedXY().top;
    if (label_below != item->direction_up() || tops_equal) {
      label->SetAttribute("pos",
                          fmt::format("{},{},{},{}", label_pos.left, label_pos.top, label_pos.right, label_pos.bottom));
      image->SetAttribute("pos",
                          fmt::format("{},{},{},{}", image_pos.left, image_pos.top, image_pos.right, image_pos.bottom));
    }
  }
}

void MainDlg::OnSoftKey(int index) {
  // The key is refused when its entry is missing, disabled or blocked by CanExecute. The order
  // then is the entry's own action, the page command, the rebuilt menu, and last the modal dialog,
  // so the keys behind a dialog already show the new state.
  MenuItem* item = FindEntryBySlot(index);
  if (item == nullptr || !item->enabled()) return;
  const std::string id = item->id();
  if (!CanExecute(id)) return;
  item->Execute();
  ExecuteCommand(id);
  RefreshMenu();
  ExecuteDialogCommand(id, index);
}

bool MainDlg::CanExecute(const std::string& id) {
  // Only the project manager is guarded. It is refused, with a notice, while a stop is under way
  // or the device reports a run.
  if (id != "projectmanager") return true;
  unsigned status = 0;
  if (stopping_.load() || (ReadStatus(&status) && (status & kStatusRecording) != 0)) {
    ShowNotice("设备正在运行，禁用工程管理");
    return false;
  }
  return true;
}

void MainDlg::ExecuteCommand(const std::string& id) {
  if (id == "main") {
    SelectPage(kMainPage);
  } else if (id == "channel") {
    SelectPage(kChannelPage);
    RefreshChannelPage();
    ReloadChannelPage();  // the layout follows the channel shown, as after a channel step
  } else if (id == "device_run") {
    ToggleRecording();
    ShowDeviceIcon();
  } else if (id == "configenable") {
    ToggleChannelEnable();
    ReloadChannelPage();
  } else if (id == "config") {
    // Back from the channel configuration returns to the main page.
    AddBackToMainPage();
    SelectPage(kChannelPage);
    RefreshChannelPage();
    ReloadChannelPage();
  } else if (id == "projectmanager") {
    // Two Back actions are queued: return to the main page, then set the local client flag to 0.
    // The flag stays at 1 while the project page is open.
    AddBackToMainPage();
    AddBackToClientCount();
    SetLocalClient(1);
    SelectPage(kProjectPage);
    RefreshProjectPage();
  } else if (id == "networkservice") {
    ToggleSharing();
    ShowSharingIcon();
  }
}

namespace {

// Opens a dialog from soft key `index`: it ignores that key's release, knows the main window and
// stands beside the key.
template <typename Dialog>
int OpenFromSoftKey(Dialog& dialog, MainDlg* main_dlg, int index) {
  dialog.set_last_function_key(index + kPanelKeyF1);
  dialog.set_main_dlg(main_dlg);
  skin::RECT rect;
  // The dialog opens beside the key when the key's rect is known, and at its default place
  // otherwise. Either way the dialog's DoModal result is returned.
  if (main_dlg->GetSoftKeyRect(index, &rect)) return dialog.DoModal(main_dlg->GetHWND(), &rect);
  return dialog.DoModal(main_dlg->GetHWND());
}

}  // namespace

void MainDlg::ExecuteDialogCommand(const std::string& id, int index) {
  if (id == "prev_channel" || id == "next_channel") {
    // Both ids step the channel: up for next_channel, down for prev_channel.
    StepChannel(id == "next_channel");
  } else if (id == "baudrate") {
    BaudrateInfo dialog;
    dialog.set_channel(current_channel_);
    OpenFromSoftKey(dialog, this, index);
  } else if (id == "samplerate") {
    SamplerateInfo dialog;
    dialog.set_channel(current_channel_);
    OpenFromSoftKey(dialog, this, index);
    // The sample rate can change the channel page's layout, so the page is reloaded after the
    // dialog closes.
    ReloadChannelPage();
  } else if (id == "oscconfig") {
    OscConfigInfo dialog;
    dialog.set_channel(current_channel_);
    OpenFromSoftKey(dialog, this, index);
  } else if (id == "ipconfig") {
    NetworkConfigInfo dialog;
    OpenFromSoftKey(dialog, this, index);
  } else if (id == "about") {
    AppVersionSetting dialog;
    OpenFromSoftKey(dialog, this, index);
  } else if (id == "device_run") {
    // ExecuteCommand has already toggled the run. If the stop was accepted, this dialog stays open
    // until OnRecordStopped posts kCloseDialogMsg to the top window.
    if (stopping_.load()) {
      ModalMessageDlg dialog("正在停止设备");
      dialog.set_main_dlg(this);
      dialog.DoModal(hwnd_);
    }
  } else if (id == "datetime") {
    DateTimeInfoDlg dialog;
    OpenFromSoftKey(dialog, this, index);
  } else if (id == "rtinfo") {
    DeviceRTInfo dialog(power_);
    OpenFromSoftKey(dialog, this, index);
  } else if (id == "aboutcompany") {
    AboutCompanyDlg dialog;
    OpenFromSoftKey(dialog, this, index);
  } else if (id == "delproject") {
    // Deleting the selected project goes through the same path as activating it in the list.
    if (DEBUG_CHECK(project_manager_page_info_ctrl_)) project_manager_page_info_ctrl_->ActivateSelected();
  } else if (id == "delallprojects") {
    ConfirmDeleteAllProjects();
  }
}

void MainDlg::AddBackToMainPage() {
  back_callbacks_.Add(BackCallbacks::Make([this](MenuItem*) { SelectPage(kMainPage); }));
}

void MainDlg::AddBackToClientCount() {
  back_callbacks_.Add(BackCallbacks::Make([this](MenuItem*) { SetLocalClient(0); }));
}

// Forwards to the services object, so the client flag can be exercised through the injected
// services.
void MainDlg::SetLocalClient(int count) { services_->SetLocalClient(count); }

// Pages and channels.

int MainDlg::current_page() { return tabs_ != nullptr ? tabs_->GetCurSel() : kMainPage; }

void MainDlg::SelectPage(int page) {
  CHECK_OR_RETURN(tabs_, );
  // Only pages 0 to 2 exist; any other index is ignored.
  if (page < 3) tabs_->SelectItem(page);
}

void MainDlg::RefreshCurrentPage() {
  switch (current_page()) {
    case kMainPage:
      // The main page is refreshed by invalidating the whole root. Other pages apart from the
      // channel page are left alone.
      if (DEBUG_CHECK(m_PaintManager.GetRoot())) m_PaintManager.GetRoot()->Invalidate();
      break;
    case kChannelPage:
      RefreshChannelPage();
      break;
    default:
      break;
  }
}

void MainDlg::RefreshChannelPage() {
  CHECK_OR_RETURN(channel_page_info_ctrl_, );
  channel_page_info_ctrl_->ShowChannelIndex();
  channel_page_info_ctrl_->ShowStatistics();
  channel_page_info_ctrl_->RefreshFrames();
}

void MainDlg::ReloadChannelPage() {
  CHECK_OR_RETURN(channel_page_info_ctrl_, );
  channel_page_info_ctrl_->UpdateLayout();
  channel_page_info_ctrl_->RefreshFrames();
  channel_page_info_ctrl_->Invalidate();
}

void MainDlg::StepChannel(bool up) {
  if (up) {
    // Channels wrap within 0 to 7: stepping up from 7 gives 0, and stepping down from 0 gives 7.
    current_channel_ = current_channel_ > 6 ? 0 : current_channel_ + 1;
  } else {
    current_channel_ = current_channel_ < 1 ? 7 : current_channel_ - 1;
  }
  RefreshMenu();
  RefreshCurrentPage();
}

void MainDlg::Previous() {
  const int page = current_page();
  if (page == kProjectPage) {
    if (DEBUG_CHECK(project_manager_page_info_ctrl_)) project_manager_page_info_ctrl_->SelectPrevious();
    return;
  }
  StepChannel(false);
  // The channel steps on any page except the project page. Only the channel page also reloads its
  // layout for the new channel.
  if (page == kChannelPage) ReloadChannelPage();
}

void MainDlg::Next() {
  const int page = current_page();
  if (page == kProjectPage) {
    if (DEBUG_CHECK(project_manager_page_info_ctrl_)) project_manager_page_info_ctrl_->SelectNext();
    return;
  }
  StepChannel(true);
  if (page == kChannelPage) ReloadChannelPage();
}

void MainDlg::OnUpKeyDown() {
  Previous();
  // The window stack's push count is saved so OnTimer can tell whether a dialog opened while the
  // key was held.
  repeat_pushes_ = WindowStack::GetInstance()->pushes();
  skin::SetTimer(hwnd_, kPrevRepeatTimer, kKeyRepeatMs, &TimerProc);
}

void MainDlg::OnUpKeyUp() { skin::KillTimer(hwnd_, kPrevRepeatTimer); }

void MainDlg::OnDownKeyDown() {
  Next();
  repeat_pushes_ = WindowStack::GetInstance()->pushes();
  skin::SetTimer(hwnd_, kNextRepeatTimer, kKeyRepeatMs, &TimerProc);
}

void MainDlg::OnDownKeyUp() { skin::KillTimer(hwnd_, kNextRepeatTimer); }

void MainDlg::OnActivateKey() {
  if (current_page() == kMainPage) {
    ToggleChannelEnable();
    RefreshMenu();
    if (tabs_ != nullptr) tabs_->Invalidate();
  } else if (current_page() == kProjectPage) {
    if (DEBUG_CHECK(project_manager_page_info_ctrl_)) project_manager_page_info_ctrl_->ActivateSelected();
  }
}

void MainDlg::ToggleChannelEnable() {
  // The channel index can address only eight CAN entries. A failed config read changes nothing.
  if (current_channel_ < 0 || current_channel_ > 7) return;
  _PELMAR_CONFIG config{};
  config.selector = 255;
  if (DeviceGetConfig(&config) == 0) return;
  // Only the current channel's enable flag is flipped, and the whole config, selector 255, is
  // written back.
  uint8_t& enable = config.can[current_channel_].enable;
  enable = enable == 0 ? 1 : 0;
  config.selector = 255;
  // Refused while recording: the run keeps the channels it started with.
  if (DeviceSetConfig(config) == 0) ShowConfigFailureNotice(hwnd_);
}

bool MainDlg::IsChannelEnabled(int channel) {
  if (channel < 0 || channel > 7) return false;
  _PELMAR_CONFIG config{};
  // Only this channel's bit is selected. Example: channel 3 gives 0x08. A failed read counts as
  // disabled.
  config.selector = 1u << channel;
  if (DeviceGetConfig(&config) == 0) return false;
  return config.can[channel].enable != 0;
}

// Recording.

bool MainDlg::RunProcedure(skin::UINT message) {
  // Calls are refused once Quit has begun or while no window exists, and the caller gets false.
  if (closing_.load() || hwnd_ == nullptr) return false;
  // Held here: the window may go while this thread waits.
  std::shared_ptr<ProcedureCalls> calls = procedure_calls_;
  const uint64_t number = calls->Add();
  // On the window's thread the message is handled at once; elsewhere the caller waits, and a
  // call the window has not taken when the wait ends is withdrawn: it never runs behind a 0.
  skin::SendMessageTimeout(hwnd_, message, static_cast<skin::WPARAM>(number), 0, os::SMTO_NORMAL, kProcedureTimeoutMs,
                           nullptr);
  return calls->Finish(number);
}

// These are entry points for other threads. The work runs on the window's thread through
// RunProcedure.
bool MainDlg::StartRecording() { return RunProcedure(kStartRecordingMsg); }
bool MainDlg::StopRecording() { return RunProcedure(kStopRecordingMsg); }

void MainDlg::ToggleRecording() {
  // On the UI thread the toggle calls the work directly, without RunProcedure. The choice follows
  // the device's reported status, not stopping_.
  if (IsDeviceRecording()) {
    DoStopRecording();
  } else {
    DoStartRecording();
  }
}

bool MainDlg::IsRecordingBusy() { return stopping_.load() || IsDeviceRecording(); }

bool MainDlg::IsDeviceRecording() {
  unsigned status = 0;
  return ReadStatus(&status) && (status & kStatusRecording) != 0;
}

bool MainDlg::HasEnoughFreeSpace() {
  std::string roots[4];
  // With disk roots, each non-empty root whose space can be read must have more than 2 GiB free. A
  // root that cannot be read does not block a start.
  if (app_config_.GetDiskRoots(roots)) {
    for (const std::string& root : roots) {
      if (root.empty()) continue;
      uint64_t total = 0, free = 0;
      if (GetDriveSpace(root, &total, &free) && free <= kMultiDiskReserve) return false;
    }
    return true;
  }
  std::string data_path;
  // With only a data path, more than 4 GiB must be free. A missing path or an unreadable drive
  // lets the start go ahead.
  if (!app_config_.GetDataPath(&data_path)) return true;
  uint64_t total = 0, free = 0;
  return !GetDriveSpace(data_path, &total, &free) || free > kSingleDiskReserve;
}

bool MainDlg::DoStartRecording() {
  // Checks in order: not closing or stopping, the device idle bit set, enough space, the device
  // ready. Code 1 picks the first specific message in ShowDeviceError.
  if (closing_.load() || stopping_.load()) return false;
  unsigned status = 0;
  if (!ReadStatus(&status) || (status & kStatusIdle) == 0) return false;
  if (!HasEnoughFreeSpace()) {
    ShowNotice("磁盘空间不足，开启采集失败");
    return false;
  }
  if (DeviceIsReady() == 0) {
    PostMessage(kDeviceErrorMsg, 1, 0);
    return false;
  }
  // The last run's writer ends before its project is closed.
  services_->WaitRecordingEnd();
  // The channel statistics are cleared before the new project takes the data.
  if (channel_page_info_ctrl_ != nullptr) channel_page_info_ctrl_->Reset();
  if (!services_->NewProject()) {
    // A failed project creation is reported as a full disk. OnDiskFull then finds nothing to stop
    // and shows its popup.
    PostMessage(kDiskFullMsg, 0, 0);
    return false;
  }
  bool started = services_->StartRecordingEngine();
  if (started && DeviceStartRecord() == 0) {
    // The idle device ends the run at once, so the next start and the close do not wait for it.
    services_->RequestRecordingStop();
    started = false;
  }
  RefreshCurrentPage();
  if (!started) {
    ShowNotice("未知错误，请尝试重新启动设备");
    return false;
  }
  // start_requested_ is set only after a successful start and is cleared by DoStopRecording and
  // Quit.
  start_requested_ = 1;
  // The record and animation timers run only during a run. OnRecordStopped kills them.
  skin::SetTimer(hwnd_, kRecordTimer, kRecordTimerMs, &TimerProc);
  skin::SetTimer(hwnd_, kAnimationTimer, kAnimationTimerMs, &TimerProc);
  // A remote start may come while a dialog covers the window and takes the device notices.
  RefreshMenu();
  ShowDeviceIcon();
  LOG(INFO) << "recording into " << ProjectGetName();
  return true;
}

bool MainDlg::DoStopRecording() {
  // The request flag is cleared even when no stop follows, for example when the device is idle.
  start_requested_ = 0;
  if (stopping_.load() || !IsDeviceRecording()) return false;
  const bool stopped = DeviceStopRecord() != 0;
  if (!stopped) {
    // The run goes on: nothing will end a wait for it, nor run what waited for its end.
    power_shutdown_pending_ = fpga_shutdown_pending_ = update_pending_ = false;
    ShowNotice("未知错误，请尝试重新启动设备");
    return false;
  }
  // stopping_ is set only after the device accepts the stop, and OnRecordStopped clears it. Until
  // then a new start is refused and the run key reads "stop".
  stopping_ = true;
  services_->RequestRecordingStop();
  return true;
}

void MainDlg::OnRecordStopped() {
  stopping_ = false;
  RefreshMenu();
  skin::KillTimer(hwnd_, kAnimationTimer);
  skin::KillTimer(hwnd_, kRecordTimer);
  ShowDeviceIcon();
  RefreshCurrentPage();
  UpdateDiskCapacity(false);
  // The dialog on top of the window stack, such as the stopping message, is told to close.
  skin::PostMessage(WindowStack::GetInstance()->Top(), kCloseDialogMsg, 0, 0);
  // Pending shutdowns and updates run last, after the window already shows the stopped state.
  RunPendingActions();
}

void MainDlg::OnDiskFull() {
  DoStopRecording();
  // DoModal keeps pumping messages, so another disk-full message can arrive while the popup is
  // open. The flag keeps a second popup from stacking on the first.
  if (disk_full_notice_open_) return;
  disk_full_notice_open_ = true;
  PopupMessageDlg dialog;
  dialog.title = "磁盘已满";
  dialog.tips1 = "Pelmar设备采集已经停止。";
  dialog.tips2 = "如需继续采集，请确保足够的存储空间。";
  dialog.set_main_dlg(this);
  dialog.DoModal(hwnd_);
  disk_full_notice_open_ = false;
}

void MainDlg::ShowDeviceError(unsigned code) {
  PopupMessageDlg dialog;
  dialog.title = "错误提示";
  // Codes 1 and 4 have their own messages; every other code gets the generic one.
  dialog.tips1 = code == 1   ? "DSP未能正常运行，请尝试重新启动设备"
                 : code == 4 ? "FPGA未能正常加载，请尝试重新启动设备"
                             : "未知错误，请尝试重新启动设备";
  dialog.tips2 = "如问题依旧，请联系技术支持做进一步处理";
  dialog.set_main_dlg(this);
  dialog.DoModal(hwnd_);
}

void MainDlg::Quit() {
  // Remote starts answer false from here on; the WM_CLOSE posted below finds nothing to stop.
  if (closing_.exchange(true)) return;
  start_requested_ = 0;
  // The device is told to stop only when it reports a run and no stop is already under way. Its
  // result is not checked here.
  if (!stopping_.load() && IsDeviceRecording()) {
    DeviceStopRecord();
    stopping_ = true;
    services_->RequestRecordingStop();
  }
  // No service thread may read the recording context being freed, and no settings apply may
  // outlive the windows.
  StopSharing();
  services_->WaitForNetworkApplies();
  services_->WaitRecordingEnd();
  // Close sends the close message back into OnClose, whose Quit call returns at the exchange
  // above.
  if (hwnd_ != nullptr && skin::IsWindow(hwnd_)) Close(2);
}

// Status area and sharing.

void MainDlg::StartSharing() {
  IComm* store = TorvaneProjectProxy::GetInstance()->comm();
  // The port comes from app_config.xml when that file loaded, and the default port otherwise.
  const uint16_t port =
      app_config_.root() != nullptr ? app_config_.GetNetServicePort() : AppConfigDocument::kDefaultPort;
  if (!network_sharing_) {
    network_sharing_ = services_->StartNetService(store, port, app_config_.GetNetServicePassword());
    if (!network_sharing_) LOG(ERROR) << "network service not started on port " << port;
  }
  // The USB service runs whatever became of the network service.
  if (!usb_running_) usb_running_ = services_->StartUsbService(store);
}

void MainDlg::StopSharing() {
  // Each service is stopped only when its flag shows it running, so repeated calls are harmless
  // and the flags always match what was started.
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
  // The toggle follows only the network flag. Stopping ends both services, while starting also
  // restarts USB if it had stopped.
  if (network_sharing_) {
    StopSharing();
  } else {
    StartSharing();
  }
}

void MainDlg::ShowIpAddress() {
  std::vector<NetworkAdapterInfo> adapters;
  // When no Ethernet adapter is found, the last shown address stays on screen.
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
    // The frame number alternates between 1 and 2 while recording. When no run is reported, it is
    // reset to 1.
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
  SetText("system_time", fmt::sprintf("%02d:%02d:%02d", now.wHour, now.wMinute, now.wSecond));
  SetText("system_date", fmt::sprintf("%04d-%02d-%02d", now.wYear, now.wMonth, now.wDay));
}

void MainDlg::ShowUsbDiskIcon(bool visible) { SetVisible("usb_device", visible); }

bool MainDlg::GetDiskSpace(uint64_t* free_bytes, uint64_t* total_bytes) {
  CHECK_OR_RETURN(free_bytes, false);
  CHECK_OR_RETURN(total_bytes, false);
  *free_bytes = 0;
  *total_bytes = 0;
  // Roots are read up to the first empty one, and a repeated root is counted once. Totals add up,
  // but free is the count of readable roots times the smallest free space. Example: 10 GiB and 30
  // GiB free gives 20 GiB.
  std::string roots[4];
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
    if (read > 0) *free_bytes = static_cast<uint64_t>(read) * smallest_free;
    return true;
  }
  std::string data_path;
  // The drive's space is read into the outputs. If the data path or the drive cannot be read, they
  // stay at zero, and the function returns true either way.
  if (app_config_.GetDataPath(&data_path)) GetDriveSpace(data_path, total_bytes, free_bytes);
  return true;
}

void MainDlg::UpdateDiskCapacity(bool check_quota) {
  uint64_t free = 0, total = 0;
  GetDiskSpace(&free, &total);
  if (check_quota) {
    // Storage size 0 sets no quota.
    const uint64_t limit = storage_size_ != 0 && storage_size_ < total ? storage_size_ : total;
    // Example: total 100 GiB, storage size 50 GiB and 45 GiB free gives 55 GiB used, which is at
    // least 50, so disk full is posted. Less than 4 GiB free posts it whatever the quota.
    if (total - free >= limit || free < kSingleDiskReserve) PostMessage(kDiskFullMsg, 0, 0);
  }
  // The shown values leave out the 4 GiB reserve and never go below zero. Example: 10 GiB free
  // shows 6 GiB.
  const uint64_t shown_free = free > kSingleDiskReserve ? free - kSingleDiskReserve : 0;
  const uint64_t shown_total = total > kSingleDiskReserve ? total - kSingleDiskReserve : 0;
  SetText("disk_storage_capacity", FormatBytes(shown_free, "B") + "/" + FormatBytes(shown_total, "B"));
  // The free share is truncated to a whole percent before it is subtracted. Example: 33.7% free
  // gives 33, so 67% used. At 90% or more, the bar uses the red image.
  const int used_percent = total == 0 ? 0 : 100 - static_cast<int>(static_cast<double>(free) / total * 100);
  auto* progress = dynamic_cast<skin::CProgressUI*>(m_PaintManager.FindControl("disk_progress"));
  CHECK_OR_RETURN(progress, );
  progress->SetForeImage(used_percent >= 90 ? "disk_capacity_foreground_red.png" : "disk_capacity_foreground.png");
  progress->SetValue(used_percent);
}

void MainDlg::ShowNotice(const std::string& text) {
  // The escaped text fills the %s of the notice markup.
  ShowPopupNotice(hwnd_, fmt::sprintf(kNoticeMarkup, XmlEscape(text)));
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

// Power and battery.

namespace {

constexpr char kOkOrEscMarkup[] =
    "<f 20><c #FFFFFF>按</c><c #FF0000> OK </c><c #FFFFFF>确定，</c></f><f 20><c #FFFFFF>按</c><c #00C0FF> ESC "
    "</c><c #FFFFFF>取消</c></f>";

// The order matches BatteryLevel's levels. Index 7 (percent0) is read from the file but never
// compared.
constexpr const char* kPercentKeys[8] = {"percent100", "percent90", "percent80", "percent60",
                                         "percent40",  "percent20", "percent10", "percent0"};

// A threshold of battery.xml; the default when it is missing or not a whole number.
int ReadThreshold(const TiXmlDocument* document, const char* table, int index, int default_value) {
  if (document == nullptr || document->RootElement() == nullptr) return default_value;
  std::string text;
  if (!xpath::EvaluateString(document, fmt::format("/battery/{}/{}/text()", table, kPercentKeys[index]), &text)) {
    return default_value;
  }
  int value = 0;
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, value);
  // The whole text must be one integer. An empty text, trailing spaces or any other character
  // gives the default.
  if (error != std::errc() || at != end || text.empty()) return default_value;
  return value;
}

}  // namespace

void MainDlg::LoadBatteryTables() {
  TiXmlDocument document;
  const std::string path = skin::CPaintManagerUI::GetInstancePath() + "battery.xml";
  const bool loaded = document.LoadFile(path.c_str());
  for (int i = 0; i < 8; ++i) {
    // When battery.xml is missing or does not parse, both tables take their defaults for all eight
    // entries.
    charge_table_[i] = ReadThreshold(loaded ? &document : nullptr, "charge", i, kChargeDefaults[i]);
    discharge_table_[i] = ReadThreshold(loaded ? &document : nullptr, "discharge", i, kDischargeDefaults[i]);
  }
}

// While charging, the level shown never drops below the last one; last_level_ of -1 means none has
// been shown yet. Example: 60 shown, then a reading of 40, keeps 60.
int MainDlg::ChargeLevel(int millivolts) {
  const int level = BatteryLevel(charge_table_, millivolts);
  if (last_level_ != -1 && level < last_level_) return last_level_;
  last_level_ = level;
  return level;
}

// While discharging, the level shown never rises above the last one. Example: 60 shown, then a
// reading of 80, keeps 60. Both directions share last_level_.
int MainDlg::DischargeLevel(int millivolts) {
  const int level = BatteryLevel(discharge_table_, millivolts);
  if (last_level_ != -1 && level > last_level_) return last_level_;
  last_level_ = level;
  return level;
}

void MainDlg::OnPowerStatus(unsigned status, int system_mv, int battery_mv) {
  // Status 1 shows a full, non-charging battery and resets the level to 100. Status 2 is charging
  // and clears both warnings. Status 3 is battery power, where a reading of 0 mV means no battery.
  switch (status) {
    case 1:
      ShowBatteryImage(100, false);
      last_level_ = 100;
      break;
    case 2:
      low_battery_warned_ = false;
      battery_empty_ = false;
      ShowBatteryImage(ChargeLevel(battery_mv), true);
      break;
    case 3:
      if (battery_mv == 0) {
        ShowBatteryImage(-1, false);
      } else if (battery_mv > system_mv) {
        const int level = DischargeLevel(battery_mv);
        ShowBatteryImage(level, false);
        if (level == 10 && !low_battery_warned_) {
          low_battery_warned_ = true;
          PostMessage(kBatteryLowMsg, 0, 0);
        }
        if (level == 0 && !battery_empty_) {
          battery_empty_ = true;
          PostMessage(kBatteryEmptyMsg, 0, 0);
        }
      } else if (battery_mv < system_mv) {
        ShowBatteryImage(DischargeLevel(battery_mv), false);
      }
      break;
    default:
      break;
  }
}

void MainDlg::ShowBatteryImage(int level, bool charging) {
  if (charging) {
    // Image names are built from the level: 80 gives charge80percent.png when charging or
    // 80percent.png otherwise, and a negative level gives nobattery.png.
    SetBkImage("electric_quantity", fmt::sprintf("file='charge%dpercent.png'", level));
  } else if (level >= 0) {
    SetBkImage("electric_quantity", fmt::sprintf("file='%dpercent.png'", level));
  } else {
    SetBkImage("electric_quantity", "file='nobattery.png'");
  }
}

void MainDlg::OnBatteryLow() {
  PopupMessageDlg dialog;
  dialog.title = "电量较低";
  dialog.tips1 = "为确保正常使用，请接入外部电源。";
  dialog.set_main_dlg(this);
  dialog.DoModal(hwnd_);
}

void MainDlg::OnBatteryEmpty() {
  // The run is stopped before the countdown dialog, so the data is closing while the message
  // counts down.
  DoStopRecording();
  PopupMessageDlg dialog;
  dialog.title = "电量过低";
  dialog.tips1 = "请接入外部电源。";
  dialog.tips2 = "为保护系统数据，设备将在10秒后关闭。";
  dialog.count_down = true;
  dialog.seconds_left = 10;
  dialog.set_main_dlg(this);
  dialog.DoModal(hwnd_);
  // External power that came back during the count-down cleared the flag.
  if (battery_empty_) services_->ShutdownSystem();
}

bool MainDlg::IsRunActive() { return stopping_.load() || IsDeviceRecording(); }

void MainDlg::ShowStoppingBeforeShutdown(const char* text) {
  if (!stopping_.load()) return;  // the stop was refused (or the run ended): nothing to wait for
  ModalMessageDlg dialog(text);
  dialog.set_main_dlg(this);
  dialog.DoModal(hwnd_);
}

void MainDlg::OnPowerKey() {
  // DoModal pumps messages, so another press could arrive while the dialog is open. The flag keeps
  // it to one power dialog.
  if (power_dialog_open_) return;
  power_dialog_open_ = true;
  if (IsRunActive()) {
    PopupMessageDlg dialog;
    dialog.title = "关机";
    dialog.tips1 = "设备正在运行，确认关闭？";
    dialog.message = kOkOrEscMarkup;
    dialog.set_main_dlg(this);
    power_shutdown_pending_ = false;
    // The run may have ended while the question was open: then OK shuts down at once, and no
    // flag is left for a later, unrelated stop.
    if (dialog.DoModal(hwnd_) == 1) {
      ActAfterRun(&power_shutdown_pending_, "正在停止设备，即将关机", &MainDlgServices::ShutdownSystem);
    }
  } else {
    power_shutdown_pending_ = false;
    services_->ShutdownSystem();
  }
  power_dialog_open_ = false;
}

void MainDlg::ActAfterRun(bool* pending, const char* wait_text, void (MainDlgServices::*action)()) {
  // During a run, the pending flag is set and the run stopped; RunPendingActions runs the action
  // once OnRecordStopped reports the end. If the device refuses the stop, DoStopRecording clears
  // the pending flags and the wait dialog is skipped. With no run, the action runs at once.
  if (IsRunActive()) {
    *pending = true;
    DoStopRecording();
    ShowStoppingBeforeShutdown(wait_text);
  } else {
    *pending = false;
    (services_.get()->*action)();
  }
}

void MainDlg::OnUpdateAccepted() {
  ActAfterRun(&update_pending_, "正在停止设备，即将升级", &MainDlgServices::UpdateSoftware);
}

void MainDlg::OnFpgaUpdated() {
  PopupMessageDlg dialog;
  dialog.title = "重启";
  dialog.tips1 = "FPGA升级完成，重启设备生效。";
  dialog.tips2 = "是否重启设备？";
  dialog.message = kOkOrEscMarkup;
  dialog.set_main_dlg(this);
  if (dialog.DoModal(hwnd_) != 1) return;
  ActAfterRun(&fpga_shutdown_pending_, "正在停止设备，即将关机", &MainDlgServices::ShutdownSystem);
}

void MainDlg::RunPendingActions() {
  // Returns at once when nothing is pending, so an ordinary stop never waits for the writer.
  if (!power_shutdown_pending_ && !fpga_shutdown_pending_ && !update_pending_) return;
  // The end of the run is reported before the final flush: the files are complete only once
  // the writer has ended.
  services_->WaitRecordingEnd();
  // Each flag is cleared before its action runs, so it cannot fire again on a later stop.
  if (power_shutdown_pending_) {
    power_shutdown_pending_ = false;
    services_->ShutdownSystem();
  }
  if (fpga_shutdown_pending_) {
    fpga_shutdown_pending_ = false;
    services_->ShutdownSystem();
  }
  if (update_pending_) {
    update_pending_ = false;
    services_->UpdateSoftware();
  }
}

// Automatic bit rates: a channel set to detect its rate takes the standard rate it measures.
void MainDlg::AdjustBitRates() {
  // Bit rates are not changed while a run is active or stopping.
  if (IsRunActive()) return;
  _PELMAR_CONFIG config{};
  config.selector = 255;
  if (DeviceGetConfig(&config) == 0) return;
  static const StandardBaudTable kStandardRates;
  bool changed = false;
  for (int channel = 0; channel < 8; ++channel) {
    _CAN_CHNL_CONFIG& can = config.can[channel];
    // Only channels with auto_baud set to 1 are adjusted. A failed rate read skips the channel.
    if (can.auto_baud != 1) continue;
    unsigned measured = 0;
    if (DeviceGetBaudRate(static_cast<uint8_t>(channel), &measured) == 0) continue;
    uint32_t rate = 0;
    uint16_t btr = 0;
    // The measured rate must match a standard entry, which gives the rate and its btr value;
    // unmatched channels are left as they are.
    if (!kStandardRates.Find(measured, &rate, &btr)) continue;
    uint32_t sample_rate = 0;
    // Only channels 0 to 3 have wave settings. The ratio starts at 10, GetSampleRatio gets the old
    // bit rate and sample rate, and the new sample rate follows the new bit rate through that
    // ratio.
    if (channel < 4) {
      uint32_t ratio = 10;
      GetSampleRatio(can.baud_rate, &ratio, config.wave[channel].sample_rate);
      sample_rate = GetSampleRate(rate, ratio);
    }
    // The config is written only when some rate or btr value differs, so a steady rate causes no
    // write and no refresh.
    if (can.baud_rate != rate || can.btr != btr || (channel < 4 && config.wave[channel].sample_rate != sample_rate)) {
      can.baud_rate = rate;
      can.btr = btr;
      if (channel < 4) config.wave[channel].sample_rate = sample_rate;
      changed = true;
    }
  }
  if (!changed) return;
  config.selector = 255;
  DeviceSetConfig(config);
  // After a write, a refresh message is posted with the device flag so the pages show the new
  // rates.
  PostMessage(kRefreshMsg, kRefreshDevice, 0);
}
