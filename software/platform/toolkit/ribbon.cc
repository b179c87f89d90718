/*
 * Implements a ribbon bar window. `LoadLayout` reads an XML file into tabs, groups, controls
 * placed beside the tabs, id lists and an icon strip. `controls_` owns the top-level controls, and
 * the other lists hold raw pointers into it. `Layout` and `LayoutTab` compute rectangles in
 * unscrolled coordinates, and `Shown` shifts them by `scroll_` for hit-testing and painting.
 * `WindowProc` sends clicks to tabs, scroll arrows or controls, and sends keys and characters to
 * the focused edit. Buttons reach the frame as WM_COMMAND, while combo picks and edit execute and
 * kill-focus events go as WM_NOTIFY. Drop-down picks come back as a posted WM_USER + 1, so the
 * list is destroyed outside its own message.
 */
#include "platform/toolkit/ribbon.h"

#include <cairo.h>

#include <algorithm>
#include <pugixml.hpp>
#include <sstream>

#include "platform/base/logging.h"
#include "platform/toolkit/gdi.h"
#include "platform/toolkit/text_util.h"

namespace toolkit {
namespace {

// Small buttons, combos and edits stack in rows of this height, at most three rows per column.
constexpr int kRowHeight = 22;
constexpr int kArrowWidth = 14;
constexpr int kCaptionBand = 18;  // group captions under the controls
constexpr int kLargeButtonHeight = 66;
constexpr int kSmallIcon = 16;
constexpr int kNarrowBox = 72;    // a narrowed box: room for a value such as "-12.5 V"
constexpr int kComboChrome = 22;  // a combo's text margin and drop-down arrow
constexpr COLORREF kCheckedFill = RGB(204, 228, 247);
constexpr COLORREF kFocusedFill = RGB(255, 255, 225);
constexpr COLORREF kRibbonBorder = RGB(171, 171, 171);

std::vector<UINT> ParseIds(const std::string& text) {
  // Blank or unreadable parts are logged and skipped: "3,x,5" gives {3, 5}. stoul also accepts a
  // numeric prefix, so "12a" gives 12.
  std::vector<UINT> ids;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    try {
      ids.push_back(static_cast<UINT>(std::stoul(part)));
    } catch (...) {
      LOG(ERROR) << "Ribbon layout: \"" << part << "\" is no control id";
    }
  }
  return ids;
}

// Bytes of the last UTF-8 character of `text`.
size_t LastCharLength(const std::string& text) {
  // Walks back from the end over continuation bytes: "aé" gives 2. Empty text gives 0 through the
  // `min`.
  size_t n = 1;
  while (n < text.size() && (static_cast<unsigned char>(text[text.size() - n]) & 0xC0) == 0x80) ++n;
  return std::min(n, text.size());
}

// Bytes of the UTF-8 character at `at` (below the text's size).
size_t NextCharLength(const std::string& text, size_t at) {
  // Counts the byte at `at` plus the continuation bytes after it, stopping at the end of the text.
  size_t n = 1;
  while (at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) ++n;
  return n;
}

// Half-open test: a point on the right or bottom edge is outside, which matches how rows and
// rectangles are laid side by side.
bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The list a combo or a pop-up opens: one row per item; a click picks the row.
class DropDown : public CWnd {
 public:
  DropDown(std::vector<std::string> items, std::function<void(int)> picked)
      : items_(std::move(items)), picked_(std::move(picked)) {}
  static constexpr int kRow = 20;

 protected:
  void OnPaint() override {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, GetSysColor(COLOR_WINDOW));
    dc.SetBkMode(TRANSPARENT);
    for (size_t i = 0; i < items_.size(); ++i) {
      // Row i covers y from i * kRow to (i + 1) * kRow, the same division `WindowProc` uses to
      // turn a click into a row.
      CRect row(4, static_cast<LONG>(i) * kRow, client.right - 4, static_cast<LONG>(i + 1) * kRow);
      dc.DrawText(items_[i], &row, DT_VCENTER | DT_SINGLELINE);
    }
    dc.Draw3dRect(&client, kRibbonBorder, kRibbonBorder);
  }
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override {
    if (message == skin::WM_LBUTTONUP) {
      const int row = skin::GET_Y_LPARAM(lparam) / kRow;
      // The owner destroys this list; the pick runs after this message is done.
      auto picked = picked_;
      // A click below the last item (or above the list) reports -1, which the bar's WM_USER + 1
      // handler ignores.
      picked(row >= 0 && row < static_cast<int>(items_.size()) ? row : -1);
      return 0;
    }
    return CWnd::WindowProc(message, wparam, lparam);
  }

 private:
  std::vector<std::string> items_;
  std::function<void(int)> picked_;
};

}  // namespace

CXTPRibbonBar::CXTPRibbonBar() = default;

CXTPRibbonBar::~CXTPRibbonBar() {
  // The open list, if any, is destroyed first; the bar owns `icons_` and releases it here.
  CloseDropDown();
  if (icons_ != nullptr) cairo_surface_destroy(icons_);
}

