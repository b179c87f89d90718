/*
 * Fills the confirmation's title and two detail labels at window init, and turns "button_ok",
 * "button_cancel" and the OK key into results 1 and 2.
 */
#include "TorvaneApp/TorvaneApp/dialogs/message_box_dlg.h"

#include <utility>

MessageBoxDlg::MessageBoxDlg(int kind, std::string title, std::string detail_1, std::string detail_2)
    : kind_(kind), title_(std::move(title)), detail_1_(std::move(detail_1)), detail_2_(std::move(detail_2)) {}

MessageBoxDlg::~MessageBoxDlg() = default;

skin::RECT MessageBoxDlg::GetPlacement(skin::HWND parent, const skin::RECT& anchor) {
  return AnchoredPlacement(parent, anchor, 38);
}

void MessageBoxDlg::OnWindowInit() {
  SetLabelText("delete_message", title_);
  SetLabelText("message_detail_1", detail_1_);
  SetLabelText("message_detail_2", detail_2_);
  ModalDialogImpl::OnWindowInit();
}

void MessageBoxDlg::OnOkKey() { Close(1); }

void MessageBoxDlg::Notify(skin::TNotifyUI& msg) {
  if (msg.sType == "click" && msg.pSender != nullptr) {
    if (msg.pSender->GetName() == "button_ok") {
      Close(1);
    } else if (msg.pSender->GetName() == "button_cancel") {
      Close(2);
    }
  }
  // The base still runs after a button closes the dialog, so "windowinit" and the skin's
  // "close_button" keep their base handling.
  ModalDialogImpl::Notify(msg);
}
