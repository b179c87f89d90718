/*
 * Implements the dialog controls: each public operation either sends a message to the control's
 * window, so that WindowProc does the work on the owner thread, or, while there is no window yet,
 * acts on the object's own fields. Each class's WindowProc handles its own messages and passes the
 * rest to CControlWnd::WindowProc. That base handles text and enabling, tells the parent when the
 * focus moves, and hands the dialog keys to the parent before CWnd sees anything else. The list
 * box keeps its items, selection and top row in members. ScrollTo keeps the top row within range,
 * and ScrollTrack and ScrollThumb derive the scroll bar from VisibleRows, so painting and mouse
 * clicks use the same geometry.
 */
#include "platform/toolkit/controls.h"

#include <algorithm>

namespace toolkit {
namespace {

constexpr COLORREF kBorder = RGB(172, 172, 172);

// Draws a one-pixel frame by giving both edges of the 3D rectangle the same colour.
void Outline(CDC& dc, const RECT& r, COLORREF colour) { dc.Draw3dRect(&r, colour, colour); }

}  // namespace

// ---- common ----

void CControlWnd::SetText(const std::string& text) {
  // Without a window there is no owner thread to send to, so the text is set on the object
  // directly.
  if (m_hWnd == nullptr) {
    SetWindowText(text);
    return;
  }
  // The caller waits while the message is handled, so text.c_str() stays valid until WindowProc
  // has taken the text.
  SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void CControlWnd::Enable(bool enable) {
  // Before the window exists, enabling does nothing.
  if (m_hWnd != nullptr) SendMessage(kControlEnable, enable ? 1 : 0, 0);
}

LRESULT CControlWnd::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SETTEXT) {
    // A null pointer gives empty text; the control repaints and answers 1.
    SetWindowText(lparam != 0 ? reinterpret_cast<const char*>(lparam) : "");
    Invalidate();
    return 1;
  }
  if (message == kControlEnable) {
    // Only a real change of state is applied and repainted, so repeated calls with the same value
    // cost nothing.
    if ((IsWindowEnabled() != 0) != (wparam != 0)) {
      EnableWindow(wparam != 0 ? 1 : 0);
      Invalidate();
    }
    return 0;
  }
  // The base handling runs first; the parent is then told which control it was, so it can repaint
  // whatever depends on the focus (the dialog repaints its default button).
  if ((message == skin::WM_SETFOCUS || message == skin::WM_KILLFOCUS) && GetParentHwnd() != nullptr) {
    const LRESULT handled = CWnd::WindowProc(message, wparam, lparam);
    skin::SendMessage(GetParentHwnd(), kControlFocusMoved, 0, reinterpret_cast<LPARAM>(m_hWnd));
    return handled;
  }
  // The dialog's keys (Enter, Esc, Alt and a letter) reach the dialog from any of its controls.
  const bool dialog_key = (message == skin::WM_KEYDOWN && (wparam == skin::VK_RETURN || wparam == skin::VK_ESCAPE)) ||
                          message == skin::WM_SYSKEYDOWN;
  // Enter, Esc and every Alt key go to the parent and return its answer; the control's own base
  // handling never sees them.
  if (dialog_key && GetParentHwnd() != nullptr) return skin::SendMessage(GetParentHwnd(), message, wparam, lparam);
  return CWnd::WindowProc(message, wparam, lparam);
}

// ---- buttons ----

int CButton::GetCheck() { return m_hWnd != nullptr ? static_cast<int>(SendMessage(BM_GETCHECK)) : checked_; }

// Without a window the check is stored as a bool (GetCheck then answers 0 or 1); with a window,
// any nonzero value checks the button.
void CButton::SetCheck(int check) {
  if (m_hWnd != nullptr) {
    SendMessage(BM_SETCHECK, check);
  } else {
    checked_ = check != 0;
  }
}

// Setting the same state again does not repaint.
void CButton::SetDefault(bool default_button) {
  if (default_ == default_button) return;
  default_ = default_button;
  if (m_hWnd != nullptr) Invalidate();
}