BOOL CXTPRibbonBar::Create(CFrameWnd* frame) {
  frame_ = frame;
  if (!CWnd::Create(nullptr, nullptr, skin::WS_CHILD | skin::WS_VISIBLE, CRect(0, 0, 0, GetHeight()), frame, 0xE803)) {
    return 0;
  }
  frame->SetRibbonBar(this);
  return 1;
}

// Takes ownership of `control`; the returned pointer stays valid until `controls_` is cleared by
// the next `LoadLayout`.
RibbonControl* CXTPRibbonBar::Add(RibbonControl* control) {
  controls_.emplace_back(control);
  return control;
}

bool CXTPRibbonBar::LoadLayout(const std::string& path) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_file(path.c_str());
  pugi::xml_node root = doc.child("ribbon");
  // On a parse failure or a missing root the current layout is left untouched and false is
  // returned.
  if (!parsed || root == nullptr) {
    LOG(ERROR) << "Ribbon layout " << path
               << " cannot be loaded: " << (parsed ? "no ribbon element" : parsed.description());
    return false;
  }
  // These three lists are cleared together because `tabs_` and `beside_tabs_` point into
  // `controls_`.
  controls_.clear();
  tabs_.clear();
  beside_tabs_.clear();
  // A `std::function` lets the lambda call itself for pop-up entries. Pop-up children are owned by
  // their pop-up's `children_`, not by `controls_`. An unknown element gives null, and every
  // caller skips null.
  std::function<RibbonControl*(pugi::xml_node)> make = [&](pugi::xml_node node) -> RibbonControl* {
    const std::string kind = node.name();
    auto control = std::make_unique<RibbonControl>();
    // A missing id reads as 0, and missing width and inert read as 0 and false.
    control->id_ = node.attribute("id").as_uint();
    control->caption_ = node.attribute("caption").as_string();
    control->description_ = node.attribute("description").as_string();
    control->width_ = node.attribute("width").as_int(0);
    control->inert_ = node.attribute("inert").as_bool(false);
    if (kind == "button") {
      control->type_ = RibbonControlType::kButton;
    } else if (kind == "combo") {
      control->type_ = RibbonControlType::kComboBox;
      for (pugi::xml_node item : node.children("item")) control->items_.push_back(item.text().as_string());
    } else if (kind == "edit") {
      control->type_ = RibbonControlType::kEdit;
    } else if (kind == "popup") {
      control->type_ = RibbonControlType::kPopup;
      for (pugi::xml_node child : node.children()) {
        if (RibbonControl* made = make(child)) control->children_.emplace_back(made);
      }
    } else {
      LOG(ERROR) << "Ribbon layout: unknown control \"" << kind << "\" skipped";
      return nullptr;
    }
    return control.release();
  };
  // Under the root, "tab", "quick-access" and "system-menu" have their own meaning; any other
  // element is built as a control and placed beside the tabs.
  for (pugi::xml_node node : root.children()) {
    const std::string name = node.name();
    if (name == "tab") {
      RibbonTab tab;
      tab.caption = node.attribute("caption").as_string();
      for (pugi::xml_node group_node : node.children("group")) {
        RibbonGroup group;
        group.caption = group_node.attribute("caption").as_string();
        for (pugi::xml_node control_node : group_node.children()) {
          if (RibbonControl* made = make(control_node)) group.controls.push_back(Add(made));
        }
        tab.groups.push_back(std::move(group));
      }
      tabs_.push_back(std::move(tab));
    } else if (name == "quick-access") {
      quick_access_ = ParseIds(node.attribute("ids").as_string());
    } else if (name == "system-menu") {
      system_menu_ = ParseIds(node.attribute("ids").as_string());
    } else if (RibbonControl* made = make(node)) {
      beside_tabs_.push_back(Add(made));
    }
  }
  // The pop-ups' entries are controls of the bar too.
  std::vector<RibbonControl*> popups;
  for (auto& control : controls_) {
    if (control->type_ == RibbonControlType::kPopup) popups.push_back(control.get());
  }

  // `icon-ids` lists control ids in the order of the strip's square icons, each `icon_size_` wide
  // (32 unless given).
  icon_size_ = root.attribute("icon-size").as_int(32);
  icon_ids_ = ParseIds(root.attribute("icon-ids").as_string());
  if (icons_ != nullptr) cairo_surface_destroy(icons_);
  icons_ = nullptr;
  const std::string strip = root.attribute("icons").as_string();
  if (!strip.empty()) {
    // The strip is looked up beside the layout file; with no '/' in `path`, npos + 1 wraps to 0
    // and the folder is empty.
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    icons_ = cairo_image_surface_create_from_png((folder + strip).c_str());
    // cairo returns an error surface rather than null on failure, so the status is checked and
    // that surface is destroyed.
    if (cairo_surface_status(icons_) != CAIRO_STATUS_SUCCESS) {
      LOG(ERROR) << "Ribbon icons " << folder + strip << " cannot be loaded";
      cairo_surface_destroy(icons_);
      icons_ = nullptr;
    }
  }
  current_tab_ = 0;
  Layout();
  Invalidate();
  return true;
}

