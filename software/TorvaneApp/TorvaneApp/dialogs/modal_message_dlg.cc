/*
 * Shows a message with a row of dots that a one-second timer advances. While the main window is
 * not stopping, each tick also asks the device for its status. If the status cannot be read or
 * lacks the recording bit, the tick posts kCloseDialogMsg to this window. HandleCustomMessage
 * closes with 1 on that message and on the same message from elsewhere.
 */
#include "TorvaneApp/TorvaneApp/dialogs/modal_message_dlg.h"

#include <utility>

#include "TorvaneApp/TorvaneApp/bridges/device_project_calls.h"
#include "TorvaneApp/TorvaneApp/window/utility.h"
#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "platform/base/logging.h"
#include "platform/skin/user.h"

// Example: tick 4 gives 4 % 3 = 1, so the loop runs for i = 0 and 1 and returns ". . ".
std::string ProgressDots(int tick) {
  std::string dots;
  for (int i = 0; i <= tick % 3; ++i) dots += ". ";
  return dots;
}

ModalMessageDlg::ModalMessageDlg(std::string message) : message_(std::move(message)) {}

ModalMessageDlg::~ModalMessageDlg() { StopTimer(kAnimationTimer); }

skin::RECT ModalMessageDlg::GetPlacement(skin::HWND, const skin::RECT& anchor) { return anchor; }

void ModalMessageDlg::OnWindowInit() {
  SetLabelText("message_title", ColorFontText(message_, 8, 0x00FFFFFF));
  SetLabelText("progress_bar", ColorFontText(". . .", 8, 0x00FFFFFF));
  // The label starts with three dots; the first tick, a second later, draws one dot because ticks_
  // is still 0.
  StartTimer(kAnimationTimer, 1000);
  ModalDialogImpl::OnWindowInit();
}

void ModalMessageDlg::OnTimer(unsigned timer_id) {
  if (timer_id != kAnimationTimer) return;
  if (DEBUG_CHECK(main_dlg_ptr_) && !main_dlg_ptr_->IsStopping()) {
    unsigned status = 0;
    if (!DeviceGetStatus(&status) || (status & kDeviceStatusRecording) == 0) {
      // The close goes through the message queue to HandleCustomMessage, the same path as an
      // outside close message; returning skips redrawing the dots.
      skin::PostMessage(hwnd_, kCloseDialogMsg, 0, 0);
      return;
    }
  }
  SetLabelText("progress_bar", ColorFontText(ProgressDots(ticks_), 8, 0x00FFFFFF));
  ++ticks_;
}

skin::LRESULT ModalMessageDlg::HandleCustomMessage(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam,
                                                   bool& handled) {
  if (message == kCloseDialogMsg) Close(1);
  return ModalDialogImpl::HandleCustomMessage(message, wparam, lparam, handled);
}

// Every key is reported as not handled and gets no action from this dialog.
skin::LRESULT ModalMessageDlg::OnKeyDown(skin::UINT, skin::WPARAM, skin::LPARAM, bool& handled) {
  handled = false;
  return 0;
}
