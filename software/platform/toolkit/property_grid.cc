/*
 * Implements the property grid control. The category tree is flattened into visible rows: each
 * item, then the children of expanded items. Clicks and keys map onto selection, in-place editing,
 * drop-down lists, spin and slider steps. Rows, any open list and the help pane are painted from
 * the same geometry: `top_row_` is the first row shown, each row is kRowHeight tall, and the help
 * pane takes the bottom kHelpHeight pixels. Typed text stays in `edit_text_` until CommitEdit
 * hands it to ChangeValue, which notifies the parent. The parent may empty the grid while handling
 * that notice, so callers snapshot `generation_` before committing and stop if ResetContent has
 * bumped it.
 */
#include "platform/toolkit/property_grid.h"

#include <cairo.h>

#include <algorithm>

#include "platform/skin/control.h"
#include "platform/skin/painter.h"
#include "platform/toolkit/text_util.h"

namespace toolkit {
namespace {

// Bit 29 of a key message's lParam: Alt was down.
constexpr LPARAM kAltDown = LPARAM{1} << 29;

// Colours for the grid lines, category rows, the selected caption and highlighted option, and
// read-only value text.
constexpr COLORREF kLineColour = RGB(0xD4, 0xD0, 0xC8);
constexpr COLORREF kCategoryColour = RGB(0xE4, 0xE4, 0xE4);
constexpr COLORREF kSelectedColour = RGB(0x31, 0x6A, 0xC5);
constexpr COLORREF kReadOnlyText = RGB(0x80, 0x80, 0x80);
constexpr int kFontSize = 12;

// Half-open on the right and bottom, like the row rects: a row spanning y 0..20 contains y 19,
// while y 20 falls in the next row.
bool InRect(const CRect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Text in the grid's font, plain or bold, recorded like the context's own text.
void DrawGridText(CDC* dc, const CRect& rect, const std::string& text, COLORREF colour, bool bold, UINT format) {
  // The call is recorded before the target and empty-text checks, so a context without a cairo
  // target still records every text drawn.
  dc->Record("DrawText",
             {double(rect.left), double(rect.top), double(rect.right), double(rect.bottom), bold ? 1.0 : 0.0}, text);
  if (dc->target() == nullptr || text.empty()) return;
  // Each call makes its own cairo context on the DC's surface and destroys it afterwards.
  cairo_t* cr = cairo_create(dc->target());
  {
    // The inner block destroys the painter before its cairo context is released.
    skin::Painter painter(cr, nullptr);
    painter.DrawText(rect, text, ToArgb(colour), skin::TFontInfo{skin::kDefaultFontFamily, kFontSize, bold}, format);
  }
  cairo_destroy(cr);
}

// Draws the outline inside `r`: the right and bottom strokes sit at right-1 and bottom-1, so a
// frame never spills into the neighbouring rect.
void Frame(CDC* dc, const CRect& r, COLORREF colour) {
  CPen pen(PS_SOLID, 1, colour);
  CPen* old = dc->SelectObject(&pen);
  dc->MoveTo(r.left, r.top);
  dc->LineTo(r.right - 1, r.top);
  dc->LineTo(r.right - 1, r.bottom - 1);
  dc->LineTo(r.left, r.bottom - 1);
  dc->LineTo(r.left, r.top);
  // The previous pen is selected back before `pen` is destroyed at the end of the scope.
  dc->SelectObject(old);
}

void Line(CDC* dc, int x0, int y0, int x1, int y1, COLORREF colour) {
  CPen pen(PS_SOLID, 1, colour);
  CPen* old = dc->SelectObject(&pen);
  dc->MoveTo(x0, y0);
  dc->LineTo(x1, y1);
  dc->SelectObject(old);
}

// Depth-first pre-order: each item comes before its children, and a collapsed item contributes
// itself alone, hiding its whole subtree.
void CollectRows(const std::vector<std::unique_ptr<CPropertyGridItem>>& items, std::vector<CPropertyGridItem*>& out) {
  for (const auto& item : items) {
    out.push_back(item.get());
    if (item->IsExpanded()) CollectRows(item->children(), out);
  }
}

}  // namespace

CPropertyGrid::CPropertyGrid() = default;

CPropertyGrid::~CPropertyGrid() = default;

BOOL CPropertyGrid::Create(const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create(nullptr, nullptr, skin::WS_CHILD | skin::WS_VISIBLE, rect, parent, id);
}

// The grid owns the category through `categories_`; the returned pointer stays valid until
// ResetContent clears them.
CPropertyGridItem* CPropertyGrid::AddCategory(const std::string& caption) {
  std::unique_ptr<CPropertyGridItem> category = CPropertyGridItem::Category(caption);
  category->AttachTo(this);
  categories_.push_back(std::move(category));
  Invalidate(0);
  return categories_.back().get();
}

// Selection and edit state are cleared before the items are destroyed, so no member still points
// into them afterwards. Bumping `generation_` tells any caller in the middle of a notice that the
// item pointers it holds are gone.
void CPropertyGrid::ResetContent() {
  selected_ = nullptr;
  editing_ = false;
  list_open_ = false;
  edit_text_.clear();
  top_row_ = 0;
  ++generation_;
  categories_.clear();
  Invalidate(0);
}

void CPropertyGrid::HighlightChangedItems(bool on) {
  highlight_changed_ = on;
  Invalidate(0);
}

// Rebuilt on every call, so expanding or collapsing needs no bookkeeping: indices are always
// computed against the current tree.
std::vector<CPropertyGridItem*> CPropertyGrid::VisibleRows() const {
  std::vector<CPropertyGridItem*> rows;
  CollectRows(categories_, rows);
  return rows;
}

// -1 when the item has no visible row: it sits under a collapsed parent, is not in the grid, or is
// null.
int CPropertyGrid::IndexOf(const CPropertyGridItem* item) const {
  const std::vector<CPropertyGridItem*> rows = VisibleRows();
  auto it = std::find(rows.begin(), rows.end(), item);
  return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
}

// A pending edit is committed before anything else because CommitEdit applies to the current
// `selected_`, which is the item being left. A hidden item is refused after that commit, so the
// old selection stays. A null item clears the selection.
void CPropertyGrid::SetSelectedItem(CPropertyGridItem* item) {
  if (item == selected_) return;
  const uint64_t generation = generation_;
  if (editing_) CommitEdit();
  // The parent may have emptied the grid while it heard of the commit.
  if (generation != generation_) return;
  if (item != nullptr && IndexOf(item) < 0) return;
  selected_ = item;
  list_open_ = false;
  EnsureVisible(item);
  Invalidate(0);
}

CRect CPropertyGrid::Client() const {
  RECT r;
  GetClientRect(&r);
  return CRect(r);
}

// When the client area is shorter than kHelpHeight, the top is clamped to client.top. For example,
// a client of 0..40 gives a help pane of 0..40 and leaves no room for rows.
CRect CPropertyGrid::HelpRect(const CRect& client) const {
  return CRect(client.left, std::max(client.top, client.bottom - kHelpHeight), client.right, client.bottom);
}

// Rows above `top_row_` get negative offsets. Example: top_row_ 3, index 5, client.top 0 gives a
// top of 40 and a bottom of 60.
CRect CPropertyGrid::RowRect(const CRect& client, int visible_index) const {
  const int top = client.top + (visible_index - top_row_) * kRowHeight;
  return CRect(client.left, top, client.right, top + kRowHeight);
}

// The value column is the right half of the row. DrawRow draws the caption/value divider at the
// same x.
CRect CPropertyGrid::ValueRect(const CRect& client, int visible_index) const {
  CRect row = RowRect(client, visible_index);
  row.left = client.left + client.Width() / 2;
  return row;
}

// Scrolls just enough to bring the item into view. Example: client 0..200 puts the help top at
// 142, so 142/20 = 7 rows fit; with top_row_ 0, index 10 sets top_row_ to 4, showing rows 4..10.
// At least one row is assumed, so a tiny window still scrolls.
void CPropertyGrid::EnsureVisible(CPropertyGridItem* item) {
  const int index = IndexOf(item);
  if (index < 0) return;
  const CRect client = Client();
  const int rows = std::max(1, (HelpRect(client).top - client.top) / kRowHeight);
  if (index < top_row_) top_row_ = index;
  if (index >= top_row_ + rows) top_row_ = index - rows + 1;
}

// Only free-text kinds take typed input. Categories, check boxes and choices change by toggle or
// list, and read-only items and those with GetConstraintEdit set are refused.
bool CPropertyGrid::CanType(const CPropertyGridItem* item) const {
  if (item == nullptr || item->GetReadOnly() || item->GetConstraintEdit()) return false;
  switch (item->kind()) {
    case PropertyItemKind::kCategory:
    case PropertyItemKind::kCheck:
    case PropertyItemKind::kChoice:
      return false;
    default:
      return true;
  }
}

// The edit starts from the current value. With `replace_on_type_` set, the first character or
// Backspace discards that value instead of extending it.
void CPropertyGrid::BeginEdit() {
  if (!CanType(selected_)) return;
  editing_ = true;
  replace_on_type_ = true;
  edit_text_ = selected_->GetValue();
  Invalidate(0);
}

// Drops the typed text without applying it.
void CPropertyGrid::EndEdit() {
  editing_ = false;
  edit_text_.clear();
  Invalidate(0);
}

// The text is copied because EndEdit clears `edit_text_`. The edit ends before ChangeValue so the
// grid is already out of editing when the parent hears of the change.
void CPropertyGrid::CommitEdit() {
  if (!editing_) return;
  const std::string text = edit_text_;
  EndEdit();
  ChangeValue(selected_, text);
}

// The change is judged by reading the value back after SetValue. If the item leaves its value
// unchanged, for example by rejecting the text, no notice is sent.
void CPropertyGrid::ChangeValue(CPropertyGridItem* item, const std::string& text) {
  if (item == nullptr || item->GetReadOnly()) return;
  const std::string before = item->GetValue();
  item->SetValue(text);
  Invalidate(0);
  if (item->GetValue() != before) Notify(kGridNotifyValueChanged, item);
}

// The item pointer travels in lParam; without a parent window nothing is sent.
void CPropertyGrid::Notify(WPARAM code, CPropertyGridItem* item) {
  const HWND parent = GetParentHwnd();
  if (parent != nullptr) skin::SendMessage(parent, kPropertyGridNotify, code, reinterpret_cast<LPARAM>(item));
}

// A drop-down with options takes precedence over the button flag. Opening the list drops any
// pending edit rather than committing it. The list highlight starts on the option whose text
// equals the value; with duplicates the last match wins, and with no match it stays at 0.
void CPropertyGrid::PressButton(CPropertyGridItem* item) {
  if (item == nullptr || item->GetReadOnly()) return;
  if ((item->GetFlags() & kItemFlagDropDown) != 0 && !item->options().empty()) {
    if (editing_) EndEdit();
    list_open_ = !list_open_;
    list_index_ = 0;
    for (size_t i = 0; i < item->options().size(); ++i) {
      if (item->options()[i].text == item->GetValue()) list_index_ = static_cast<int>(i);
    }
    Invalidate(0);
    return;
  }
  // The edit is committed first so the parent sees the typed value before the button notice,
  // unless that commit's notice emptied the grid.
  if ((item->GetFlags() & kItemFlagButton) != 0) {
    const uint64_t generation = generation_;
    if (editing_) CommitEdit();
    if (generation != generation_) return;  // the commit's notice emptied the grid
    Notify(kGridNotifyInplaceButton, item);
  }
}

// The list closes even when the index is out of range or nothing is selected; in those cases the
// value is left as it was.
void CPropertyGrid::PickOption(int index) {
  list_open_ = false;
  if (selected_ == nullptr || index < 0 || static_cast<size_t>(index) >= selected_->options().size()) return;
  ChangeValue(selected_, selected_->options()[index].text);
}

// With no selection, the first row is selected. Otherwise the step is clamped at the ends, so Down
// on the last row selects that same row again, which SetSelectedItem ignores.
void CPropertyGrid::MoveSelection(int step) {
  const std::vector<CPropertyGridItem*> rows = VisibleRows();
  if (rows.empty()) return;
  int index = IndexOf(selected_);
  index = index < 0 ? 0 : std::clamp(index + step, 0, static_cast<int>(rows.size()) - 1);
  SetSelectedItem(rows[index]);
}

// While a list is open it captures every key: Up and Down move the highlight within the options,
// Enter picks, Escape or F4 closes, and any other key is swallowed.
void CPropertyGrid::OnKeyDown(WPARAM key, bool alt) {
  if (list_open_ && selected_ != nullptr) {
    const int count = static_cast<int>(selected_->options().size());
    if (key == skin::VK_UP || key == skin::VK_DOWN) {
      list_index_ = std::clamp(list_index_ + (key == skin::VK_UP ? -1 : 1), 0, count - 1);
      Invalidate(0);
    } else if (key == skin::VK_RETURN) {
      PickOption(list_index_);
    } else if (key == skin::VK_ESCAPE || key == skin::VK_F4) {
      list_open_ = false;
      Invalidate(0);
    }
    return;
  }
  // F4 and Alt+Down reach PressButton even mid-edit; it commits or drops the edit itself.
  if (key == skin::VK_F4 || (alt && key == skin::VK_DOWN)) {
    PressButton(selected_);
    return;
  }
  switch (key) {
    case skin::VK_UP:
    case skin::VK_DOWN:
      MoveSelection(key == skin::VK_UP ? -1 : 1);
      return;
    case skin::VK_ESCAPE:
      if (editing_) EndEdit();
      return;
    // On the first key after BeginEdit, the whole text is cleared before popping, so Backspace
    // empties the value rather than trimming it.
    case skin::VK_BACK:
      if (editing_) {
        if (replace_on_type_) edit_text_.clear();
        PopCharacter(edit_text_);
        replace_on_type_ = false;
        Invalidate(0);
      }
      return;
    default:
      break;
  }
  // While editing, keys other than Enter do nothing here; characters arrive through WM_CHAR.
  if (editing_) {
    if (key == skin::VK_RETURN) CommitEdit();
    return;
  }
  if (selected_ == nullptr) return;
  // Left and minus collapse any item; Right and plus expand only items that have children.
  if (key == skin::VK_LEFT || key == skin::VK_SUBTRACT || key == skin::VK_RIGHT || key == skin::VK_ADD) {
    if (key == skin::VK_LEFT || key == skin::VK_SUBTRACT) {
      selected_->Collapse();
    } else if (selected_->HasChildren()) {
      selected_->Expand();
    }
    Invalidate(0);
    return;
  }
  const bool check = selected_->kind() == PropertyItemKind::kCheck;
  if (check && (key == skin::VK_SPACE || key == skin::VK_RETURN)) {
    ChangeValue(selected_, selected_->GetBool() ? "0" : "1");
  } else if (key == skin::VK_RETURN) {
    // Enter starts an edit on a typeable item and otherwise toggles a parent's expansion.
    if (CanType(selected_)) {
      BeginEdit();
    } else if (selected_->HasChildren()) {
      selected_->IsExpanded() ? selected_->Collapse() : selected_->Expand();
      Invalidate(0);
    }
  }
}

// Typing on a selected, typeable item starts an edit that replaces the value: with value "12",
// typing '5' gives "5", and then '0' gives "50".
void CPropertyGrid::OnChar(unsigned code_point) {
  if (!IsTypedCharacter(code_point)) return;
  if (!editing_) {
    if (!CanType(selected_)) return;
    BeginEdit();
  }
  if (replace_on_type_) edit_text_.clear();
  replace_on_type_ = false;
  AppendCodePoint(edit_text_, code_point);
  Invalidate(0);
}

// Any click closes an open list. A click inside the list picks the option under it; a click
// elsewhere goes on to normal row handling.
void CPropertyGrid::OnLButtonDown(int x, int y, bool double_click) {
  const CRect client = Client();
  SetFocus();
  const std::vector<CPropertyGridItem*> rows = VisibleRows();
  if (list_open_ && selected_ != nullptr) {
    // The open list lies below the selected row.
    const CRect below = RowRect(client, IndexOf(selected_));
    const int count = static_cast<int>(selected_->options().size());
    const CRect list(ValueRect(client, IndexOf(selected_)).left, below.bottom, client.right,
                     below.bottom + count * kRowHeight);
    list_open_ = false;
    Invalidate(0);
    if (InRect(list, x, y)) {
      PickOption((y - list.top) / kRowHeight);
      return;
    }
  }
  // Clicks on the help pane are ignored, as are clicks below the last row.
  if (y >= HelpRect(client).top) return;
  const int index = top_row_ + (y - client.top) / kRowHeight;
  if (index < 0 || index >= static_cast<int>(rows.size())) return;
  CPropertyGridItem* item = rows[index];
  // Captured before selecting, so a first click on a row only selects it, while a click on an
  // already selected row edits it or presses its button.
  const bool was_selected = item == selected_;
  const uint64_t generation = generation_;
  SetSelectedItem(item);
  // The commit inside SetSelectedItem can notify the parent. If the grid was emptied or the
  // selection did not take, `item` must not be used.
  if (generation != generation_ || selected_ != item) return;  // emptied by the parent meanwhile
  const CRect row = RowRect(client, index);
  // The expand box occupies the kIndent-wide strip at the item's indent; the caption starts one
  // indent further right.
  const int box_left = row.left + item->GetIndent() * kIndent;
  const bool on_box = item->HasChildren() && x >= box_left && x < box_left + kIndent;
  if (on_box || (double_click && item->HasChildren())) {
    item->IsExpanded() ? item->Collapse() : item->Expand();
    Invalidate(0);
    return;
  }
  const CRect value = ValueRect(client, index);
  if (item->kind() != PropertyItemKind::kCategory && InRect(value, x, y)) OnValueClick(item, value, x, y, was_selected);
}

void CPropertyGrid::OnValueClick(CPropertyGridItem* item, const CRect& value, int x, int y, bool was_selected) {
  if (item->GetReadOnly()) return;
  // The button shows on the selected row only.
  const bool has_button = (item->GetFlags() & (kItemFlagButton | kItemFlagDropDown)) != 0;
  if (has_button && was_selected && x >= value.right - kButtonWidth) {
    PressButton(item);
    return;
  }
  switch (item->kind()) {
    case PropertyItemKind::kCheck:
      // Only the 13-pixel box drawn at value.left+4 toggles the value; a click elsewhere on a
      // check row does nothing.
      if (x < value.left + 4 + 13) ChangeValue(item, item->GetBool() ? "0" : "1");
      return;
    case PropertyItemKind::kNumber: {
      int right = value.right;
      if (item->HasSpin()) {
        if (x >= right - kButtonWidth) {
          if (editing_) EndEdit();
          // The upper half steps +1 and the lower half -1, from the number truncated to an
          // integer. Example: 7 with a click on the upper half becomes "8".
          const int step = y < value.top + kRowHeight / 2 ? 1 : -1;
          ChangeValue(item, std::to_string(static_cast<int64_t>(item->GetNumber()) + step));
          return;
        }
        right -= kButtonWidth;
      }
      if (item->HasSlider() && x >= right - kSliderWidth) {
        if (editing_) EndEdit();
        // Maps pixels 0..59 of the slider onto 0..100. Example: 30 pixels in gives 30*100/59 = 50.
        // A pending edit is dropped, so the slider's value wins over any typed text.
        const int at = std::clamp(x - (right - kSliderWidth), 0, kSliderWidth - 1);
        ChangeValue(item, std::to_string(at * 100 / (kSliderWidth - 1)));
        return;
      }
      break;
    }
    default:
      break;
  }
  // A first click selects; a click on the selected value edits it.
  if (was_selected && !editing_) BeginEdit();
}

LRESULT CPropertyGrid::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case skin::WM_KEYDOWN:
    case skin::WM_SYSKEYDOWN:
      // Alt counts as down if lParam bit 29 is set or the message is a system key.
      OnKeyDown(wparam, (lparam & kAltDown) != 0 || message == skin::WM_SYSKEYDOWN);
      return 0;
    case skin::WM_CHAR:
      OnChar(static_cast<unsigned>(wparam));
      return 0;
    case skin::WM_LBUTTONDOWN:
    case skin::WM_LBUTTONDBLCLK:
      // Coordinates are read as signed 16-bit values, so points left of or above the window come
      // through as negative.
      OnLButtonDown(static_cast<int16_t>(lparam & 0xFFFF), static_cast<int16_t>((lparam >> 16) & 0xFFFF),
                    message == skin::WM_LBUTTONDBLCLK);
      return 0;
    case skin::WM_KILLFOCUS:
      // Losing focus commits the edit rather than dropping it.
      if (editing_) CommitEdit();
      return CWnd::WindowProc(message, wparam, lparam);
    default:
      return CWnd::WindowProc(message, wparam, lparam);
  }
}