void CButton::Click() {
  // Nothing happens when there is no window, when the button is disabled, or when it is a group
  // box.
  if (m_hWnd == nullptr || !IsWindowEnabled() || kind_ == ButtonKind::kGroupBox) return;
  // The check box toggles before the parent is told, so the parent's handler reads the new state.
  if (kind_ == ButtonKind::kCheckBox) {
    checked_ = !checked_;
    Invalidate();
  }
  // BN_CLICKED is 0, so wParam is just the control id: for id 1, wParam is 1.
  skin::SendMessage(GetParentHwnd(), skin::WM_COMMAND, (BN_CLICKED << 16) | GetDlgCtrlID(),
                    reinterpret_cast<LPARAM>(m_hWnd));
}

LRESULT CButton::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case BM_GETCHECK:
      return checked_ ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
      checked_ = wparam != 0;
      Invalidate();
      return 0;
    case skin::WM_LBUTTONDOWN:
      // Pressing only marks the button; whether it was a click is decided when the button is
      // released.
      pressed_ = true;
      Invalidate();
      return 0;
    case skin::WM_LBUTTONUP: {
      const bool was = pressed_;
      pressed_ = false;
      Invalidate();
      RECT client;
      GetClientRect(&client);
      const int x = skin::GET_X_LPARAM(lparam), y = skin::GET_Y_LPARAM(lparam);
      // It is a click only if the press began on this button and the release is inside its client
      // area; a release at x = -1 after dragging off clears the pressed look without clicking.
      if (was && x >= 0 && y >= 0 && x < client.right && y < client.bottom) Click();
      return 0;
    }
    default:
      return CControlWnd::WindowProc(message, wparam, lparam);
  }
}

void CButton::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  const bool enabled = IsWindowEnabled() != 0;
  dc.FillSolidRect(&client, GetSysColor(COLOR_BTNFACE));
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  switch (kind_) {
    case ButtonKind::kPush: {
      // The pressed fill stays one pixel inside the edge, so the outline still shows over it.
      if (pressed_) {
        CRect inner = client;
        inner.DeflateRect(1, 1);
        dc.FillSolidRect(&inner, RGB(204, 228, 247));
      }
      // The default frame only where Enter goes now: one dialog's, not that of the dialog
      // under a box.
      const HWND focus = skin::GetFocus(), dialog = GetParentHwnd();
      // The focus may belong to a control of this dialog; the cast tells whether it is one of this
      // toolkit's controls, so that its parent can be compared.
      const auto* control = dynamic_cast<CControlWnd*>(FromHandle(focus));
      const bool framed = default_ && focus != nullptr &&
                          (focus == dialog || (control != nullptr && control->GetParentHwnd() == dialog));
      Outline(dc, client, framed ? GetSysColor(COLOR_HIGHLIGHT) : kBorder);
      CRect text = client;
      dc.DrawText(GetWindowText(), &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      break;
    }
    case ButtonKind::kCheckBox: {
      // The 13-pixel box is centred vertically: a client height of 20 gives top = (20 - 13) / 2 =
      // 3.
      const int box = 13;
      const int top = (client.Height() - box) / 2;
      CRect square(0, top, box, top + box);
      dc.FillSolidRect(&square, GetSysColor(COLOR_WINDOW));
      Outline(dc, square, RGB(51, 51, 51));
      if (checked_) {
        CPen tick(PS_SOLID, 1, RGB(0, 0, 0));
        dc.SelectObject(&tick);
        // The tick is drawn twice, the second time one pixel lower, which makes a two-pixel-thick
        // line from (3, top+6) to (5, top+8) to (10, top+3).
        for (int i = 0; i < 2; ++i) {
          dc.MoveTo(3, top + 6 + i);
          dc.LineTo(5, top + 8 + i);
          dc.LineTo(10, top + 3 + i);
        }
        dc.SelectObject(static_cast<CPen*>(nullptr));
      }
      // The label starts 4 pixels to the right of the box.
      CRect text(box + 4, 0, client.right, client.bottom);
      dc.DrawText(GetWindowText(), &text, DT_VCENTER | DT_SINGLELINE);
      break;
    }
    case ButtonKind::kGroupBox: {
      const int caption = dc.GetTextExtent(GetWindowText()).cy;
      // The frame's top edge lies at half the caption height, so its line runs through the middle
      // of the caption.
      CRect frame(0, caption / 2, client.right, client.bottom);
      Outline(dc, frame, kBorder);
      CRect text(8, 0, 8 + dc.GetTextExtent(GetWindowText()).cx + 4, caption);
      // The caption's background blanks out the frame line, from x = 8 to the text width plus 4;
      // the text is then drawn 2 pixels further in.
      dc.FillSolidRect(&text, GetSysColor(COLOR_BTNFACE));
      text.left += 2;
      dc.DrawText(GetWindowText(), &text, DT_SINGLELINE);
      break;
    }
  }
}

