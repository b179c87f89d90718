/*
 * Fills the update dialogs' version labels with markup lines and shows the update offer modally.
 * Both dialogs place themselves exactly on the anchor rectangle, set their labels before the base
 * OnWindowInit, and share the current-version line. ShowUpdateOffer returns DoModal's result,
 * which the tests read as 1 for OK and 2 for Esc.
 */
#include "TorvaneApp/TorvaneApp/dialogs/update_notify_dlg.h"

#include <fmt/printf.h>

#include "TorvaneApp/TorvaneApp/config/version_text.h"

namespace {

std::string CurrentVersionLine() {
  // %s inserts the version text as it is, so an empty version leaves the colour tags around
  // nothing.
  return fmt::sprintf("<f 4><c #BBBBBB>当前版本：</c></f><f 6><c #FFFFFF>%s</c></f>", GetCurrentVersionText());
}

}  // namespace

skin::RECT UpdateNotifyDlg::GetPlacement(skin::HWND, const skin::RECT& anchor) { return anchor; }

void UpdateNotifyDlg::OnWindowInit() {
  SetLabelText("current_version", CurrentVersionLine());
  SetLabelText("update_version",
               fmt::sprintf("<f 4><c #BBBBBB>升级版本：</c></f><f 6><c #FFFFFF>%s</c></f>", GetUpdateVersionText()));
  ModalDialogImpl::OnWindowInit();
}

skin::RECT UpdateResultDlg::GetPlacement(skin::HWND, const skin::RECT& anchor) { return anchor; }

void UpdateResultDlg::OnWindowInit() {
  SetLabelText("current_version", CurrentVersionLine());
  ModalDialogImpl::OnWindowInit();
}

int ShowUpdateOffer(skin::HWND parent) {
  UpdateNotifyDlg dialog;
  return dialog.DoModal(parent);
}
