/*
 * Keeps one pane per id and paints the status bar. The separator pane holds the message text,
 * starting with a fixed default, while each lock-key pane shows its key name in grey.
 * SetIndicators replaces all panes, and both it and SetPaneText invalidate the bar so the next
 * paint shows the change.
 */
#include "platform/toolkit/status_bar.h"

#include "platform/toolkit/gdi.h"

namespace toolkit {
namespace {

// The host's lock keys cannot be read here: the indicators show their names dimmed.
const char* IndicatorText(UINT id) {
  switch (id) {
    case ID_INDICATOR_CAPS:
      return "CAP";
    case ID_INDICATOR_NUM:
      return "NUM";
    case ID_INDICATOR_SCRL:
      return "SCRL";
    default:
      return "";
  }
}

constexpr int kIndicatorWidth = 48;

}  // namespace

BOOL CStatusBar::Create(CWnd* parent) {
  // Created zero wide and kHeight tall; the frame's layout gives the bar its real width and place.
  return CWnd::Create(nullptr, nullptr, skin::WS_CHILD | skin::WS_VISIBLE, CRect(0, 0, 0, kHeight), parent, 0xE801);
}

BOOL CStatusBar::SetIndicators(const UINT* ids, int count) {
  // A null array or a negative count leaves the panes as they were and returns 0; a count of zero
  // clears them.
  if (ids == nullptr || count < 0) return 0;
  panes_.clear();
  for (int i = 0; i < count; ++i) panes_.push_back({ids[i], ids[i] == ID_SEPARATOR ? "就绪" : IndicatorText(ids[i])});
  Invalidate();
  return 1;
}

void CStatusBar::SetPaneText(int index, const std::string& text) {
  if (index < 0 || index >= GetPaneCount()) return;
  panes_[index].text = text;
  Invalidate();
}

std::string CStatusBar::GetPaneText(int index) const {
  // An index out of range reads as an empty string rather than failing.
  return index >= 0 && index < GetPaneCount() ? panes_[index].text : "";
}

void CStatusBar::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  dc.FillSolidRect(&client, GetSysColor(COLOR_BTNFACE));
  dc.SetBkMode(TRANSPARENT);
  // Indicators from the right edge, the message pane takes the rest.
  int right = client.right - 2;
  // Walks from the last pane to the first, so indicators stack leftward from the right edge, each
  // kIndicatorWidth wide with a 2 pixel gap, and the separator spans from x = 2 to where the walk
  // stopped; on a 300 wide bar with a separator and three indicators, right goes 298, 248, 198,
  // 148, so the message pane covers 2..148.
  for (auto it = panes_.rbegin(); it != panes_.rend(); ++it) {
    const bool message = it->id == ID_SEPARATOR;
    CRect pane(message ? 2 : right - kIndicatorWidth, 2, right, client.bottom - 2);
    CPen shadow(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    dc.SelectObject(&shadow);
    dc.MoveTo(pane.left, pane.bottom - 1);
    dc.LineTo(pane.left, pane.top);
    dc.LineTo(pane.right, pane.top);
    dc.SelectObject(static_cast<CPen*>(nullptr));
    dc.SetTextColor(GetSysColor(message ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    CRect text(pane.left + 4, pane.top, pane.right - 2, pane.bottom);
    // Indicator names are centred in their pane, and the message is left-aligned.
    dc.DrawText(it->text, &text, DT_VCENTER | DT_SINGLELINE | (message ? 0 : DT_CENTER));
    right = pane.left - 2;
  }
}

}  // namespace toolkit
