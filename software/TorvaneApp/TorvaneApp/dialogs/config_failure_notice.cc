/*
 * Shows a modal message titled with the configuration-failure text over the given window.
 */
#include "TorvaneApp/TorvaneApp/dialogs/config_failure_notice.h"

#include "TorvaneApp/TorvaneApp/dialogs/popup_message_dlg.h"

void ShowConfigFailureNotice(skin::HWND parent) {
  PopupMessageDlg notice;
  notice.title = kConfigFailedText;
  notice.DoModal(parent);
}
