// A confirmation with a title and two detail lines: 1 when confirmed ("button_ok", the OK key,
// Enter), 2 when refused ("button_cancel", Esc, or a soft key). Placed beside the soft key
// that opened it. User-interface thread.
#pragma once

#include <string>

#include "TorvaneApp/TorvaneApp/dialogs/modal_dialog_base.h"

class MessageBoxDlg : public ModalDialogBase<MessageBoxDlg> {
 public:
  // The kind is the opener's own note; the dialog does not read it. Texts are shown unchanged
  // (rich-text markup).
  MessageBoxDlg(int kind, std::string title, std::string detail_1, std::string detail_2);
  ~MessageBoxDlg() override;

  std::string GetWindowClassName() const override { return "MessageBoxDlg"; }
  skin::RECT GetPlacement(skin::HWND parent, const skin::RECT& anchor) override;
  void OnWindowInit() override;
  void OnOkKey() override;

 protected:
  std::string GetSkinFile() const override { return "message_box_dlg.xml"; }
  void Notify(skin::TNotifyUI& msg) override;

 private:
  [[maybe_unused]] const int kind_;
  const std::string title_;
  const std::string detail_1_;
  const std::string detail_2_;
};
