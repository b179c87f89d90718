// The ribbon bar: tabs of groups of controls (buttons with 32 x 32 icons, combos, edits,
// pop-ups), a quick-access bar and a system menu, loaded from a layout file; the frame asks
// every control for its state in the idle pass.
//
// The layout file (UTF-8 XML):
//   <ribbon icons="strip.png" icon-size="32" icon-ids="1001,1002,...">
//     <tab caption="..."><group caption="...">
//       <button id="1001" caption="..." description="..."/>
//       <combo id="2001" caption="..." width="120"><item>...</item>...</combo>
//       <edit id="2004" caption="..." width="120"/>
//       <popup id="146" caption="..."><button id="147" caption="..."/>...</popup>
//     </group></tab>
//     <quick-access ids="1001,1002"/> <system-menu ids="1001,1002"/>
//     <button id="57664" caption="..." inert="true"/>   (beside the tabs)
//   </ribbon>
// Icons come from a PNG strip of square icons in the order of "icon-ids". A control marked
// inert carries no command of the program: it stays enabled and nothing handles it.
//
// User actions (mouse and keys, and the test driver's calls below) become what the frame gets:
// a button press WM_COMMAND with its id; a combo selection and an edit confirmed with Enter
// the execute notification (CBN_XTP_EXECUTE); an edit left (another control, Tab, Esc) the
// kill-focus notification (XTP_FN_KILLFOCUS). When a tab's groups are wider than the bar, its
// groups from the right-most on show their buttons small (a 16 pixel icon with the caption
// beside it, three to a column) until they fit; then, again from the right-most group on, their
// combo and edit boxes narrow to what they need (a combo its widest item, an edit a short value);
// what still does not fit scrolls sideways with arrows at the bar's edges. Owner thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/toolkit/frame.h"
#include "platform/toolkit/gdi.h"
#include "platform/toolkit/ribbon_control.h"
#include "platform/toolkit/wnd.h"

typedef struct _cairo_surface cairo_surface_t;

namespace toolkit {

struct RibbonGroup {
  std::string caption;
  std::vector<RibbonControl*> controls;  // owned by the bar
  RECT rect{};
  bool small_buttons = false;  // reduced to fit a narrow bar
  bool narrow_boxes = false;   // reduced further: combo and edit boxes only as wide as they need
};

struct RibbonTab {
  std::string caption;
  std::vector<RibbonGroup> groups;
  RECT rect{};
};

// How tooltips look: the title and description of a control, its image, margins, a width
// limit and the delay before one shows.
struct RibbonTooltipStyle {
  bool title_and_description = false;
  bool show_images = false;
  int margin = 0;
  int max_width = 0;
  int initial_delay_ms = 0;
};

class CXTPRibbonBar : public CWnd {
 public:
  static constexpr int kTabHeight = 24;
  static constexpr int kGroupHeight = 92;

  CXTPRibbonBar();
  ~CXTPRibbonBar() override;

  // A child of the frame across its top; commands and notifications go to the frame.
  using CWnd::Create;
  BOOL Create(CFrameWnd* frame);
  // Loads the layout (and its icon strip from the same folder); false with a log line when the
  // file is missing or malformed (the bar is then empty).
  bool LoadLayout(const std::string& path);
  int GetHeight() const { return kTabHeight + kGroupHeight; }

  RibbonControl* FindControl(UINT id) const;
  const std::vector<RibbonTab>& tabs() const { return tabs_; }
  int GetCurrentTab() const { return current_tab_; }
  void SelectTab(int index);
  const std::vector<UINT>& quick_access() const { return quick_access_; }
  const std::vector<UINT>& system_menu() const { return system_menu_; }
  // Whether the strip has an icon for the id.
  bool HasIcon(UINT id) const;

  void EnableCustomization(bool enable) { customization_ = enable; }
  void SetTooltipStyle(const RibbonTooltipStyle& style) { tooltip_style_ = style; }
  const RibbonTooltipStyle& tooltip_style() const { return tooltip_style_; }
  // The tooltip of a control: its caption, and its description below when titles and
  // descriptions are both shown.
  std::string TooltipText(UINT id) const;

  // The idle pass: each control's update request through `frame`'s routing. A control no
  // handler answers is disabled, unless it is inert.
  void UpdateControls(CFrameWnd* frame);

  // What a user does (the mouse and keys call these; tests call them directly).
  void Press(UINT id);
  void SelectItem(UINT id, int index);
  // Moves the keyboard focus to an edit (the one that had it loses it first).
  void FocusControl(UINT id);
  // Replaces the focused edit's text, as typing over its selected text does.
  void TypeText(const std::string& text);
  void PressEnter();
  // The focused control loses the focus.
  void LeaveFocus();
  RibbonControl* GetFocusedControl() const { return focused_; }
  // Where a rectangle of the current tab's groups lies now (they scroll sideways when they are
  // wider than the bar).
  RECT Shown(const RECT& rect) const;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnPaint() override;

 private:
  RibbonControl* Add(RibbonControl* control);
  // Places the controls for the bar's width (reducing groups that do not fit).
  void Layout();
  void LayoutTab(RibbonTab& tab, CDC& measure);
  void Notify(RibbonControl* control, UINT code);
  RibbonControl* HitTest(POINT point) const;
  int ContentWidth() const;
  // The scroll arrows shown at the group area's edges; empty when not shown.
  RECT LeftArrow() const;
  RECT RightArrow() const;
  void OnClick(POINT point);
  // Editing keys of the focused edit (WM_KEYDOWN) and the text typed into it (WM_CHAR).
  void OnKey(WPARAM key);
  void OnChar(unsigned code_point);
  void OpenDropDown(RibbonControl* combo);
  void CloseDropDown();
  // The control's icon at (x, y), `size` pixels square.
  void DrawIcon(CDC* dc, UINT id, int x, int y, bool enabled, int size) const;

  CFrameWnd* frame_ = nullptr;
  std::vector<std::unique_ptr<RibbonControl>> controls_;
  std::vector<RibbonTab> tabs_;
  std::vector<RibbonControl*> beside_tabs_;
  std::vector<UINT> quick_access_;
  std::vector<UINT> system_menu_;
  int current_tab_ = 0;
  int scroll_ = 0;
  RibbonControl* focused_ = nullptr;
  bool customization_ = true;
  RibbonTooltipStyle tooltip_style_;
  cairo_surface_t* icons_ = nullptr;
  int icon_size_ = 32;
  std::vector<UINT> icon_ids_;
  std::unique_ptr<CWnd> drop_down_;
  RibbonControl* drop_down_for_ = nullptr;
};

}  // namespace toolkit
