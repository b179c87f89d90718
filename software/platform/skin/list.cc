/*
 * Implements a list control whose items_ hold the header at slot 0 and the rows after it, so every
 * row index is one less than its layout index. Text elements reach their list through their
 * parent, keep one string per column, refresh it from the list's text callback when one is set,
 * and paint with the list's colours and per-column styles. CListUI keeps cur_sel_ in step with
 * inserts and removals and reports changes through the manager as "itemselect" and "itemactivate"
 * notifications.
 */
#include "platform/skin/list.h"

#include "platform/skin/paint_manager.h"
#include "platform/skin/painter.h"

namespace skin {

std::string CListHeaderItemUI::GetClass() const { return "ListHeaderItemUI"; }
void* CListHeaderItemUI::GetInterface(const std::string& name) {
  return name == "ListHeaderItem" ? this : CLabelUI::GetInterface(name);
}

std::string CListHeaderUI::GetClass() const { return "ListHeaderUI"; }
void* CListHeaderUI::GetInterface(const std::string& name) {
  return name == "ListHeader" ? this : CHorizontalLayoutUI::GetInterface(name);
}

std::string CListTextElementUI::GetClass() const { return "ListTextElementUI"; }
void* CListTextElementUI::GetInterface(const std::string& name) {
  return name == "ListTextElement" ? this : CControlUI::GetInterface(name);
}

CListUI* CListTextElementUI::GetOwner() const { return dynamic_cast<CListUI*>(parent_); }

int CListTextElementUI::GetIndex() const {
  CListUI* owner = GetOwner();
  // Yields -1 when the element is not inside a list.
  return owner != nullptr ? owner->GetItemIndex(const_cast<CListTextElementUI*>(this)) : -1;
}

bool CListTextElementUI::Click() {
  if (!CControlUI::Activate()) return false;
  CListUI* owner = GetOwner();
  // Selects its own row with focus, but only after the base activation succeeded.
  return owner != nullptr && owner->SelectItem(GetIndex(), true);
}

std::string CListTextElementUI::GetText(int column) {
  if (column < 0) return "";
  CListUI* owner = GetOwner();
  if (owner != nullptr && owner->GetTextCallback() != nullptr) {
    // With a callback, each read rewrites the cell first, so the callback's answer always wins
    // over stored text.
    SetText(column, owner->GetTextCallback()->GetItemText(this, GetIndex(), column));
  }
  return column < static_cast<int>(cells_.size()) ? cells_[column] : "";
}

void CListTextElementUI::SetText(int column, const std::string& text) {
  // Columns are capped at 255, so cells_ never grows past 256 entries; other writes are dropped.
  if (column < 0 || column > 255) return;
  if (column >= static_cast<int>(cells_.size())) cells_.resize(column + 1);
  // Unchanged text returns early, so the callback refresh that runs while painting does not
  // invalidate again.
  if (cells_[column] == text) return;
  cells_[column] = text;
  Invalidate();
}

void CListTextElementUI::DoPaint(Painter* painter, const RECT& dirty) {
  CControlUI::DoPaint(painter, dirty);
  CListUI* owner = GetOwner();
  if (painter == nullptr || owner == nullptr) return;
  if (owner->GetCurSel() == GetIndex()) painter->FillRect(pos_, owner->GetSelectedItemBkColor());
  CListHeaderUI* header = owner->GetHeader();
  // Each cell takes its horizontal span from the header item of that column and its vertical span
  // from the row.
  for (int column = 0; column < header->GetCount(); ++column) {
    const RECT& cell = header->GetItemAt(column)->GetPos();
    painter->DrawRichText({cell.left, pos_.top, cell.right, pos_.bottom}, GetText(column), owner->GetTextColor(),
                          owner->GetFont(), owner->GetColumnTextStyle(column));
  }
}

bool CListTextElementUI::Activate() {
  if (!CControlUI::Activate() || manager_ == nullptr) return false;
  manager_->SendNotify(this, "itemactivate");
  return true;
}

CListUI::CListUI() : header_(new CListHeaderUI) {
  items_.push_back(header_);
  header_->SetManager(manager_, this);
}

std::string CListUI::GetClass() const { return "ListUI"; }
void* CListUI::GetInterface(const std::string& name) {
  return name == "List" ? this : CVerticalLayoutUI::GetInterface(name);
}

bool CListUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CListUI::AddAt(CControlUI* control, int index) {
  // A header goes into slot 0 whatever the index asked, and the old header is deleted.
  if (auto* header = dynamic_cast<CListHeaderUI*>(control)) {
    // The skin's header takes the place of the empty one.
    CListHeaderUI* old = header_;
    header_ = header;
    items_[0] = header;
    header->SetManager(manager_, this);
    delete old;
    NeedUpdate();
    return true;
  }
  if (index < 0 || index > GetCount()) return false;
  // Shifted by one past the header: AddAt(c, 0) inserts at layout index 1.
  if (!CVerticalLayoutUI::AddAt(control, index + 1)) return false;
  // A selection at or after the insertion point moves down: with cur_sel_ 2, AddAt(c, 1) makes it
  // 3.
  if (cur_sel_ >= index) ++cur_sel_;
  return true;
}

bool CListUI::Remove(CControlUI* control) {
  const int index = GetItemIndex(control);
  if (index < 0) return false;
  if (cur_sel_ == index) {
    cur_sel_ = -1;
  } else if (cur_sel_ > index) {
    --cur_sel_;
  }
  return CVerticalLayoutUI::Remove(control);
}

void CListUI::RemoveAll() {
  cur_sel_ = -1;
  // Stops at one entry so the header in slot 0 survives; rows are deleted directly, not through
  // the base Remove.
  while (items_.size() > 1) {
    CControlUI* row = items_.back();
    items_.pop_back();
    delete row;
  }
  NeedUpdate();
}

int CListUI::GetCount() const { return static_cast<int>(items_.size()) - 1; }

CControlUI* CListUI::GetItemAt(int index) const {
  return index >= 0 && index < GetCount() ? items_[index + 1] : nullptr;
}

int CListUI::GetItemIndex(CControlUI* control) const {
  if (control == header_) return -1;
  int index = CVerticalLayoutUI::GetItemIndex(control);
  return index < 0 ? -1 : index - 1;
}

bool CListUI::SelectItem(int index, bool take_focus) {
  CControlUI* row = GetItemAt(index);
  const int before = cur_sel_;
  // An out-of-range index clears the selection and returns false, after invalidating the old row.
  cur_sel_ = row != nullptr ? index : -1;
  if (GetItemAt(before) != nullptr) GetItemAt(before)->Invalidate();
  if (row == nullptr) return false;
  row->Invalidate();
  if (take_focus) row->SetFocus();
  // Sends the new and old indices, only when the selection actually changed.
  if (before != cur_sel_ && manager_ != nullptr) manager_->SendNotify(this, "itemselect", cur_sel_, before);
  return true;
}

void CListUI::SetColumnTextStyle(int column, UINT style) {
  if (column < 0 || column > 255) return;
  // New slots get the same default that GetColumnTextStyle returns for columns never set.
  if (column >= static_cast<int>(column_styles_.size())) column_styles_.resize(column + 1, DT_VCENTER | DT_SINGLELINE);
  column_styles_[column] = style;
  Invalidate();
}

UINT CListUI::GetColumnTextStyle(int column) const {
  return column >= 0 && column < static_cast<int>(column_styles_.size()) ? column_styles_[column]
                                                                         : DT_VCENTER | DT_SINGLELINE;
}

void CListUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "itemselectedbkcolor") {
    ParseColorValue(value, &selected_bk_color_);
  } else {
    CVerticalLayoutUI::SetAttribute(name, value);
  }
}

void CListUI::LayoutChildren(const RECT& area) {
  // The header at its height (or none), then the rows at theirs.
  int y = area.top;
  // A hidden header takes no height, so the rows start at the top of the area.
  const int header_height = header_->IsVisible() ? header_->GetFixedHeight() : 0;
  header_->SetPos({area.left, y, area.right, y + header_height});
  y += header_height;
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* row = GetItemAt(i);
    if (!row->IsVisible()) continue;
    row->SetPos({area.left, y, area.right, y + row->GetFixedHeight()});
    y += row->GetFixedHeight();
  }
}

}  // namespace skin