void CPropertyGrid::OnPaint() {
  CPaintDC dc(this);
  Paint(&dc, Client());
}

// Rows are drawn from `top_row_` while the whole row fits above the help pane, so a partial last
// row is skipped. The list is drawn after the rows so it overlays them, and the help pane is drawn
// last.
void CPropertyGrid::Paint(CDC* dc, const CRect& client) {
  dc->FillSolidRect(&client, GetSysColor(COLOR_WINDOW));
  const std::vector<CPropertyGridItem*> rows = VisibleRows();
  const int rows_bottom = HelpRect(client).top;
  for (int i = top_row_; i < static_cast<int>(rows.size()); ++i) {
    if (RowRect(client, i).bottom > rows_bottom) break;
    DrawRow(dc, client, i, rows[i]);
  }
  if (list_open_ && selected_ != nullptr) DrawList(dc, client);
  DrawHelp(dc, client);
}

void CPropertyGrid::DrawRow(CDC* dc, const CRect& client, int index, CPropertyGridItem* item) {
  const CRect row = RowRect(client, index);
  const int box_left = row.left + item->GetIndent() * kIndent;
  const bool selected = item == selected_;
  if (item->kind() == PropertyItemKind::kCategory) {
    dc->FillSolidRect(&row, kCategoryColour);
  } else {
    CRect caption(box_left + kIndent, row.top, row.left + row.Width() / 2, row.bottom);
    if (selected) dc->FillSolidRect(&caption, kSelectedColour);
    caption.left += 2;
    DrawGridText(dc, caption, item->GetCaption(), selected ? RGB(255, 255, 255) : GetSysColor(COLOR_WINDOWTEXT), false,
                 skin::DT_SINGLELINE | skin::DT_VCENTER);
    Line(dc, row.left + row.Width() / 2, row.top, row.left + row.Width() / 2, row.bottom, kLineColour);
    DrawValue(dc, ValueRect(client, index), item);
  }
  Line(dc, row.left, row.bottom - 1, row.right, row.bottom - 1, kLineColour);
  // A 9x9 box at the indent. The horizontal stroke alone reads as minus; the vertical stroke added
  // while collapsed makes it a plus.
  if (item->HasChildren()) {
    // The expand box: a minus, with a vertical stroke while collapsed.
    const CRect box(box_left + 3, row.top + 5, box_left + 12, row.top + 14);
    Frame(dc, box, GetSysColor(COLOR_BTNSHADOW));
    Line(dc, box.left + 2, row.top + 9, box.right - 2, row.top + 9, GetSysColor(COLOR_WINDOWTEXT));
    if (!item->IsExpanded())
      Line(dc, box_left + 7, box.top + 2, box_left + 7, box.bottom - 2, GetSysColor(COLOR_WINDOWTEXT));
  }
  if (item->kind() == PropertyItemKind::kCategory) {
    const CRect caption(box_left + kIndent + 2, row.top, row.right, row.bottom);
    DrawGridText(dc, caption, item->GetCaption(), GetSysColor(COLOR_WINDOWTEXT), true,
                 skin::DT_SINGLELINE | skin::DT_VCENTER);
    // Category rows have no caption fill, so their selection shows as a focus rectangle.
    if (selected) dc->DrawFocusRect(&row);
  }
}

