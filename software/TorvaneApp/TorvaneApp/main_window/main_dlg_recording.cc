// The main window's recording control: start and stop on the window's thread, the end of a run
// and what waited for it, the disk-full and device-error notices, and the close.
#include <string>

#include "TorvaneApp/TorvaneApp/bridges/device_project_calls.h"
#include "TorvaneApp/TorvaneApp/dialogs/popup_message_dlg.h"
#include "TorvaneApp/TorvaneApp/main_window/channel_info.h"
#include "TorvaneApp/TorvaneApp/main_window/main_dlg.h"
#include "TorvaneApp/TorvaneApp/main_window/main_dlg_internal.h"
#include "TorvaneApp/TorvaneApp/system/drive_info.h"
#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "TorvaneApp/TorvaneApp/window/window_stack.h"
#include "platform/base/logging.h"
#include "platform/skin/user.h"

using main_dlg_internal::kMultiDiskReserve;
using main_dlg_internal::kPowerOffQuestion;
using main_dlg_internal::kSingleDiskReserve;
using main_dlg_internal::ReadStatus;

void MainDlg::ToggleRecording() {
  if (IsDeviceRecording()) {
    DoStopRecording();
  } else {
    DoStartRecording();
  }
}

bool MainDlg::IsRecordingBusy() { return stopping_.load() || IsDeviceRecording(); }

bool MainDlg::IsDeviceRecording() {
  unsigned status = 0;
  return ReadStatus(&status) && (status & kDeviceStatusRecording) != 0;
}

bool MainDlg::HasEnoughFreeSpace() {
  std::string roots[4];
  if (app_config_.GetDiskRoots(roots)) {
    for (const std::string& root : roots) {
      if (root.empty()) continue;
      uint64_t total = 0, free = 0;
      if (GetDriveSpace(root, &total, &free) && free <= kMultiDiskReserve) return false;
    }
    return true;
  }
  std::string data_path;
  if (!app_config_.GetDataPath(&data_path)) return true;
  uint64_t total = 0, free = 0;
  return !GetDriveSpace(data_path, &total, &free) || free > kSingleDiskReserve;
}

bool MainDlg::DoStartRecording() {
  if (closing_.load() || stopping_.load()) return false;
  unsigned status = 0;
  if (!ReadStatus(&status) || (status & kDeviceStatusIdle) == 0) return false;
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
  if (channel_page_info_ctrl_ != nullptr) channel_page_info_ctrl_->Reset();
  if (!services_->NewProject()) {
    PostMessage(kDiskFullMsg, 0, 0);
    return false;
  }
  // The engine takes the configuration the device starts with: no change gets between them.
  bool engine_started = false;
  const bool started =
      DeviceStartRecordAfter([this] { return services_->StartRecordingEngine(); }, &engine_started) != 0;
  if (engine_started && !started) {
    // The idle device ends the run at once, so the next start and the close do not wait for it.
    services_->RequestRecordingStop();
  }
  RefreshCurrentPage();
  if (!started) {
    ShowNotice("未知错误，请尝试重新启动设备");
    return false;
  }
  start_requested_ = 1;
  skin::SetTimer(hwnd_, kRecordTimer, kRecordTimerMs, &TimerProc);
  skin::SetTimer(hwnd_, kAnimationTimer, kAnimationTimerMs, &TimerProc);
  // A remote start may come while a dialog covers the window and takes the device notices.
  RefreshMenu();
  ShowDeviceIcon();
  LOG(INFO) << "recording into " << ProjectGetName();
  return true;
}

bool MainDlg::DoStopRecording() {
  start_requested_ = 0;
  if (stopping_.load() || !IsDeviceRecording()) return false;
  const bool stopped = DeviceStopRecord() != 0;
  if (!stopped) {
    // The run goes on: nothing will end a wait for it, nor run what waited for its end.
    power_shutdown_pending_ = fpga_shutdown_pending_ = update_pending_ = false;
    ShowNotice("未知错误，请尝试重新启动设备");
    return false;
  }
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
  skin::PostMessage(WindowStack::GetInstance()->Top(), kCloseDialogMsg, 0, 0);
  if (power_question_ != nullptr && !IsRunActive()) power_question_->SetTips1(kPowerOffQuestion);
  RunPendingActions();
}

void MainDlg::OnDiskFull() {
  DoStopRecording();
  if (disk_full_notice_open_) return;
  disk_full_notice_open_ = true;
  ShowPopup(
      {.title = "磁盘已满", .tips1 = "Pelmar设备采集已经停止。", .tips2 = "如需继续采集，请确保足够的存储空间。"});
  disk_full_notice_open_ = false;
}

void MainDlg::ShowDeviceError(unsigned code) {
  ShowPopup({.title = "错误提示",
             .tips1 = code == 1   ? "DSP未能正常运行，请尝试重新启动设备"
                      : code == 4 ? "FPGA未能正常加载，请尝试重新启动设备"
                                  : "未知错误，请尝试重新启动设备",
             .tips2 = "如问题依旧，请联系技术支持做进一步处理"});
}

void MainDlg::Quit() {
  // Remote starts answer false from here on; the WM_CLOSE posted below finds nothing to stop.
  if (closing_.exchange(true)) return;
  start_requested_ = 0;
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
  if (hwnd_ != nullptr && skin::IsWindow(hwnd_)) Close(2);
}

void MainDlg::RunPendingActions() {
  if (!power_shutdown_pending_ && !fpga_shutdown_pending_ && !update_pending_) return;
  // The end of the run is reported before the final flush: the files are complete only once
  // the writer has ended.
  services_->WaitRecordingEnd();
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
