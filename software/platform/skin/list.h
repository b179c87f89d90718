// The list control: a header of columns over rows of text elements. Same rules as control.h.
//
// Rows are `CListTextElementUI`s stacked below the header at their fixed height. A row's cell
// texts come from the list's text callback when one is set (asked each time a cell is read),
// else from what was set on the row. Clicking a row selects it ("itemselect" from the list); a
// double click or `Activate` on a row sends "itemactivate" with the row as sender.
#pragma once

#include <string>
#include <vector>

#include "platform/skin/container.h"
#include "platform/skin/controls.h"

namespace skin {

class CListUI;

class IListCallbackUI {
 public:
  // The text of row `item`, column `column` of the list that `control` is a row of.
  virtual std::string GetItemText(CControlUI* control, int item, int column) = 0;

 protected:
  ~IListCallbackUI() = default;
};

class CListHeaderItemUI : public CLabelUI {
 public:
  std::string GetClass() const override;
  void* GetInterface(const std::string& name) override;
};

class CListHeaderUI : public CHorizontalLayoutUI {
 public:
  std::string GetClass() const override;
  void* GetInterface(const std::string& name) override;
};

class CListTextElementUI : public CControlUI {
 public:
  std::string GetClass() const override;
  void* GetInterface(const std::string& name) override;
  bool IsClickable() const override { return true; }
  // Selects the row in its list.
  bool Click() override;
  // Sends "itemactivate" from this row.
  bool Activate() override;

  CListUI* GetOwner() const;
  int GetIndex() const;
  // A cell's text: the callback's answer (kept as the cell's text) or the text set here.
  std::string GetText(int column);
  void SetText(int column, const std::string& text);
  using CControlUI::GetText;
  using CControlUI::SetText;
  // The selected row's highlight, then each cell as rich text under its header column, in the
  // list's text colour and font and the column's text style.
  void DoPaint(Painter* painter, const RECT& dirty) override;

 private:
  std::vector<std::string> cells_;
};

class CListUI : public CVerticalLayoutUI {
 public:
  CListUI();
  std::string GetClass() const override;
  void* GetInterface(const std::string& name) override;

  CListHeaderUI* GetHeader() const { return header_; }
  // Rows only (the header is not counted). `Add` of a header replaces the header.
  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control) override;
  void RemoveAll() override;
  int GetCount() const override;
  CControlUI* GetItemAt(int index) const override;
  int GetItemIndex(CControlUI* control) const override;

  // Selects row `index` ("itemselect" when the selection changes); with `take_focus` the row
  // takes the focus. False for an index out of range (the selection is then cleared).
  bool SelectItem(int index, bool take_focus = false);
  int GetCurSel() const { return cur_sel_; }

  void SetTextCallback(IListCallbackUI* callback) { callback_ = callback; }
  IListCallbackUI* GetTextCallback() const { return callback_; }
  // DT_* bits of a column's text.
  void SetColumnTextStyle(int column, UINT style);
  UINT GetColumnTextStyle(int column) const;
  // itemselectedbkcolor: the selected row's background.
  void SetAttribute(const std::string& name, const std::string& value) override;
  uint32_t GetSelectedItemBkColor() const { return selected_bk_color_; }

 protected:
  void LayoutChildren(const RECT& area) override;

 private:
  CListHeaderUI* header_;  // always items_[0]
  int cur_sel_ = -1;
  IListCallbackUI* callback_ = nullptr;
  std::vector<UINT> column_styles_;
  uint32_t selected_bk_color_ = 0xFF2B4C6F;
};

}  // namespace skin