// ---- statics ----

void CStatic::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  dc.FillSolidRect(&client, GetSysColor(COLOR_BTNFACE));
  if (icon_) {
    // The program's icon: a small scope face.
    CRect face(0, 0, std::min<LONG>(client.right, 32), std::min<LONG>(client.bottom, 32));
    dc.FillSolidRect(&face, RGB(0, 0, 0));
    CPen trace(PS_SOLID, 1, RGB(255, 255, 0));
    dc.SelectObject(&trace);
    dc.MoveTo(2, face.bottom / 2);
    // A zigzag in 4-pixel steps around mid-height: x = 2 gives the point (6, mid-6) and x = 6
    // gives (10, mid+6); a 32-pixel face ends at x = 30.
    for (int x = 2; x < face.right - 2; x += 4) dc.LineTo(x + 4, face.bottom / 2 + ((x / 4) % 2 ? 6 : -6));
    dc.SelectObject(static_cast<CPen*>(nullptr));
    return;
  }
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(GetSysColor(COLOR_WINDOWTEXT));
  // The text wraps at word breaks and is centred only when the control was constructed with
  // centring.
  dc.DrawText(GetWindowText(), &client, (centred_ ? DT_CENTER : 0) | DT_WORDBREAK);
}

// ---- list box ----

int CListBox::AddString(const std::string& text) {
  // Without a window these operations change nothing and answer LB_ERR; items_ is only changed
  // inside WindowProc.
  if (m_hWnd == nullptr) return LB_ERR;
  return static_cast<int>(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
}
int CListBox::DeleteString(int index) {
  return m_hWnd ? static_cast<int>(SendMessage(LB_DELETESTRING, index)) : LB_ERR;
}
void CListBox::ResetContent() {
  if (m_hWnd != nullptr) SendMessage(LB_RESETCONTENT);
}
int CListBox::GetCount() { return m_hWnd ? static_cast<int>(SendMessage(LB_GETCOUNT)) : LB_ERR; }
int CListBox::SetCurSel(int index) {
  return m_hWnd ? static_cast<int>(SendMessage(LB_SETCURSEL, static_cast<WPARAM>(index))) : LB_ERR;
}
int CListBox::GetCurSel() { return m_hWnd ? static_cast<int>(SendMessage(LB_GETCURSEL)) : LB_ERR; }
int CListBox::SetTopIndex(int index) { return m_hWnd ? static_cast<int>(SendMessage(LB_SETTOPINDEX, index)) : LB_ERR; }
int CListBox::GetTopIndex() { return m_hWnd ? static_cast<int>(SendMessage(LB_GETTOPINDEX)) : LB_ERR; }
// With no window, the list counts as showing its last item.
bool CListBox::ShowsLastItem() { return m_hWnd == nullptr || SendMessage(kListShowsLast) != 0; }
void CListBox::SetHorizontalExtent(int extent) {
  if (m_hWnd != nullptr) SendMessage(LB_SETHORIZONTALEXTENT, extent);
}
int CListBox::GetHorizontalExtent() { return m_hWnd ? static_cast<int>(SendMessage(LB_GETHORIZONTALEXTENT)) : 0; }
void CListBox::SetRedraw(bool redraw) {
  if (m_hWnd != nullptr) SendMessage(WM_SETREDRAW, redraw ? 1 : 0);
}
// Reads items_ directly rather than by message, hence owner thread only; an index out of range
// gives an empty string.
std::string CListBox::GetText(int index) const {
  return index >= 0 && index < static_cast<int>(items_.size()) ? items_[index] : std::string();
}

LRESULT CListBox::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  // The count is taken before any change, so LB_ADDSTRING answers it as the new item's index and
  // LB_DELETESTRING answers count - 1 as the new count.
  const int count = static_cast<int>(items_.size());
  // Repaints only while redrawing is on; after SetRedraw(false), many changes end in the single
  // repaint that SetRedraw(true) makes.
  auto changed = [this] {
    if (redraw_) Invalidate();
  };
  switch (message) {
    case LB_ADDSTRING:
      // At capacity_ items, nothing is added.
      if (count >= capacity_) return LB_ERRSPACE;
      items_.push_back(lparam != 0 ? reinterpret_cast<const char*>(lparam) : "");
      changed();
      return count;
    case LB_DELETESTRING: {
      const int index = static_cast<int>(wparam);
      if (index < 0 || index >= count) return LB_ERR;
      items_.erase(items_.begin() + index);
      // The selection follows the items: deleting the selected item clears it, and with 5
      // selected, deleting item 2 makes the selection 4.
      if (selected_ == index) selected_ = -1;
      if (selected_ > index) --selected_;
      if (top_ > index) --top_;  // a row gone above the view: the same rows stay in view
      // The list is one item shorter now, so the top row is clamped again to keep the last page
      // full.
      ScrollTo(top_);
      changed();
      return count - 1;
    }
    case LB_RESETCONTENT:
      items_.clear();
      selected_ = -1;
      top_ = 0;
      changed();
      return 0;
    case LB_GETCOUNT:
      return count;
    case LB_SETCURSEL: {
      // Going through intptr_t brings a -1 that was passed as WPARAM back as -1, which clears the
      // selection.
      const int index = static_cast<int>(static_cast<intptr_t>(wparam));
      selected_ = index >= 0 && index < count ? index : -1;
      changed();
      // With 3 items: index 1 answers 1; index 7 clears the selection and answers LB_ERR; index -1
      // answers -1.
      return index == -1 || selected_ == index ? selected_ : LB_ERR;
    }
    case LB_GETCURSEL:
      return selected_;
    case LB_SETTOPINDEX: {
      const int index = static_cast<int>(wparam);
      // An index at or past the end is refused only when there are items; on an empty list
      // ScrollTo clamps any index to 0.
      if (index < 0 || (index >= count && count > 0)) return LB_ERR;
      ScrollTo(index);  // as far as the last page allows: the newest line then shows at the bottom
      changed();
      return 0;
    }
    case LB_GETTOPINDEX:
      return top_;
    case kListShowsLast:
      // With 10 items, top row 4 and 6 visible rows, 4 + 6 >= 10, so the answer is 1.
      return top_ + VisibleRows() >= count ? 1 : 0;
    case LB_SETHORIZONTALEXTENT:
      extent_ = static_cast<int>(wparam);
      return 0;
    case LB_GETHORIZONTALEXTENT:
      return extent_;
    case WM_SETREDRAW:
      redraw_ = wparam != 0;
      if (redraw_) Invalidate();
      return 0;
    case skin::WM_LBUTTONDOWN: {
      if (m_hWnd != nullptr && skin::GetFocus() != m_hWnd) SetFocus();  // for the scrolling keys
      const RECT track = ScrollTrack();
      const int x = skin::GET_X_LPARAM(lparam), y = skin::GET_Y_LPARAM(lparam);
      // The track is empty when every item fits, and then clicks go to the items; otherwise a
      // click on the bar pages up when it is above the thumb and down when it is below, and does
      // nothing else on the thumb itself.
      if (track.right > track.left && x >= track.left) {
        const RECT thumb = ScrollThumb();
        if (y < thumb.top) ScrollTo(top_ - VisibleRows());
        if (y >= thumb.bottom) ScrollTo(top_ + VisibleRows());
        Invalidate();
        return 0;
      }
      // The row is found from y less the 1-pixel top border: y = 35 gives 34 / 16 = 2, so top_ +
      // 2. A click below the last item leaves the selection as it is.
      const int index = top_ + std::max(0, skin::GET_Y_LPARAM(lparam) - 1) / kItemHeight;
      if (index < count) {
        selected_ = index;
        Invalidate();
      }
      return 0;
    }
    case skin::WM_MOUSEWHEEL: {
      // The signed high word: a positive value (wheel turned away) scrolls 3 lines up, whatever
      // its size.
      const int delta = static_cast<int16_t>((wparam >> 16) & 0xFFFF);
      ScrollTo(top_ + (delta > 0 ? -kWheelLines : kWheelLines));
      Invalidate();
      return 0;
    }
    case skin::WM_KEYDOWN: {
      const int page = VisibleRows();
      // These keys move the view, not the selection; VK_END passes count and relies on ScrollTo to
      // stop at the last full page.
      switch (wparam) {
        case skin::VK_UP:
          ScrollTo(top_ - 1);
          break;
        case skin::VK_DOWN:
          ScrollTo(top_ + 1);
          break;
        case skin::VK_PRIOR:
          ScrollTo(top_ - page);
          break;
        case skin::VK_NEXT:
          ScrollTo(top_ + page);
          break;
        case skin::VK_HOME:
          ScrollTo(0);
          break;
        case skin::VK_END:
          ScrollTo(count);
          break;
        default:
          // Other keys go to the base, which sends Enter and Esc on to the dialog.
          return CControlWnd::WindowProc(message, wparam, lparam);
      }
      Invalidate();
      return 0;
    }
    case skin::WM_SIZE:
      // A new height changes VisibleRows, so the top row is clamped again.
      ScrollTo(top_);
      return CControlWnd::WindowProc(message, wparam, lparam);
    default:
      return CControlWnd::WindowProc(message, wparam, lparam);
  }
}

