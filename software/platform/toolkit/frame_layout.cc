// The frame's layout of its bars and the idle pass over the ribbon: apart from the frame, which
// the bars are built on.
#include "platform/toolkit/frame.h"
#include "platform/toolkit/ribbon.h"
#include "platform/toolkit/status_bar.h"

namespace toolkit {

void CFrameWnd::RecalcLayout() {
  if (m_hWnd == nullptr) return;
  CRect client;
  GetClientRect(&client);
  int top = 0;
  int bottom = client.bottom;
  if (ribbon_ != nullptr && ribbon_->GetSafeHwnd() != nullptr) {
    top = ribbon_->GetHeight();
    ribbon_->MoveWindow(0, 0, client.right, top);
  }
  if (status_ != nullptr && status_->GetSafeHwnd() != nullptr) {
    bottom = client.bottom - status_->GetHeight();
    status_->MoveWindow(0, bottom, client.right, status_->GetHeight());
  }
  if (view_ != nullptr && view_->GetSafeHwnd() != nullptr) view_->MoveWindow(0, top, client.right, bottom - top);
}

void CFrameWnd::OnIdleUpdateCmdUI() {
  if (ribbon_ != nullptr) ribbon_->UpdateControls(this);
}

}  // namespace toolkit