// Searches top-level controls and their direct children in order, so the first control with a
// given id shadows any later one.
RibbonControl* CXTPRibbonBar::FindControl(UINT id) const {
  for (const auto& control : controls_) {
    if (control->id_ == id) return control.get();
    for (const auto& child : control->children_) {
      if (child->id_ == id) return child.get();
    }
  }
  return nullptr;
}

bool CXTPRibbonBar::HasIcon(UINT id) const {
  return icons_ != nullptr && std::find(icon_ids_.begin(), icon_ids_.end(), id) != icon_ids_.end();
}

std::string CXTPRibbonBar::TooltipText(UINT id) const {
  RibbonControl* control = FindControl(id);
  if (control == nullptr) return "";
  // The description is added on its own line only when the style asks for it and one exists;
  // otherwise the caption alone is the tooltip.
  if (tooltip_style_.title_and_description && !control->description_.empty()) {
    return control->caption_ + "\n" + control->description_;
  }
  return control->caption_;
}

void CXTPRibbonBar::SelectTab(int index) {
  // An index out of range, or the current tab, changes nothing. A focused edit loses focus first,
  // with its kill-focus notification, before its tab stops showing.
  if (index < 0 || index >= static_cast<int>(tabs_.size()) || index == current_tab_) return;
  LeaveFocus();
  current_tab_ = index;
  scroll_ = 0;
  Invalidate();
}

void CXTPRibbonBar::Layout() {
  // An unattached context, used only to measure text widths.
  CDC measure;
  RECT client{};
  // Without a window `client.right` stays 0, and the `client.right > 0` tests below then skip all
  // shrinking.
  if (m_hWnd != nullptr) GetClientRect(&client);
  int x = 4;
  for (RibbonTab& tab : tabs_) {
    // Tabs sit left to right, each as wide as its caption plus 24.
    const int w = measure.GetTextExtent(tab.caption).cx + 24;
    tab.rect = RECT{x, 2, x + w, kTabHeight};
    x += w;
    // Every layout starts from full-size groups, so a wider bar undoes earlier shrinking.
    for (RibbonGroup& group : tab.groups) group.small_buttons = group.narrow_boxes = false;
    LayoutTab(tab, measure);
    // Too wide for the bar: the groups from the right-most on show their buttons small, then
    // narrow their boxes.
    auto fits = [&] { return tab.groups.back().rect.right + 2 <= client.right; };
    // Pop-ups are laid out and shrunk like buttons.
    auto is_button = [](RibbonControl* c) {
      return c->type_ == RibbonControlType::kButton || c->type_ == RibbonControlType::kPopup;
    };
    // The first pass makes groups small-buttoned from the right-most group leftward, re-laying out
    // after each, until the tab fits. Groups without buttons are skipped. `fits` runs only after a
    // group is known to exist, so a tab without groups never reaches `back()`.
    for (auto group = tab.groups.rbegin(); group != tab.groups.rend() && client.right > 0 && !fits(); ++group) {
      if (std::none_of(group->controls.begin(), group->controls.end(), is_button)) continue;
      group->small_buttons = true;
      LayoutTab(tab, measure);
    }
    // If small buttons were not enough, the second pass narrows the boxes of groups that hold any
    // combo or edit, again from the right.
    for (auto group = tab.groups.rbegin(); group != tab.groups.rend() && client.right > 0 && !fits(); ++group) {
      if (std::all_of(group->controls.begin(), group->controls.end(), is_button)) continue;
      group->narrow_boxes = true;
      LayoutTab(tab, measure);
    }
  }
  int right = 4000;  // placed from the bar's right edge when painted
  // Only widths matter here; `OnPaint` places these controls again from the real right edge, right
  // to left in list order.
  for (RibbonControl* c : beside_tabs_) {
    const int w = static_cast<int>(measure.GetTextExtent(c->caption_).cx) + 16;
    c->rect_ = RECT{right - w, 2, right, kTabHeight};
    right -= w;
  }
}