int CListBox::VisibleRows() {
  CRect client;
  GetClientRect(&client);
  // The client height less the two border pixels, in whole items: a height of 100 gives 98 / 16 =
  // 6.
  return std::max(1, (client.Height() - 2) / kItemHeight);
}

RECT CListBox::ScrollTrack() {
  CRect client;
  GetClientRect(&client);
  if (static_cast<int>(items_.size()) <= VisibleRows()) return RECT{};
  // A strip 17 pixels wide inside the one-pixel border at the right edge, running the full client
  // height less the border.
  return RECT{client.right - 1 - kScrollBarWidth, 1, client.right - 1, client.bottom - 1};
}

RECT CListBox::ScrollThumb() {
  const RECT track = ScrollTrack();
  if (track.right <= track.left) return RECT{};
  // The thumb is to the track what the shown rows are to all items (never below 8 pixels).
  const int count = static_cast<int>(items_.size()), rows = VisibleRows();
  const int length = track.bottom - track.top;
  // With a track of 98 pixels, 6 rows and 30 items: size = max(8, 98 * 6 / 30 = 19) = 19; span =
  // 24; with top_ = 12, top = 1 + 79 * 12 / 24 = 40.
  const int size = std::max(8, length * rows / count);
  // A track that is not empty means count > rows.
  const int span = count - rows;  // > 0 here
  const int top = track.top + (length - size) * top_ / span;
  return RECT{track.left, top, track.right, top + size};
}

