// A titled notice: OK closes it with 1 and Esc with 2; with a count-down it shows the seconds
// left, ignores OK and Esc and closes itself with 1 at 0. Soft keys are ignored. The opener
// fills the fields before DoModal. User-interface thread.
#pragma once

#include <string>

#include "TorvaneApp/TorvaneApp/dialogs/modal_dialog_base.h"

class PopupMessageDlg : public ModalDialogBase<PopupMessageDlg> {
 public:
  static constexpr unsigned kCountDownTimer = 10060;
  // Shown when the message is empty.
  static constexpr char kDefaultMessage[] = "<f 20><c #FFFFFF>按</c><c #00C0FF> ESC </c><c #FFFFFF>关闭</c></f>";

  PopupMessageDlg();
  ~PopupMessageDlg() override;

  std::string GetWindowClassName() const override { return "PopupMessageDlg"; }
  // The anchor rectangle itself.
  skin::RECT GetPlacement(skin::HWND parent, const skin::RECT& anchor) override;
  void OnWindowInit() override;
  void OnOkKey() override;
  // Changes the first tip line of the open dialog (and of a later showing).
  void SetTips1(const std::string& text);

  std::string title;
  std::string tips1;
  std::string tips2;
  std::string message;  // rich text
  bool count_down = false;
  int seconds_left = 0;

 protected:
  std::string GetSkinFile() const override { return "popup_message_dlg.xml"; }
  bool ResponseDefaultKeyEvent(skin::WPARAM wparam) override;
  void OnCancelKey() override;
  void OnFunctionKeyUp(int /*key*/) override {}
  void OnTimer(unsigned timer_id) override;

 private:
  bool Counting() const { return count_down && seconds_left > 0; }
};