void CXTPRibbonBar::LayoutTab(RibbonTab& tab, CDC& measure) {
  int gx = 2;
  for (RibbonGroup& group : tab.groups) {
    // Controls start 4 pixels below the tab strip.
    const int top = kTabHeight + 4;
    int cx = gx + 4;
    int row = 0;
    int column_width = 0;
    // Closes the current stacked column: `cx` moves past it plus a 6-pixel gap, but an empty
    // column adds nothing, so consecutive large buttons get no extra gap.
    auto end_column = [&] {
      cx += column_width + (column_width > 0 ? 6 : 0);
      column_width = 0;
      row = 0;
    };
    for (RibbonControl* c : group.controls) {
      const bool button = c->type_ == RibbonControlType::kButton || c->type_ == RibbonControlType::kPopup;
      if (button && group.small_buttons) {
        // Small buttons fill a column of three rows and then start a new one. For example, widths
        // 60, 70 and 50 make a column 70 wide, and the fourth button starts 76 to the right.
        if (row == 3) end_column();
        const int w = kSmallIcon + 10 + static_cast<int>(measure.GetTextExtent(c->caption_).cx);
        c->rect_ = RECT{cx, top + row * kRowHeight, cx + w, top + (row + 1) * kRowHeight - 2};
        column_width = std::max(column_width, w);
        ++row;
        continue;
      }
      if (button) {
        // A large button always ends the open column and takes a full-height column of its own.
        end_column();
        const int w = std::max(48, static_cast<int>(measure.GetTextExtent(c->caption_).cx) + 12);
        c->rect_ = RECT{cx, top, cx + w, top + kLargeButtonHeight};
        cx += w + 2;
        continue;
      }
      if (row == 3) end_column();
      const int label = static_cast<int>(measure.GetTextExtent(c->caption_).cx) + 6;
      // The box is 120 wide unless the layout gave a width.
      int width = c->width_ > 0 ? c->width_ : 120;
      if (group.narrow_boxes) {
        // A combo as wide as its widest item beside the arrow; an edit as wide as a short value.
        int needed = kNarrowBox;
        for (const std::string& item : c->items_) {
          needed = std::max(needed, static_cast<int>(measure.GetTextExtent(item).cx) + kComboChrome);
        }
        // Example of a narrowed combo: items 40 and 90 pixels wide need max(72, 62, 112) = 112, so
        // the box becomes min(120, 112) = 112. An edit has no items and narrows to 72.
        width = std::min(width, needed);
      }
      c->rect_ = RECT{cx, top + row * kRowHeight, cx + label + width, top + (row + 1) * kRowHeight - 2};
      // `box_` is the input area to the right of the caption label; `rect_` spans both.
      c->box_ = RECT{cx + label, c->rect_.top, cx + label + width, c->rect_.bottom};
      column_width = std::max(column_width, label + width);
      ++row;
    }
    end_column();
    const int caption_width = static_cast<int>(measure.GetTextExtent(group.caption).cx) + 12;
    // A group is at least as wide as its caption plus 12, even when its controls are narrower.
    const int right = std::max(cx + 2, gx + caption_width);
    group.rect = RECT{gx, kTabHeight + 1, right, kTabHeight + kGroupHeight - 2};
    gx = right + 2;
  }
}

void CXTPRibbonBar::UpdateControls(CFrameWnd* frame) {
  std::string before;
  // Writes each control's drawn fields, ending each control's part with a separator, so comparing
  // the text before and after the update shows whether anything visible changed.
  auto state = [&] {
    std::string s;
    for (const auto& control : controls_) {
      auto add = [&s](const RibbonControl& c) {
        s += std::to_string(c.enabled_) + std::to_string(c.checked_) + std::to_string(c.selected_) + c.text_ +
             c.caption_ + '\x1f';
      };
      add(*control);
      for (const auto& child : control->children_) add(*child);
    }
    return s;
  };
  before = state();
  auto update = [&](RibbonControl* c) {
    // The frame's update routing can set the control's state through `ui`. This step itself only
    // ever disables; re-enabling is left to the handlers.
    CCmdUI ui(c->id_, c);
    if (frame != nullptr) frame->OnCmdMsg(c->id_, CmdKind::kUpdate, 0, &ui, nullptr);
    // What no handler answers cannot be used, unless it carries no command anyway.
    if (!ui.handled && !c->inert_ && c->type_ != RibbonControlType::kPopup) c->enabled_ = false;
  };
  for (const auto& control : controls_) {
    update(control.get());
    for (const auto& child : control->children_) update(child.get());
  }
  // Repaints only when the update changed something, so an idle update does not redraw the bar.
  if (state() != before) Invalidate();
}

void CXTPRibbonBar::Notify(RibbonControl* control, UINT code) {
  if (frame_ == nullptr || frame_->GetSafeHwnd() == nullptr) return;
  NMXTPCONTROL nm;
  nm.hdr.hwndFrom = m_hWnd;
  nm.hdr.idFrom = control->id_;
  nm.hdr.code = code;
  nm.pControl = control;
  // Sent rather than posted, so the stack-held `nm` is alive while the frame handles it; `wparam`
  // carries the control id.
  frame_->SendMessage(skin::WM_NOTIFY, control->id_, reinterpret_cast<LPARAM>(&nm));
}

void CXTPRibbonBar::Press(UINT id) {
  RibbonControl* control = FindControl(id);
  // Unknown and disabled ids are ignored. A combo or edit reaches only the focus step: the type
  // checks below leave it otherwise untouched.
  if (control == nullptr || !control->enabled_) return;
  if (focused_ != nullptr && focused_ != control) LeaveFocus();
  if (control->type_ == RibbonControlType::kPopup) {
    OpenDropDown(control);
    return;
  }
  if (control->type_ != RibbonControlType::kButton) return;
  // Buttons reach the frame as WM_COMMAND with the id in `wparam`, and only while the frame has a
  // window.
  if (frame_ != nullptr && frame_->GetSafeHwnd() != nullptr) frame_->SendMessage(skin::WM_COMMAND, id, 0);
  Invalidate();
}