void CPropertyGrid::DrawValue(CDC* dc, const CRect& cell, CPropertyGridItem* item) {
  const COLORREF ink = item->GetReadOnly() ? kReadOnlyText : GetSysColor(COLOR_WINDOWTEXT);
  const UINT format = skin::DT_SINGLELINE | skin::DT_VCENTER;
  CRect text(cell.left + 4, cell.top, cell.right, cell.bottom - 1);
  const bool has_button = (item->GetFlags() & (kItemFlagButton | kItemFlagDropDown)) != 0;
  // The button is drawn only on the selected, writable row, matching the click test in
  // OnValueClick that requires the row to have been selected already.
  if (has_button && item == selected_ && !item->GetReadOnly()) {
    const CRect button(cell.right - kButtonWidth, cell.top + 1, cell.right - 1, cell.bottom - 2);
    dc->FillSolidRect(&button, GetSysColor(COLOR_BTNFACE));
    Frame(dc, button, GetSysColor(COLOR_BTNSHADOW));
    const bool list = (item->GetFlags() & kItemFlagDropDown) != 0 && !item->options().empty();
    DrawGridText(dc, button, list ? "\u25BE" : "...", GetSysColor(COLOR_BTNTEXT), false, format | skin::DT_CENTER);
    text.right = button.left;
  }
  if (editing_ && item == selected_) {
    CRect edit(cell.left + 1, cell.top + 1, text.right, cell.bottom - 2);
    Frame(dc, edit, GetSysColor(COLOR_HIGHLIGHT));
    DrawGridText(dc, text, edit_text_, GetSysColor(COLOR_WINDOWTEXT), false, format);
    // The caret sits one pixel past the text's extent.
    const int caret = text.left + dc->GetTextExtent(edit_text_).cx + 1;
    Line(dc, caret, cell.top + 3, caret, cell.bottom - 4, GetSysColor(COLOR_WINDOWTEXT));
    return;
  }
  const bool bold = IsValueBold(item);
  switch (item->kind()) {
    case PropertyItemKind::kCheck: {
      // Same position and 13-pixel size as the hit test in OnValueClick.
      const CRect box(text.left, cell.top + 3, text.left + 13, cell.top + 16);
      Frame(dc, box, ink);
      if (item->GetBool()) {
        Line(dc, box.left + 3, box.top + 6, box.left + 5, box.top + 9, ink);
        Line(dc, box.left + 5, box.top + 9, box.left + 10, box.top + 3, ink);
      }
      return;
    }
    case PropertyItemKind::kColor: {
      const CRect swatch(text.left, cell.top + 4, text.left + 20, cell.top + 15);
      dc->FillSolidRect(&swatch, item->GetColor());
      Frame(dc, swatch, GetSysColor(COLOR_WINDOWTEXT));
      text.left = swatch.right + 4;
      break;
    }
    case PropertyItemKind::kNumber: {
      if (item->HasSpin()) {
        // The spin halves split at mid-row, the same line the click handler uses to choose +1 or
        // -1.
        const CRect up(text.right - kButtonWidth, cell.top + 1, text.right - 1, cell.top + kRowHeight / 2);
        const CRect down(up.left, up.bottom, up.right, cell.bottom - 2);
        for (const CRect& half : {up, down}) {
          dc->FillSolidRect(&half, GetSysColor(COLOR_BTNFACE));
          Frame(dc, half, GetSysColor(COLOR_BTNSHADOW));
        }
        const int mid = up.left + up.Width() / 2;
        Line(dc, mid - 3, up.bottom - 3, mid + 4, up.bottom - 3, ink);
        Line(dc, mid - 2, up.bottom - 4, mid + 3, up.bottom - 4, ink);
        Line(dc, mid - 3, down.top + 2, mid + 4, down.top + 2, ink);
        Line(dc, mid - 2, down.top + 3, mid + 3, down.top + 3, ink);
        text.right -= kButtonWidth;
      }
      if (item->HasSlider()) {
        const int left = text.right - kSliderWidth;
        const int y = cell.top + kRowHeight / 2;
        Line(dc, left, y, text.right - 1, y, GetSysColor(COLOR_BTNSHADOW));
        // Values are clamped to 0..100 and scaled to 0..59 pixels: 50 puts the thumb at 50*59/100
        // = 29 pixels in.
        const int at = left + std::clamp(item->GetNumber(), 0, 100) * (kSliderWidth - 1) / 100;
        const CRect thumb(at - 2, cell.top + 4, at + 3, cell.bottom - 4);
        dc->FillSolidRect(&thumb, GetSysColor(COLOR_HIGHLIGHT));
        text.right = left - 4;
      }
      break;
    }
    default:
      break;
  }
  DrawGridText(dc, text, item->GetValue(), ink, bold, format);
}

