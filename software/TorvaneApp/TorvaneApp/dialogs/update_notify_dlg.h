// The update dialogs: the offer of a software update found by the update service (OK accepts,
// Esc refuses) and the running version after an update restarted the program. Both are
// centred, ignore soft keys and take Enter and Esc from the PC keyboard. User-interface thread.
#pragma once

#include <string>

#include "TorvaneApp/TorvaneApp/dialogs/modal_dialog_base.h"

class UpdateNotifyDlg : public ModalDialogBase<UpdateNotifyDlg> {
 public:
  std::string GetWindowClassName() const override { return "UpdateNotifyDlg"; }
  skin::RECT GetPlacement(skin::HWND parent, const skin::RECT& anchor) override;
  void OnWindowInit() override;
  void OnOkKey() override { Close(1); }

 protected:
  std::string GetSkinFile() const override { return "update_notify_dlg.xml"; }
  void OnFunctionKeyUp(int /*key*/) override {}
};

class UpdateResultDlg : public ModalDialogBase<UpdateResultDlg> {
 public:
  std::string GetWindowClassName() const override { return "UpdateResultDlg"; }
  skin::RECT GetPlacement(skin::HWND parent, const skin::RECT& anchor) override;
  void OnWindowInit() override;
  void OnOkKey() override { Close(1); }

 protected:
  std::string GetSkinFile() const override { return "update_result_dlg.xml"; }
  void OnFunctionKeyUp(int /*key*/) override {}
};

// The update offer as the windows show it on kUpdateReadyMsg (SetUpdateOfferDialog): an
// UpdateNotifyDlg over `parent`, its result.
int ShowUpdateOffer(skin::HWND parent);