void CXTPRibbonBar::SelectItem(UINT id, int index) {
  RibbonControl* control = FindControl(id);
  if (control == nullptr || !control->enabled_ || control->type_ != RibbonControlType::kComboBox) return;
  if (index < 0 || index >= static_cast<int>(control->items_.size())) return;
  if (focused_ != nullptr && focused_ != control) LeaveFocus();
  // The selection is stored before the notification, so the handler reads the new index.
  control->selected_ = index;
  Notify(control, CBN_XTP_EXECUTE);
  Invalidate();
}

void CXTPRibbonBar::FocusControl(UINT id) {
  RibbonControl* control = FindControl(id);
  if (control == nullptr || !control->enabled_ || control->type_ != RibbonControlType::kEdit) return;
  if (focused_ == control) return;
  LeaveFocus();
  focused_ = control;
  control->focused_ = true;
  // Entering an edit selects its value: what is typed replaces it.
  control->caret_ = control->text_.size();
  control->all_selected_ = true;
  // Keyboard focus moves to the bar window so typed keys arrive as WM_KEYDOWN and WM_CHAR.
  if (m_hWnd != nullptr && skin::GetFocus() != m_hWnd) SetFocus();
  Invalidate();
}

void CXTPRibbonBar::TypeText(const std::string& text) {
  if (focused_ == nullptr) return;
  // Replaces the whole text and puts the caret at its end, without notifying the frame.
  focused_->text_ = text;
  focused_->caret_ = text.size();
  focused_->all_selected_ = false;
  Invalidate();
}

void CXTPRibbonBar::PressEnter() {
  if (focused_ != nullptr) Notify(focused_, CBN_XTP_EXECUTE);
}

void CXTPRibbonBar::LeaveFocus() {
  RibbonControl* control = focused_;
  if (control == nullptr) return;
  // `focused_` is cleared before notifying, so a handler that calls back into the bar finds no
  // focused edit and this notification is not repeated.
  focused_ = nullptr;
  control->focused_ = false;
  Notify(control, XTP_FN_KILLFOCUS);
  Invalidate();
}

RECT CXTPRibbonBar::Shown(const RECT& rect) const {
  // Only x is shifted: the bar scrolls sideways and never vertically.
  return RECT{rect.left - scroll_, rect.top, rect.right - scroll_, rect.bottom};
}

int CXTPRibbonBar::ContentWidth() const {
  if (current_tab_ >= static_cast<int>(tabs_.size()) || tabs_[current_tab_].groups.empty()) return 0;
  // The width of the current tab's groups plus a 2-pixel margin, or 0 when there is no tab or
  // group.
  return tabs_[current_tab_].groups.back().rect.right + 2;
}

RECT CXTPRibbonBar::LeftArrow() const {
  // An empty rectangle stands for "no arrow": `Inside` never hits it and `OnPaint` skips it.
  if (scroll_ <= 0) return RECT{};
  return RECT{0, kTabHeight, kArrowWidth, kTabHeight + kGroupHeight};
}

RECT CXTPRibbonBar::RightArrow() const {
  RECT client{};
  if (m_hWnd != nullptr) GetClientRect(&client);
  // The right arrow appears only while content lies past the client's right edge.
  if (ContentWidth() - scroll_ <= client.right) return RECT{};
  return RECT{client.right - kArrowWidth, kTabHeight, client.right, kTabHeight + kGroupHeight};
}

RibbonControl* CXTPRibbonBar::HitTest(POINT point) const {
  // Controls beside the tabs are tested at their unscrolled place, the place `OnPaint` last gave
  // them. Pop-up entries are not tested here at all; they are reached through the list.
  for (RibbonControl* c : beside_tabs_) {
    if (Inside(c->rect_, point)) return c;
  }
  if (current_tab_ >= static_cast<int>(tabs_.size())) return nullptr;
  for (const RibbonGroup& group : tabs_[current_tab_].groups) {
    for (RibbonControl* c : group.controls) {
      if (Inside(Shown(c->rect_), point)) return c;
    }
  }
  return nullptr;
}

