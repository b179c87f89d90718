// The property grid control: a child window showing a tree of items (property_grid_item.h) as
// rows of caption and value, with the selected item's description in a pane below the rows.
//
// Editing in place, with the mouse or the keys:
//   Up, Down           move the selection (an open list: its highlight)
//   Left, Right, -, +  collapse, expand (a click on the box, or a double click, toggles)
//   Enter              start editing the value, or commit it; on a check box: toggle
//   Escape             drop the edit, or close the list
//   typing, Backspace  edit the value (the first key replaces it); WM_CHAR carries the code point
//   F4 or Alt+Down     open the drop-down list (flag 4), or press the in-place button (flag 2)
//   Space              toggle a check box
// A click on the value's right-hand button does what F4 does; on a spin half, steps the number;
// on a slider, sets the number from 0 at its left end to 100 at its right end.
// Read-only items change by none of these.
//
// Each committed change that alters a value, and each press of an in-place button, is sent to
// the parent as kPropertyGridNotify with the code in wParam and the item in lParam. The parent
// may empty or refill the grid while it handles the message: the grid touches nothing of the
// old items once the message has been sent.
//
// Threads: the window's own thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/toolkit/gdi.h"
#include "platform/toolkit/property_grid_item.h"
#include "platform/toolkit/wnd.h"

namespace toolkit {

// The grid's message to its parent and its codes.
constexpr UINT kPropertyGridNotify = 10975;
constexpr WPARAM kGridNotifyValueChanged = 3;
constexpr WPARAM kGridNotifyInplaceButton = 5;

class CPropertyGrid : public CWnd {
 public:
  static constexpr int kRowHeight = 20;
  static constexpr int kHelpHeight = 58;
  static constexpr int kIndent = 14;
  static constexpr int kButtonWidth = 18;
  static constexpr int kSliderWidth = 60;

  CPropertyGrid();
  ~CPropertyGrid() override;

  // A visible child window at `rect` in `parent`.
  using CWnd::Create;
  BOOL Create(const RECT& rect, CWnd* parent, UINT id);

  CPropertyGridItem* AddCategory(const std::string& caption);
  // Removes every item; the selection and any edit go with them.
  void ResetContent();
  const std::vector<std::unique_ptr<CPropertyGridItem>>& categories() const { return categories_; }

  // The look's number is kept for the host; there is one look.
  void SetTheme(int theme) { theme_ = theme; }
  int GetTheme() const { return theme_; }
  // Changed values (CPropertyGridItem::IsValueChanged) are drawn bold while this is on.
  void HighlightChangedItems(bool on);
  bool IsHighlightChangedItems() const { return highlight_changed_; }
  bool IsValueBold(const CPropertyGridItem* item) const { return highlight_changed_ && item->IsValueChanged(); }

  // The rows as shown, top to bottom: categories and the children of expanded items.
  std::vector<CPropertyGridItem*> VisibleRows() const;
  CPropertyGridItem* GetSelectedItem() const { return selected_; }
  void SetSelectedItem(CPropertyGridItem* item);

  bool IsEditing() const { return editing_; }
  const std::string& GetEditText() const { return edit_text_; }
  bool IsListOpen() const { return list_open_; }
  int GetListIndex() const { return list_index_; }

  // Where things are for a client area of `client` at the current scroll position.
  CRect RowRect(const CRect& client, int visible_index) const;
  CRect ValueRect(const CRect& client, int visible_index) const;
  CRect HelpRect(const CRect& client) const;

  // The paint pass into `dc` for a client area of `client` (what WM_PAINT does).
  void Paint(CDC* dc, const CRect& client);

 protected:
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnPaint() override;

 private:
  void OnLButtonDown(int x, int y, bool double_click);
  void OnKeyDown(WPARAM key, bool alt);
  void OnChar(unsigned code_point);
  void OnValueClick(CPropertyGridItem* item, const CRect& value, int x, int y, bool was_selected);
  void MoveSelection(int step);
  void EnsureVisible(CPropertyGridItem* item);
  int IndexOf(const CPropertyGridItem* item) const;
  bool CanType(const CPropertyGridItem* item) const;
  void BeginEdit();
  // The edit's text becomes the value (and the parent hears of a change); the last thing done.
  void CommitEdit();
  void EndEdit();
  // F4: opens the list or presses the button.
  void PressButton(CPropertyGridItem* item);
  void PickOption(int index);
  // Sets the value and tells the parent when it changed; nothing of the item is touched after.
  void ChangeValue(CPropertyGridItem* item, const std::string& text);
  void Notify(WPARAM code, CPropertyGridItem* item);
  void DrawRow(CDC* dc, const CRect& client, int index, CPropertyGridItem* item);
  void DrawValue(CDC* dc, const CRect& cell, CPropertyGridItem* item);
  void DrawList(CDC* dc, const CRect& client);
  void DrawHelp(CDC* dc, const CRect& client);
  CRect Client() const;

  std::vector<std::unique_ptr<CPropertyGridItem>> categories_;
  // Counts the emptyings, so a caller that told the parent something can see whether the items
  // it held are gone.
  uint64_t generation_ = 0;
  int theme_ = 0;
  bool highlight_changed_ = false;
  CPropertyGridItem* selected_ = nullptr;
  int top_row_ = 0;
  bool editing_ = false;
  bool replace_on_type_ = false;
  std::string edit_text_;
  bool list_open_ = false;
  int list_index_ = 0;
};

}  // namespace toolkit
