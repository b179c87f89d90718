// The wait notice shown while a recording stops: a message and a row of dots that moves once a
// second. It closes with 1 on kCloseDialogMsg (the main window's, when the recording engine
// reported the end), or by itself once a tick finds the device no longer recording while the
// main window is not stopping. The keys do nothing. The opener sets the main window.
// User-interface thread.
#pragma once

#include <string>

#include "TorvaneApp/TorvaneApp/dialogs/modal_dialog_base.h"

// ". " repeated (tick modulo 3) + 1 times: one, two and three dots in turn.
std::string ProgressDots(int tick);

class ModalMessageDlg : public ModalDialogBase<ModalMessageDlg> {
 public:
  static constexpr unsigned kAnimationTimer = 10050;

  explicit ModalMessageDlg(std::string message);
  ~ModalMessageDlg() override;

  std::string GetWindowClassName() const override { return "ModalMessageDlg"; }
  // The anchor rectangle itself.
  skin::RECT GetPlacement(skin::HWND parent, const skin::RECT& anchor) override;
  void OnWindowInit() override;
  void OnOkKey() override {}

 protected:
  std::string GetSkinFile() const override { return "modal_message_dlg.xml"; }
  skin::LRESULT HandleCustomMessage(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam,
                                    bool& handled) override;
  skin::LRESULT OnKeyDown(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam, bool& handled) override;
  void OnCancelKey() override {}
  void OnFunctionKeyUp(int /*key*/) override {}
  void OnTimer(unsigned timer_id) override;

 private:
  const std::string message_;
  int ticks_ = 0;
};