void CXTPRibbonBar::OnClick(POINT point) {
  // Any click first closes an open list, even a click on the control that opened it.
  CloseDropDown();
  for (size_t i = 0; i < tabs_.size(); ++i) {
    if (Inside(tabs_[i].rect, point)) {
      SelectTab(static_cast<int>(i));
      return;
    }
  }
  RECT client{};
  GetClientRect(&client);
  if (Inside(LeftArrow(), point) || Inside(RightArrow(), point)) {
    // Scrolling moves half the client width. With a client 800 wide and content 1500 wide, right
    // clicks go 0 → 400 → 714 (1500 - 800 + 14, leaving room for the arrow), and left clicks go
    // back 314 → 0.
    const int step = std::max<int>(client.right / 2, 1);
    scroll_ = Inside(LeftArrow(), point) ? std::max(0, scroll_ - step)
                                         : std::min<int>(scroll_ + step, ContentWidth() - client.right + kArrowWidth);
    Invalidate();
    return;
  }
  RibbonControl* control = HitTest(point);
  if (control == nullptr) {
    LeaveFocus();
    return;
  }
  switch (control->type_) {
    case RibbonControlType::kButton:
    case RibbonControlType::kPopup:
      Press(control->id_);
      break;
    case RibbonControlType::kComboBox:
      // Opening a combo's list ends editing in any focused edit, with its kill-focus notification.
      LeaveFocus();
      if (control->enabled_) OpenDropDown(control);
      break;
    case RibbonControlType::kEdit:
      FocusControl(control->id_);
      break;
  }
}

void CXTPRibbonBar::OpenDropDown(RibbonControl* control) {
  CloseDropDown();
  // A combo lists its items, and a pop-up lists its children's captions. With nothing to list, no
  // window opens, and the earlier `CloseDropDown` has already cleared the old one.
  std::vector<std::string> items = control->items_;
  if (control->type_ == RibbonControlType::kPopup) {
    items.clear();
    for (const auto& child : control->children_) items.push_back(child->caption_);
  }
  if (items.empty()) return;
  const UINT id = control->id_;
  const bool popup = control->type_ == RibbonControlType::kPopup;
  // The callback carries the id, not the control pointer; the WM_USER + 1 handler finds the
  // control again with `FindControl`.
  auto list = std::make_unique<DropDown>(items, [this, id, popup](int row) {
    // Picked from inside the list's own message: the list goes once that is done.
    PostMessage(skin::WM_USER + 1, id, row);
    (void)popup;
  });
  // A pop-up's list opens under the whole button, and a combo's list under its box; both are
  // shifted by the current scroll and converted to screen coordinates.
  const RECT anchor = Shown(popup ? control->rect_ : control->box_);
  POINT at{anchor.left, anchor.bottom};
  skin::ClientToScreen(m_hWnd, &at);
  // At least 120 wide, and 20 pixels tall per row, matching `DropDown::kRow`.
  const int width = std::max<int>(anchor.right - anchor.left, 120);
  if (!list->CreateEx(skin::WS_EX_TOPMOST, nullptr, nullptr, skin::WS_POPUP | skin::WS_VISIBLE,
                      CRect(at.x, at.y, at.x + width, at.y + DropDown::kRow * static_cast<int>(items.size())), m_hWnd,
                      0)) {
    // If the window cannot be created, the list is discarded and nothing is recorded as open.
    return;
  }
  drop_down_ = std::move(list);
  drop_down_for_ = control;
}

void CXTPRibbonBar::CloseDropDown() {
  drop_down_.reset();
  drop_down_for_ = nullptr;
}

void CXTPRibbonBar::OnKey(WPARAM key) {
  RibbonControl* edit = focused_;
  if (edit == nullptr) return;
  std::string& text = edit->text_;
  size_t& caret = edit->caret_;
  // The caret is clamped first because `TypeText` or other callers may have changed the text.
  caret = std::min(caret, text.size());
  // Each handled key ends select-all; the default branch puts the old flag back for keys the edit
  // ignores.
  const bool all = std::exchange(edit->all_selected_, false);
  switch (key) {
    case skin::VK_RETURN:
      // Return, Escape and Tab return before `Invalidate`; `LeaveFocus` repaints by itself, and
      // `PressEnter` only notifies.
      PressEnter();
      return;
    case skin::VK_ESCAPE:
    case skin::VK_TAB:
      LeaveFocus();
      return;
    case skin::VK_BACK:
      if (all) {
        text.clear();
        caret = 0;
      } else if (caret > 0) {
        // Erases the whole UTF-8 character before the caret: with "aé" and the caret at 3, 2 bytes
        // go, leaving "a" with the caret at 1.
        const size_t n = LastCharLength(text.substr(0, caret));
        text.erase(caret - n, n);
        caret -= n;
      }
      break;
    case skin::VK_DELETE:
      if (all) {
        text.clear();
        caret = 0;
      } else if (caret < text.size()) {
        text.erase(caret, NextCharLength(text, caret));
      }
      break;
    case skin::VK_LEFT:
      // With everything selected, Left goes to the start and Right to the end, leaving the text
      // unchanged.
      if (all) {
        caret = 0;
      } else if (caret > 0) {
        caret -= LastCharLength(text.substr(0, caret));
      }
      break;
    case skin::VK_RIGHT:
      if (!all && caret < text.size()) caret += NextCharLength(text, caret);
      if (all) caret = text.size();
      break;
    case skin::VK_HOME:
      caret = 0;
      break;
    case skin::VK_END:
      caret = text.size();
      break;
    default:
      edit->all_selected_ = all;  // other keys leave the edit as it was
      return;
  }
  Invalidate();
}

