/*
 * Runs the FPGA updater as a child process and waits for it. OK marks the dialog running, launches
 * the updater and starts a one-second timer. Each tick polls the process without waiting and
 * advances the dots while it runs. Once it has ended, or was never started, the tick records the
 * result, closes the handle, stops the timer and posts kUpdaterExitedMsg, whose handler closes the
 * dialog with result_.
 */
#include "TorvaneApp/TorvaneApp/dialogs/wait_modal_message_dlg.h"

#include <string>

#include "TorvaneApp/TorvaneApp/dialogs/modal_message_dlg.h"
#include "TorvaneApp/TorvaneApp/dialogs/popup_message_dlg.h"
#include "TorvaneApp/TorvaneApp/window/utility.h"
#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "platform/base/logging.h"
#include "platform/os/process.h"
#include "platform/os/program_folder.h"
#include "platform/skin/user.h"

namespace {
constexpr size_t kMaxPath = 260;
}  // namespace

WaitModalMessageDlg::WaitModalMessageDlg() = default;

// Covers a dialog destroyed while the updater still runs: the timer stops and the handle is
// closed, which leaves the process itself running.
WaitModalMessageDlg::~WaitModalMessageDlg() {
  StopTimer(kAnimationTimer);
  CloseProcess();
}

skin::RECT WaitModalMessageDlg::GetPlacement(skin::HWND, const skin::RECT& anchor) { return anchor; }

void WaitModalMessageDlg::OnWindowInit() {
  SetLabelText("message_current_version", current_version_line);
  SetLabelText("message_new_version", new_version_line);
  SetLabelText("progress_bar", prompt_line);
  ModalDialogImpl::OnWindowInit();
}

// running_ keeps a second OK from starting another updater. The timer starts even when
// StartUpdater fails: its first tick finds process_ null and ends the dialog with kFailed.
void WaitModalMessageDlg::OnOkKey() {
  if (running_) return;
  running_ = true;
  StartUpdater();
  StartTimer(kAnimationTimer, 1000);
}

void WaitModalMessageDlg::OnCancelKey() {
  if (!running_) Close(2);
}

skin::LRESULT WaitModalMessageDlg::OnKeyDown(skin::UINT, skin::WPARAM wparam, skin::LPARAM, bool& handled) {
  if (wparam == skin::VK_ESCAPE) OnCancelKey();
  handled = false;
  return 0;
}

void WaitModalMessageDlg::StartUpdater() {
  char path[kMaxPath];
  const os::DWORD length = os::GetModuleFileName(nullptr, path, kMaxPath);
  // A cut path would name another file: no start.
  if (length == 0 || length >= kMaxPath) {
    LOG(ERROR) << "the program's path is too long to find the FPGA updater";
    return;
  }
  std::string file(path, length);
  // Replaces the name after the last backslash, so C:\App\TorvaneApp.exe becomes
  // C:\App\Gatewright.exe. A path with no backslash gives \Gatewright.exe.
  file = file.substr(0, file.rfind('\\') == std::string::npos ? 0 : file.rfind('\\')) + "\\Gatewright.exe";
  os::SHELLEXECUTEINFO info;
  // SEE_MASK_NOCLOSEPROCESS has hProcess filled in, the handle OnTimer polls.
  info.fMask = os::SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = "open";
  info.lpFile = file.c_str();
  info.lpParameters = "";
  info.nShow = 0;
  if (!os::ShellExecuteEx(&info)) {
    LOG(ERROR) << "the FPGA updater " << file << " cannot be started (error " << os::GetLastError() << ")";
    return;
  }
  process_ = info.hProcess;
}

void WaitModalMessageDlg::OnTimer(unsigned timer_id) {
  if (timer_id != kAnimationTimer || !running_) return;
  // A zero timeout only polls. Any answer but WAIT_TIMEOUT, including a failed wait, counts as the
  // end. exit_code starts at 1, so a failed GetExitCodeProcess also counts as a failure.
  if (process_ == nullptr || os::WaitForSingleObject(process_, 0) != os::WAIT_TIMEOUT) {
    os::DWORD exit_code = 1;
    if (process_ == nullptr || !os::GetExitCodeProcess(process_, &exit_code) || exit_code != 0) {
      LOG(ERROR) << "the FPGA update failed"
                 << (process_ != nullptr ? " with exit code " + std::to_string(exit_code) : "");
      result_ = kFailed;
    }
    CloseProcess();
    running_ = false;
    StopTimer(kAnimationTimer);
    skin::PostMessage(hwnd_, kUpdaterExitedMsg, 0, 0);
    return;
  }
  SetLabelText("progress_bar", ColorFontText(ProgressDots(ticks_), 8, 0x00FFFFFF));
  ++ticks_;
}

skin::LRESULT WaitModalMessageDlg::HandleCustomMessage(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam,
                                                       bool& handled) {
  if (message == kUpdaterExitedMsg) Close(static_cast<skin::UINT>(result_));
  return ModalDialogImpl::HandleCustomMessage(message, wparam, lparam, handled);
}

// Setting process_ to null makes the destructor's later call do nothing.
void WaitModalMessageDlg::CloseProcess() {
  if (process_ == nullptr) return;
  os::CloseHandle(process_);
  process_ = nullptr;
}

int RunFpgaUpdate(skin::HWND parent, const std::string& current_version_line, const std::string& new_version_line,
                  const std::string& prompt_line) {
  WaitModalMessageDlg dialog;
  dialog.current_version_line = current_version_line;
  dialog.new_version_line = new_version_line;
  dialog.prompt_line = prompt_line;
  const int result = dialog.DoModal(parent);
  if (result == WaitModalMessageDlg::kFailed) {
    PopupMessageDlg notice;
    notice.title = "FPGA升级失败";
    notice.DoModal(parent);
  }
  return result;
}
