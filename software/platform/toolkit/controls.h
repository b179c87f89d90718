// Dialog controls: push buttons, check boxes, group boxes, static texts and icons, and the
// owner-drawn list box.
//
// A control is a child window of its dialog and lives on the dialog's thread. Its operations
// may be called from any thread: from elsewhere they become messages sent to that thread (the
// caller waits until they are handled), as list boxes and buttons are reached on the platform.
#pragma once

#include <string>
#include <vector>

#include "platform/toolkit/gdi.h"
#include "platform/toolkit/wnd.h"

namespace toolkit {

// Notification of a button click (high word of WM_COMMAND's wParam).
constexpr UINT BN_CLICKED = 0;
constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;

// List box messages and answers.
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_SETREDRAW = 0x000B;
constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_DELETESTRING = 0x0182;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_GETTOPINDEX = 0x018E;
constexpr UINT LB_GETHORIZONTALEXTENT = 0x0193;
constexpr UINT LB_SETHORIZONTALEXTENT = 0x0194;
constexpr UINT LB_SETTOPINDEX = 0x0197;
constexpr int LB_ERR = -1;
constexpr int LB_ERRSPACE = -2;
// Messages of the other controls.
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT kControlEnable = skin::WM_USER + 0x700;  // EnableWindow from another thread
// To a control's parent: the focus came to or left the control.
constexpr UINT kControlFocusMoved = skin::WM_USER + 0x701;
// A list box's answer: 1 when its last item is in view (or it has none).
constexpr UINT kListShowsLast = skin::WM_USER + 0x702;

enum class ButtonKind { kPush, kCheckBox, kGroupBox };

// Common to the controls: text set from any thread, enabling from any thread.
class CControlWnd : public CWnd {
 public:
  void SetText(const std::string& text);
  // EnableWindow that works from any thread.
  void Enable(bool enable);

 protected:
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
};

class CButton : public CControlWnd {
 public:
  explicit CButton(ButtonKind kind = ButtonKind::kPush, bool default_button = false)
      : kind_(kind), default_(default_button) {}
  ButtonKind kind() const { return kind_; }
  // The dialog's default button: the one Enter presses. Its frame shows while the focus is in
  // the dialog (owner thread).
  bool is_default() const { return default_; }
  void SetDefault(bool default_button);
  int GetCheck();
  void SetCheck(int check);
  // What a click does: a check box toggles; the parent gets WM_COMMAND (id, BN_CLICKED).
  void Click();

 protected:
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnPaint() override;

 private:
  ButtonKind kind_;
  bool default_;
  bool checked_ = false;
  bool pressed_ = false;
};

class CStatic : public CControlWnd {
 public:
  explicit CStatic(bool centred = false, bool icon = false) : centred_(centred), icon_(icon) {}

 protected:
  void OnPaint() override;

 private:
  bool centred_;
  bool icon_;
};

// An owner-drawn list of fixed-height items with strings. Holds at most `capacity` items
// (adding more answers LB_ERRSPACE). It shows whole items only; when they do not all fit, a
// vertical scroll bar at its right edge shows which part is shown (a click above or below its
// thumb moves a page).
class CListBox : public CControlWnd {
 public:
  static constexpr int kDefaultCapacity = 32767;
  static constexpr int kItemHeight = 16;
  static constexpr int kWheelLines = 3;
  static constexpr int kScrollBarWidth = 17;

  int AddString(const std::string& text);
  int DeleteString(int index);
  virtual void ResetContent();
  int GetCount();
  int SetCurSel(int index);
  int GetCurSel();
  int SetTopIndex(int index);
  int GetTopIndex();
  // Whether the last item is in view (also when there is none): a log that shows it follows
  // new lines, one scrolled up to read stays where it is.
  bool ShowsLastItem();
  void SetHorizontalExtent(int extent);
  int GetHorizontalExtent();
  void SetRedraw(bool redraw);
  // Owner thread.
  std::string GetText(int index) const;
  // The scroll bar's thumb in client coordinates; empty when everything fits (owner thread).
  RECT ScrollThumb();
  void set_capacity(int capacity) { capacity_ = capacity; }

  struct DrawItemStruct {
    CDC* dc;
    int index;
    RECT rect;
    bool selected;
    bool focused;
  };

 protected:
  // Draws one item (owner thread).
  virtual void DrawItem(const DrawItemStruct& item);
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnPaint() override;

  std::vector<std::string> items_;

 private:
  // Whole items the client area shows (at least 1).
  int VisibleRows();
  // The scroll bar's track; empty when everything fits.
  RECT ScrollTrack();
  // Sets the top item, kept where the last page is full, so no space is left below the last item.
  void ScrollTo(int top);

  int capacity_ = kDefaultCapacity;
  int selected_ = -1;
  int top_ = 0;
  int extent_ = 0;
  bool redraw_ = true;
};

}  // namespace toolkit