void CXTPRibbonBar::OnChar(unsigned code_point) {
  RibbonControl* edit = focused_;
  // Only code points that `IsTypedCharacter` accepts are inserted; others are dropped without a
  // repaint.
  if (edit == nullptr || !IsTypedCharacter(code_point)) return;
  if (std::exchange(edit->all_selected_, false)) {
    edit->text_.clear();
    edit->caret_ = 0;
  }
  std::string typed;
  AppendCodePoint(typed, code_point);
  edit->caret_ = std::min(edit->caret_, edit->text_.size());
  edit->text_.insert(edit->caret_, typed);
  // The caret advances by the encoded byte count, so it stays on a UTF-8 character boundary.
  edit->caret_ += typed.size();
  Invalidate();
}

LRESULT CXTPRibbonBar::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case skin::WM_LBUTTONDOWN:
      OnClick(POINT{skin::GET_X_LPARAM(lparam), skin::GET_Y_LPARAM(lparam)});
      return 0;
    case skin::WM_KEYDOWN:
      OnKey(wparam);
      return 0;
    case skin::WM_CHAR:
      OnChar(static_cast<unsigned>(wparam));
      return 0;
    case skin::WM_KILLFOCUS:
      LeaveFocus();
      return 0;
    case skin::WM_SIZE:
      Layout();
      // After a resize the bar is laid out again and scrolled back to the start; the message then
      // goes on to default handling.
      scroll_ = 0;
      Invalidate();
      return CWnd::WindowProc(message, wparam, lparam);
    case skin::WM_USER + 1: {
      // A row picked in the drop-down list.
      RibbonControl* control = FindControl(static_cast<UINT>(wparam));
      const int row = static_cast<int>(lparam);
      // By now the list's own message has finished, so destroying it here is the step the list's
      // callback could not take.
      CloseDropDown();
      if (control == nullptr || row < 0) return 0;
      if (control->type_ == RibbonControlType::kPopup) {
        // For a pop-up, the row picks a child, which then goes through `Press` with its enabled
        // check. For a combo, `SelectItem` checks the range and enabled state again.
        if (row < static_cast<int>(control->children_.size())) Press(control->children_[row]->id_);
      } else {
        SelectItem(control->id_, row);
      }
      return 0;
    }
    default:
      return CWnd::WindowProc(message, wparam, lparam);
  }
}

void CXTPRibbonBar::DrawIcon(CDC* dc, UINT id, int x, int y, bool enabled, int size) const {
  if (icons_ == nullptr || dc->target() == nullptr || icon_size_ <= 0) return;
  auto it = std::find(icon_ids_.begin(), icon_ids_.end(), id);
  if (it == icon_ids_.end()) return;
  // The strip is one row of square icons, and icon i starts at x = i * `icon_size_`.
  const int index = static_cast<int>(it - icon_ids_.begin());
  cairo_t* cr = cairo_create(dc->target());
  cairo_rectangle(cr, x, y, size, size);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  // The clip and scale map one source icon onto a `size`-pixel square. For example, with
  // `icon_size_` 32, `size` 16 and index 3, the source offset is -96 at scale 0.5. A disabled icon
  // is drawn at 35% opacity.
  cairo_scale(cr, static_cast<double>(size) / icon_size_, static_cast<double>(size) / icon_size_);
  cairo_set_source_surface(cr, icons_, -index * icon_size_, 0);
  cairo_paint_with_alpha(cr, enabled ? 1.0 : 0.35);
  cairo_destroy(cr);
}