// Drawn over everything below the selected row, using the rect OnLButtonDown tests. Nothing is
// drawn if the selection has scrolled out of the visible rows.
void CPropertyGrid::DrawList(CDC* dc, const CRect& client) {
  const int index = IndexOf(selected_);
  if (index < 0) return;
  const CRect value = ValueRect(client, index);
  const auto& options = selected_->options();
  const CRect list(value.left, value.bottom, value.right, value.bottom + int(options.size()) * kRowHeight);
  dc->FillSolidRect(&list, GetSysColor(COLOR_WINDOW));
  for (size_t i = 0; i < options.size(); ++i) {
    const CRect r(list.left, list.top + int(i) * kRowHeight, list.right, list.top + int(i + 1) * kRowHeight);
    const bool lit = static_cast<int>(i) == list_index_;
    if (lit) dc->FillSolidRect(&r, kSelectedColour);
    DrawGridText(dc, CRect(r.left + 4, r.top, r.right, r.bottom), options[i].text,
                 lit ? RGB(255, 255, 255) : GetSysColor(COLOR_WINDOWTEXT), false,
                 skin::DT_SINGLELINE | skin::DT_VCENTER);
  }
  Frame(dc, list, GetSysColor(COLOR_WINDOWTEXT));
}

// The selected item's caption goes in bold on a 16-pixel line, with its description word-wrapped
// in the rest of the pane.
void CPropertyGrid::DrawHelp(CDC* dc, const CRect& client) {
  const CRect help = HelpRect(client);
  dc->FillSolidRect(&help, GetSysColor(COLOR_BTNFACE));
  Frame(dc, help, GetSysColor(COLOR_BTNSHADOW));
  if (selected_ == nullptr) return;
  DrawGridText(dc, CRect(help.left + 4, help.top + 3, help.right - 4, help.top + 3 + 16), selected_->GetCaption(),
               GetSysColor(COLOR_WINDOWTEXT), true, skin::DT_SINGLELINE);
  DrawGridText(dc, CRect(help.left + 4, help.top + 21, help.right - 4, help.bottom - 3), selected_->GetDescription(),
               GetSysColor(COLOR_WINDOWTEXT), false, skin::DT_WORDBREAK);
}

}  // namespace toolkit