void CListBox::ScrollTo(int top) {
  // Clamps to 0 through count - rows, never below 0: 30 items with 6 rows allow 0 to 24, and 4
  // items always give 0.
  top_ = std::clamp(top, 0, std::max(0, static_cast<int>(items_.size()) - VisibleRows()));
}

void CListBox::DrawItem(const DrawItemStruct& item) {
  CRect rect = item.rect;
  item.dc->FillSolidRect(&rect, GetSysColor(item.selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  item.dc->SetBkMode(TRANSPARENT);
  item.dc->SetTextColor(GetSysColor(item.selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  rect.left += 2;
  // item.index must be a valid item, because items_ is indexed without a check; the text is
  // indented by 2 pixels.
  item.dc->DrawText(items_[item.index], &rect, DT_VCENTER | DT_SINGLELINE);
}

void CListBox::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  dc.FillSolidRect(&client, GetSysColor(COLOR_WINDOW));
  const RECT track = ScrollTrack();
  // Items stop at the bar's left edge when the bar shows, and otherwise one pixel short of the
  // right border.
  const int right = track.right > track.left ? track.left : client.right - 1;
  const int last = std::min(static_cast<int>(items_.size()), top_ + VisibleRows());
  // Rows start at y = 1 below the border and end at whichever comes first, the last item or the
  // last whole visible row.
  for (int i = top_, y = 1; i < last; ++i, y += kItemHeight) {
    DrawItem({&dc, i, RECT{1, y, right, y + kItemHeight}, i == selected_, false});
  }
  if (track.right > track.left) {
    CRect bar = track;
    dc.FillSolidRect(&bar, GetSysColor(COLOR_BTNFACE));
    CRect thumb = ScrollThumb();
    thumb.left += 2;
    thumb.right -= 2;
    dc.FillSolidRect(&thumb, GetSysColor(COLOR_BTNSHADOW));
  }
  // The outline comes last, so the border lies over the items and the bar.
  Outline(dc, client, kBorder);
}

}  // namespace toolkit
