/*
 * Implements the base skinned control: the attribute value parsers, the generic attribute setter,
 * and state setters that report each change to the paint manager. Setters that change only the
 * look call Invalidate, which asks the manager to repaint the control's current rectangle. Setters
 * that change size wishes, floating or visibility call NeedUpdate, so the window lays out again.
 * Hiding a control, or moving it to another manager, calls the old manager's ForgetInputWithin,
 * and the destructor hands the control to ReapObjects. DoPaint draws the background colour, image,
 * status image and text, then the border; the status image and text hooks draw nothing at this
 * level.
 */
#include "platform/skin/control.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/skin/paint_manager.h"
#include "platform/skin/painter.h"

namespace skin {

// Needs a '#' or "0x"/"0X" prefix and then exactly 6 or 8 hex digits; six digits get an opaque
// alpha, so "#336699" gives 0xFF336699. On any failure `*argb` is left as it was.
bool ParseColorValue(const std::string& value, uint32_t* argb) {
  std::string digits;
  if (!value.empty() && value[0] == '#') {
    digits = value.substr(1);
  } else if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    digits = value.substr(2);
  } else {
    return false;
  }
  if ((digits.size() != 6 && digits.size() != 8) ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return false;
  }
  // At most eight hex digits, so the value always fits in 32 bits.
  uint32_t v = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
  *argb = digits.size() == 6 ? (0xFF000000u | v) : v;
  return true;
}

// Reads exactly `count` comma-separated integers, with spaces allowed around them and nothing else
// after the last one. "1, 2,3,4" with count 4 gives {1,2,3,4}, while "1,2,3" fails at the missing
// comma. On failure `out` may already be partly written.
bool ParseIntList(const std::string& value, int* out, int count) {
  const char* p = value.c_str();
  for (int i = 0; i < count; ++i) {
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    // `end == p` means no digits were read; the range check keeps the cast to int exact.
    if (end == p || v < -100000 || v > 100000) return false;
    out[i] = static_cast<int>(v);
    p = end;
    while (*p == ' ') ++p;
    if (i + 1 < count) {
      if (*p != ',') return false;
      ++p;
    }
  }
  while (*p == ' ') ++p;
  return *p == '\0';
}

// Case matters: "TRUE", "yes" and the empty string are all false.
bool ParseBoolValue(const std::string& value) { return value == "true" || value == "1"; }

// Half-open: a point on the right or bottom edge is outside.
bool RectContains(const RECT& rect, POINT point) {
  return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

CControlUI::CControlUI() = default;

CControlUI::~CControlUI() {
  if (manager_ != nullptr) manager_->ReapObjects(this);
}

std::string CControlUI::GetClass() const { return "ControlUI"; }

void* CControlUI::GetInterface(const std::string& name) { return name == "Control" ? this : nullptr; }

void CControlUI::SetText(const std::string& text) {
  if (text_ == text) return;
  text_ = text;
  Invalidate();
}

// Unknown names do nothing, and a value that fails to parse leaves the setting as it was.
void CControlUI::SetAttribute(const std::string& name, const std::string& value) {
  int v[4];
  uint32_t color = 0;
  if (name == "name") {
    SetName(value);
  } else if (name == "text") {
    SetText(value);
  } else if (name == "pos") {
    if (ParseIntList(value, v, 4)) {
      // "pos" sets both the place and the size wishes: "10,20,110,50" gives a width of 100 and a
      // height of 30, and reversed corners clamp the size to 0.
      fixed_pos_ = {v[0], v[1], v[2], v[3]};
      fixed_width_ = std::max(v[2] - v[0], 0);
      fixed_height_ = std::max(v[3] - v[1], 0);
      NeedUpdate();
    }
  } else if (name == "float") {
    SetFloat(ParseBoolValue(value));
  } else if (name == "width") {
    if (ParseIntList(value, v, 1)) SetFixedWidth(v[0]);
  } else if (name == "height") {
    if (ParseIntList(value, v, 1)) SetFixedHeight(v[0]);
  } else if (name == "padding") {
    if (ParseIntList(value, v, 4)) SetPadding({v[0], v[1], v[2], v[3]});
  } else if (name == "textcolor") {
    if (ParseColorValue(value, &color)) SetTextColor(color);
  } else if (name == "bkcolor") {
    if (ParseColorValue(value, &color)) SetBkColor(color);
  } else if (name == "bordercolor") {
    if (ParseColorValue(value, &color)) border_color_ = color;
  } else if (name == "bordersize") {
    if (ParseIntList(value, v, 1)) border_size_ = v[0];
  } else if (name == "font") {
    if (ParseIntList(value, v, 1)) SetFont(v[0]);
  } else if (name == "align") {
    // Clears only the horizontal bits before setting one; "left" or any other value leaves
    // DT_LEFT, which is 0, and keeps the vertical bits.
    UINT style = text_style_ & ~(DT_CENTER | DT_RIGHT);
    if (value == "center") style |= DT_CENTER;
    if (value == "right") style |= DT_RIGHT;
    SetTextStyle(style);
  } else if (name == "valign") {
    UINT style = text_style_ & ~(DT_VCENTER | DT_BOTTOM);
    if (value == "vcenter") style |= DT_VCENTER;
    if (value == "bottom") style |= DT_BOTTOM;
    SetTextStyle(style);
  } else if (name == "bkimage") {
    SetBkImage(value);
  } else if (name == "visible") {
    SetVisible(ParseBoolValue(value));
  } else if (name == "enabled") {
    SetEnabled(ParseBoolValue(value));
  } else if (name == "showhtml") {
    SetShowHtml(ParseBoolValue(value));
  }
}

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
  // Only a change to a different manager makes the old one forget this control; passing the same
  // manager again just updates the parent.
  if (manager_ != nullptr && manager_ != manager) manager_->ForgetInputWithin(this);
  manager_ = manager;
  parent_ = parent;
}