void CXTPRibbonBar::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  dc.FillSolidRect(&client, GetSysColor(COLOR_BTNFACE));
  dc.SetBkMode(TRANSPARENT);
  // Selected for the whole paint; its destruction after `dc` would otherwise leave the pen
  // selected, hence the deselect at the end.
  CPen border(PS_SOLID, 1, kRibbonBorder);  // the caret and the arrows
  dc.SelectObject(&border);
  auto outline = [&dc](const RECT& r) { dc.Draw3dRect(&r, kRibbonBorder, kRibbonBorder); };
  // Tabs, the current one open onto the group area.
  for (size_t i = 0; i < tabs_.size(); ++i) {
    CRect r = tabs_[i].rect;
    if (static_cast<int>(i) == current_tab_) {
      dc.FillSolidRect(&r, GetSysColor(COLOR_WINDOW));
      outline(r);
    }
    dc.SetTextColor(GetSysColor(COLOR_BTNTEXT));
    dc.DrawText(tabs_[i].caption, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  // Controls beside the tabs get their final position here, from the real right edge, keeping the
  // widths `Layout` measured; `HitTest` uses these rectangles.
  int right = client.right - 4;
  for (RibbonControl* c : beside_tabs_) {
    const int w = c->rect_.right - c->rect_.left;
    c->rect_ = RECT{right - w, 2, right, kTabHeight};
    right -= w;
    CRect r = c->rect_;
    dc.SetTextColor(GetSysColor(c->enabled_ ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    dc.DrawText(c->caption_, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  CRect body(0, kTabHeight, client.right, kTabHeight + kGroupHeight);
  dc.FillSolidRect(&body, GetSysColor(COLOR_WINDOW));
  if (current_tab_ < static_cast<int>(tabs_.size())) {
    for (const RibbonGroup& group : tabs_[current_tab_].groups) {
      const CRect shown_group = Shown(group.rect);
      outline(shown_group);
      // Each group's caption takes a band at its bottom, below the controls.
      CRect caption(shown_group.left, shown_group.bottom - kCaptionBand, shown_group.right, shown_group.bottom);
      dc.SetTextColor(GetSysColor(COLOR_GRAYTEXT));
      dc.DrawText(group.caption, &caption, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      for (RibbonControl* c : group.controls) {
        dc.SetTextColor(GetSysColor(c->enabled_ ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
        if (c->type_ == RibbonControlType::kButton || c->type_ == RibbonControlType::kPopup) {
          CRect r = Shown(c->rect_);
          if (c->checked_) {
            dc.FillSolidRect(&r, kCheckedFill);
            outline(r);
          }
          if (group.small_buttons) {
            DrawIcon(&dc, c->id_, r.left + 2, r.top + (r.Height() - kSmallIcon) / 2, c->enabled_, kSmallIcon);
            CRect text(r.left + kSmallIcon + 6, r.top, r.right, r.bottom);
            dc.DrawText(c->caption_, &text, DT_VCENTER | DT_SINGLELINE);
            continue;
          }
          // A large button centres its icon horizontally 4 pixels below the top and writes its
          // caption under the icon.
          DrawIcon(&dc, c->id_, r.left + (r.Width() - icon_size_) / 2, r.top + 4, c->enabled_, icon_size_);
          CRect text(r.left, r.top + icon_size_ + 8, r.right, r.bottom);
          dc.DrawText(c->caption_, &text, DT_CENTER | DT_SINGLELINE);
          continue;
        }
        const CRect shown = Shown(c->rect_);
        CRect box = Shown(c->box_);
        CRect label(shown.left, shown.top, box.left, shown.bottom);
        dc.DrawText(c->caption_, &label, DT_VCENTER | DT_SINGLELINE);
        dc.FillSolidRect(&box, c->focused_ ? kFocusedFill : GetSysColor(COLOR_WINDOW));
        outline(box);
        // For a combo, the text stops 16 pixels before the box edge to leave room for the arrow.
        CRect text(box.left + 3, box.top, box.right - (c->type_ == RibbonControlType::kComboBox ? 16 : 3), box.bottom);
        if (c->focused_ && c->all_selected_ && !c->text_.empty()) {
          // The highlight covers exactly the text's measured width, not the whole box.
          CRect selected(text.left, box.top + 2, text.left + dc.GetTextExtent(c->text_).cx, box.bottom - 2);
          dc.FillSolidRect(&selected, GetSysColor(COLOR_HIGHLIGHT));
          dc.SetTextColor(GetSysColor(COLOR_HIGHLIGHTTEXT));
        }
        dc.DrawText(c->GetEditText(), &text, DT_VCENTER | DT_SINGLELINE);
        if (c->focused_ && !c->all_selected_) {
          // The caret line sits after the text up to the caret's byte offset, with that offset
          // clamped to the text length.
          const int x = text.left + dc.GetTextExtent(c->text_.substr(0, std::min(c->caret_, c->text_.size()))).cx;
          dc.MoveTo(x, box.top + 3);
          dc.LineTo(x, box.bottom - 3);
        }
        if (c->type_ == RibbonControlType::kComboBox) {
          // The drop-down arrow.
          const int ax = box.right - 11, ay = box.top + box.Height() / 2 - 2;
          for (int i = 0; i < 4; ++i) {
            dc.MoveTo(ax + i, ay + i);
            dc.LineTo(ax + 7 - i, ay + i);
          }
        }
      }
    }
  }
  // The scroll arrows over the groups' edges.
  for (const RECT& arrow : {LeftArrow(), RightArrow()}) {
    if (arrow.right <= arrow.left) continue;
    CRect r = arrow;
    dc.FillSolidRect(&r, GetSysColor(COLOR_BTNFACE));
    outline(r);
    // Only the left arrow starts at x 0, so this tells the two arrows apart.
    const bool left = arrow.left == 0;
    const int cx = r.left + r.Width() / 2, cy = r.top + r.Height() / 2;
    for (int i = 0; i < 5; ++i) {
      const int x = left ? cx + 2 - i : cx - 2 + i;  // the point away from the groups
      dc.MoveTo(x, cy - (4 - i));
      dc.LineTo(x, cy + (4 - i) + 1);
    }
  }
  dc.SelectObject(static_cast<CPen*>(nullptr));
}

}  // namespace toolkit
