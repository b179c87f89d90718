/*
 * Shows a notice whose fields the opener fills before DoModal. OnWindowInit writes the title, tip
 * and message labels and, while counting, starts a one-second timer. Each tick of that timer
 * lowers seconds_left, refreshes the count-down label and closes the dialog with 1 once it reaches
 * 0. While Counting() holds, OnOkKey and OnCancelKey do nothing, so only the timer can close the
 * dialog.
 */
#include "TorvaneApp/TorvaneApp/dialogs/popup_message_dlg.h"

#include "TorvaneApp/TorvaneApp/window/utility.h"

PopupMessageDlg::PopupMessageDlg() = default;

PopupMessageDlg::~PopupMessageDlg() {
  // Runs whenever a count-down was asked for, even when OnWindowInit never started the timer
  // because seconds_left was below 1.
  if (count_down) StopTimer(kCountDownTimer);
}

skin::RECT PopupMessageDlg::GetPlacement(skin::HWND, const skin::RECT& anchor) { return anchor; }

void PopupMessageDlg::OnWindowInit() {
  SetLabelText("title", ColorFontText(title, 8, 0x00FFFFFF));
  SetLabelText("tips1", ColorFontText(tips1, 0, 0x00BBBBBB));
  SetLabelText("tips2", ColorFontText(tips2, 0, 0x00BBBBBB));
  // With count_down set and seconds_left 0, neither label shows and Counting() is false, so OK and
  // Esc close the dialog as usual.
  SetControlVisible("count_down", count_down && seconds_left >= 1);
  SetControlVisible("message", !count_down);
  SetLabelText("message", message.empty() ? std::string(kDefaultMessage) : message);
  // Counting() re-checks seconds_left > 0, so a zero or negative count never starts the timer.
  if (Counting()) {
    SetLabelText("count_down", std::to_string(seconds_left));
    StartTimer(kCountDownTimer, 1000);
  }
  ModalDialogImpl::OnWindowInit();
}

void PopupMessageDlg::SetTips1(const std::string& text) {
  tips1 = text;
  // Before the window exists only the field changes; OnWindowInit puts it on the label later.
  if (hwnd_ != nullptr) SetLabelText("tips1", ColorFontText(tips1, 0, 0x00BBBBBB));
}

void PopupMessageDlg::OnOkKey() {
  if (!Counting()) Close(1);
}

void PopupMessageDlg::OnCancelKey() {
  if (!Counting()) Close(2);
}

bool PopupMessageDlg::ResponseDefaultKeyEvent(skin::WPARAM) { return false; }

void PopupMessageDlg::OnTimer(unsigned timer_id) {
  if (timer_id != kCountDownTimer) return;
  // With seconds_left 3 the label reads 2, then 1, then 0; on that third tick the timer stops and
  // the dialog closes with 1.
  --seconds_left;
  SetLabelText("count_down", std::to_string(seconds_left));
  if (seconds_left <= 0) {
    StopTimer(kCountDownTimer);
    Close(1);
  }
}