void CControlUI::SetPos(const RECT& pos) {
  // This runs even when the rectangle is unchanged. With the parent at (100,50) and `pos`
  // {110,60,210,90}, it records {10,10,110,40}, width 100 and height 30.
  if (float_ && parent_ != nullptr) {
    // A floating control keeps the place it is given, relative to its parent.
    const RECT& p = parent_->GetPos();
    fixed_pos_ = {pos.left - p.left, pos.top - p.top, pos.right - p.left, pos.bottom - p.top};
    fixed_width_ = std::max<int>(pos.right - pos.left, 0);
    fixed_height_ = std::max<int>(pos.bottom - pos.top, 0);
  }
  if (pos.left == pos_.left && pos.top == pos_.top && pos.right == pos_.right && pos.bottom == pos_.bottom) return;
  // Invalidating before and after the assignment repaints both the old area and the new one.
  Invalidate();
  pos_ = pos;
  Invalidate();
}

void CControlUI::SetFixedWidth(int width) {
  // A negative width is ignored; 0 means take what the layout gives.
  if (width < 0 || width == fixed_width_) return;
  fixed_width_ = width;
  NeedUpdate();
}

void CControlUI::SetFixedHeight(int height) {
  if (height < 0 || height == fixed_height_) return;
  fixed_height_ = height;
  NeedUpdate();
}

void CControlUI::SetFloat(bool on) {
  if (float_ == on) return;
  float_ = on;
  NeedUpdate();
}

void CControlUI::SetPadding(const RECT& padding) {
  padding_ = padding;
  NeedUpdate();
}

void CControlUI::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  // Visibility changes the parent's layout, so a relayout is requested rather than only a repaint.
  if (!visible && manager_ != nullptr) manager_->ForgetInputWithin(this);
  NeedUpdate();
}

bool CControlUI::IsVisibleInTree() const {
  // Walks up the parents; a single hidden ancestor hides the control.
  for (const CControlUI* c = this; c != nullptr; c = c->parent_) {
    if (!c->visible_) return false;
  }
  return true;
}

void CControlUI::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // A control that is disabled mid-press does not stay pushed.
  if (!enabled) pushed_ = false;
  Invalidate();
}

bool CControlUI::IsEnabledInTree() const {
  for (const CControlUI* c = this; c != nullptr; c = c->parent_) {
    if (!c->enabled_) return false;
  }
  return true;
}

bool CControlUI::IsFocused() const { return manager_ != nullptr && manager_->GetFocus() == this; }

void CControlUI::SetFocus() {
  if (manager_ != nullptr) manager_->SetFocus(this);
}

void CControlUI::SetBkImage(const std::string& image) {
  if (bk_image_ == image) return;
  bk_image_ = image;
  Invalidate();
}

void CControlUI::SetBkColor(uint32_t argb) {
  bk_color_ = argb;
  Invalidate();
}

void CControlUI::SetTextColor(uint32_t argb) {
  text_color_ = argb;
  Invalidate();
}

void CControlUI::SetFont(int index) {
  font_ = index;
  Invalidate();
}

void CControlUI::SetTextStyle(UINT style) {
  text_style_ = style;
  Invalidate();
}

void CControlUI::SetShowHtml(bool on) {
  show_html_ = on;
  Invalidate();
}

void CControlUI::SetPushed(bool pushed) {
  if (pushed_ == pushed) return;
  pushed_ = pushed;
  Invalidate();
}

// Does nothing itself; subclasses call it first as the gate before acting.
bool CControlUI::Activate() { return IsVisibleInTree() && IsEnabledInTree(); }

CControlUI* CControlUI::FindClickableAt(POINT point) {
  // Checks only this control's own flag and rectangle, not its ancestors'.
  if (!visible_ || !RectContains(pos_, point)) return nullptr;
  return IsClickable() ? this : nullptr;
}

CControlUI* CControlUI::FindControl(const std::string& name) { return name_ == name ? this : nullptr; }

void CControlUI::Invalidate() {
  // Nothing is requested without a manager or while this control's own flag is off; the area sent
  // is `pos_` at the time of the call.
  if (manager_ != nullptr && visible_) manager_->Invalidate(pos_);
}

void CControlUI::NeedUpdate() {
  if (manager_ != nullptr) manager_->NeedUpdate();
}

void CControlUI::DoPaint(Painter* painter, const RECT& /*dirty*/) {
  PaintOwn(painter);
  PaintBorder(painter);
}

void CControlUI::PaintOwn(Painter* painter) {
  if (painter == nullptr) return;
  painter->FillRect(pos_, bk_color_);
  if (!bk_image_.empty()) painter->DrawImage(pos_, bk_image_);
  PaintStatusImage(painter);
  PaintText(painter);
}

void CControlUI::PaintBorder(Painter* painter) {
  // Both a positive size and a non-zero colour are needed, so fully transparent black (0) draws no
  // border.
  if (painter != nullptr && border_size_ > 0 && border_color_ != 0)
    painter->DrawRect(pos_, border_size_, border_color_);
}

void CControlUI::PaintStatusImage(Painter* /*painter*/) {}

void CControlUI::PaintText(Painter* /*painter*/) {}

}  // namespace skin
