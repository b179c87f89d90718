/*
 * Lays out and paints trees of skin controls. CContainerUI owns its children as raw pointers: it
 * deletes them on Remove, on RemoveAll and in its destructor, and passes its manager down on Add
 * and SetManager. SetPos first places floating children at fixed offsets and then calls the
 * virtual LayoutChildren. By default that fills the area with each child minus its padding. The
 * vertical and horizontal layouts stack children along one axis through LayoutLine, and the tab
 * layout shows only the selected child. Hit tests search children last to first, and painting goes
 * first to last.
 */
#include "platform/skin/container.h"

#include <algorithm>

#include "platform/skin/paint_manager.h"

namespace skin {
namespace {

RECT Inset(const RECT& r, const RECT& by) {
  // The edges are clamped so the result is never inverted. For r {0,0,10,10} inset by {4,0,8,0},
  // left is 4 and right is max(4, 2) = 4, which gives width 0.
  return {r.left + by.left, r.top + by.top, std::max(r.left + by.left, r.right - by.right),
          std::max(r.top + by.top, r.bottom - by.bottom)};
}

bool Meets(const RECT& a, const RECT& b) {
  // The comparisons are strict, so rectangles that only share an edge do not meet.
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Stacks the non-floating visible children along one axis: fixed sizes first, the rest of the
// length shared equally by the children without one.
void LayoutLine(const std::vector<CControlUI*>& items, const RECT& area, bool vertical) {
  // The padding on both ends of the axis counts, for example top + bottom for a vertical line.
  auto along = [vertical](const RECT& r) { return vertical ? r.top + r.bottom : r.left + r.right; };
  auto fixed_of = [vertical](const CControlUI* c) { return vertical ? c->GetFixedHeight() : c->GetFixedWidth(); };
  int fixed = 0;
  int automatic = 0;
  for (const CControlUI* c : items) {
    if (!c->IsVisible() || c->IsFloat()) continue;
    // Padding is counted for every child, with or without a fixed size.
    fixed += along(c->GetPadding());
    if (fixed_of(c) > 0) {
      fixed += fixed_of(c);
    } else {
      ++automatic;
    }
  }
  const int length = vertical ? area.bottom - area.top : area.right - area.left;
  // For a length of 300 with a 100-pixel fixed child, 20 pixels of padding and two automatic
  // children, each automatic child gets 90. Integer division drops the remainder, and when the
  // fixed part exceeds the length the share is 0.
  const int share = automatic > 0 ? std::max(0, length - fixed) / automatic : 0;
  int at = vertical ? area.top : area.left;
  for (CControlUI* c : items) {
    if (!c->IsVisible() || c->IsFloat()) continue;
    const RECT& pad = c->GetPadding();
    const int size = fixed_of(c) > 0 ? fixed_of(c) : share;
    RECT r;
    if (vertical) {
      r = {area.left + pad.left, at + pad.top, area.right - pad.right, at + pad.top + size};
      // A fixed cross-axis width is not clamped to the area and may extend past it.
      if (c->GetFixedWidth() > 0) r.right = r.left + c->GetFixedWidth();
      r.right = std::max(r.right, r.left);
      // The next child starts after this child's trailing padding.
      at = r.bottom + pad.bottom;
    } else {
      r = {at + pad.left, area.top + pad.top, at + pad.left + size, area.bottom - pad.bottom};
      if (c->GetFixedHeight() > 0) r.bottom = r.top + c->GetFixedHeight();
      r.bottom = std::max(r.bottom, r.top);
      at = r.right + pad.right;
    }
    c->SetPos(r);
  }
}

}  // namespace

CContainerUI::~CContainerUI() {
  for (CControlUI* c : items_) delete c;
}

std::string CContainerUI::GetClass() const { return "ContainerUI"; }
void* CContainerUI::GetInterface(const std::string& name) {
  return name == "Container" ? this : CControlUI::GetInterface(name);
}

bool CContainerUI::Add(CControlUI* control) { return AddAt(control, static_cast<int>(items_.size())); }

bool CContainerUI::AddAt(CControlUI* control, int index) {
  if (control == nullptr || index < 0 || index > static_cast<int>(items_.size())) return false;
  items_.insert(items_.begin() + index, control);
  // The new child gets this container's manager and this container as its parent.
  control->SetManager(manager_, this);
  NeedUpdate();
  return true;
}

bool CContainerUI::Remove(CControlUI* control) {
  auto it = std::find(items_.begin(), items_.end(), control);
  if (it == items_.end()) return false;
  items_.erase(it);
  // Remove deletes the control, so the caller must not use it afterwards.
  delete control;
  NeedUpdate();
  return true;
}

void CContainerUI::RemoveAll() {
  std::vector<CControlUI*> items;
  // Swapping first leaves items_ empty while the children are deleted.
  items.swap(items_);
  for (CControlUI* c : items) delete c;
  NeedUpdate();
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  return index >= 0 && index < static_cast<int>(items_.size()) ? items_[index] : nullptr;
}

int CContainerUI::GetItemIndex(CControlUI* control) const {
  auto it = std::find(items_.begin(), items_.end(), control);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
  CControlUI::SetManager(manager, parent);
  for (CControlUI* c : items_) c->SetManager(manager, this);
}

void CContainerUI::SetPos(const RECT& pos) {
  CControlUI::SetPos(pos);
  for (CControlUI* c : items_) {
    // Floating children are placed from the container's own top-left corner, ignoring padding,
    // before the normal layout runs.
    if (c->IsVisible() && c->IsFloat()) PlaceFloat(c, pos);
  }
  LayoutChildren(pos);
}

void CContainerUI::PlaceFloat(CControlUI* child, const RECT& area) {
  const RECT& xy = child->GetFixedXY();
  RECT r{area.left + xy.left, area.top + xy.top, 0, 0};
  r.right = r.left + child->GetFixedWidth();
  r.bottom = r.top + child->GetFixedHeight();
  child->SetPos(r);
}

void CContainerUI::LayoutChildren(const RECT& area) {
  for (CControlUI* c : items_) {
    if (!c->IsVisible() || c->IsFloat()) continue;
    RECT r = Inset(area, c->GetPadding());
    // A fixed size can only shrink the padded area, never enlarge it.
    if (c->GetFixedWidth() > 0) r.right = std::min(r.right, r.left + c->GetFixedWidth());
    if (c->GetFixedHeight() > 0) r.bottom = std::min(r.bottom, r.top + c->GetFixedHeight());
    c->SetPos(r);
  }
}

CControlUI* CContainerUI::FindClickableAt(POINT point) {
  // A hidden container, or a point outside its own rectangle, stops the search even for children
  // that extend outside it.
  if (!visible_ || !RectContains(pos_, point)) return nullptr;
  // Later children lie on top.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (CControlUI* found = (*it)->FindClickableAt(point)) return found;
  }
  // When no child claims the point, the container answers for itself if it is clickable.
  return IsClickable() ? this : nullptr;
}

CControlUI* CContainerUI::FindControl(const std::string& name) {
  // The search is depth-first in child order, so the first match found wins.
  if (name_ == name) return this;
  for (CControlUI* c : items_) {
    if (CControlUI* found = c->FindControl(name)) return found;
  }
  return nullptr;
}

void CContainerUI::DoPaint(Painter* painter, const RECT& dirty) {
  PaintOwn(painter);
  for (CControlUI* c : items_) {
    // Children outside the dirty rectangle are skipped. The border is painted last so it lies over
    // the children.
    if (c->IsVisible() && Meets(c->GetPos(), dirty)) c->DoPaint(painter, dirty);
  }
  PaintBorder(painter);
}

std::string CVerticalLayoutUI::GetClass() const { return "VerticalLayoutUI"; }
void* CVerticalLayoutUI::GetInterface(const std::string& name) {
  return name == "VerticalLayout" ? this : CContainerUI::GetInterface(name);
}

void CVerticalLayoutUI::LayoutChildren(const RECT& area) { LayoutLine(items_, area, true); }

std::string CHorizontalLayoutUI::GetClass() const { return "HorizontalLayoutUI"; }
void* CHorizontalLayoutUI::GetInterface(const std::string& name) {
  return name == "HorizontalLayout" ? this : CContainerUI::GetInterface(name);
}

void CHorizontalLayoutUI::LayoutChildren(const RECT& area) { LayoutLine(items_, area, false); }

std::string CTabLayoutUI::GetClass() const { return "TabLayoutUI"; }
void* CTabLayoutUI::GetInterface(const std::string& name) {
  return name == "TabLayout" ? this : CContainerUI::GetInterface(name);
}

void CTabLayoutUI::SetAttribute(const std::string& name, const std::string& value) {
  int v = 0;
  if (name == "selectedid") {
    if (ParseIntList(value, &v, 1)) {
      // cur_sel_ keeps even an index that is out of range. With selectedid 2 and no children yet,
      // the third child becomes the visible one when AddAt inserts it.
      cur_sel_ = v;
      if (v >= 0 && v < GetCount()) SelectItem(v);
    }
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

bool CTabLayoutUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CTabLayoutUI::AddAt(CControlUI* control, int index) {
  if (!CContainerUI::AddAt(control, index)) return false;
  // An insertion shifts indices, so visibility is applied again to every child from cur_sel_.
  for (int i = 0; i < GetCount(); ++i) items_[i]->SetVisible(i == cur_sel_);
  return true;
}

bool CTabLayoutUI::SelectItem(int index) {
  if (index < 0 || index >= GetCount()) return false;
  cur_sel_ = index;
  // Exactly one child, the selected one, stays visible.
  for (int i = 0; i < GetCount(); ++i) items_[i]->SetVisible(i == index);
  NeedUpdate();
  return true;
}

}  // namespace skin
