// Key-driven focus and editing of a dialog's controls: the panel has no pointer, so previous and
// next run through the controls in a ring, up and down move between rows (or step a value while
// a field is edited), and activate selects, toggles, presses or enters/leaves editing.
//
// The controls are kept in named groups, each laid out in rows; a disabled group's controls are
// skipped and shown disabled. Positions count only the items of enabled groups. Every operation
// that touches a control goes through the control proxy (the owning dialog) and does nothing
// until one is set. One manager per dialog, user-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/callback.h"

enum ControlType : int {
  kOptionCtrlType = 0,
  kEditCtrlType = 1,
  kButtonCtrlType = 2,
  kRichEditCtrlType = 3,  // the value fields the keys edit
  kCheckBoxCtrlType = 4,
};

// (type, control name, up)
using ValueStepCallback = base::Callback<void(ControlType, const std::string&, bool)>;
// (type, control name, up, cursor)
using DigitStepCallback = base::Callback<void(ControlType, const std::string&, bool, int)>;
// (control name)
using ActivateCallback = base::Callback<void(const std::string&)>;

struct ControlItem {
  ControlType type = kButtonCtrlType;
  std::string name;  // the control's name in the skin
  // Edited one character at a time: while editing, previous/next move a cursor.
  bool digit_edit = false;
  ValueStepCallback value_step;
  DigitStepCallback digit_step;
  ActivateCallback activate;
};

struct ControlGroup {
  std::string name;
  bool enabled = true;
  std::vector<ControlItem> items;  // in focus order
  // Ascending ends (exclusive) of the rows; the last equals the item count. Empty: one row, so
  // up and down leave the group.
  std::vector<int> row_ends;
};

ControlGroup MakeControlGroup(const std::string& name);
// Options, buttons and check boxes.
ControlItem MakeControlItem(ControlType type, const std::string& name, ActivateCallback activate);
ControlItem MakeRichEditItem(const std::string& name, bool digit_edit, ValueStepCallback value_step,
                             DigitStepCallback digit_step);
ControlItem MakeValueItem(const std::string& name, bool digit_edit, ValueStepCallback value_step);
void AddRowBreaks(ControlGroup* group, const std::vector<int>& row_ends);

// The looks of the value fields.
inline constexpr uint32_t kFocusedTextColor = 0xFFFFFFFF;
inline constexpr uint32_t kNormalTextColor = 0xFF000000;
inline constexpr uint32_t kDisabledTextColor = 0xFF555555;
inline constexpr char kEditFocusedImage[] = "edit_focused.png";
inline constexpr char kEditNormalImage[] = "edit_normal.png";
inline constexpr char kEditDisabledImage[] = "edit_disabled.png";

// The control operations the manager needs of its dialog (the dialog's typed control operations;
// a missing control makes each do nothing).
class IControlProxy {
 public:
  virtual void SetControlEnabled(const std::string& name, bool enabled) = 0;
  virtual void SetControlFocus(const std::string& name) = 0;
  virtual bool IsOptionSelected(const std::string& name) = 0;
  virtual void ActivateControl(ControlType type, const std::string& name) = 0;
  virtual void MoveEditCaretToEnd(const std::string& name) = 0;
  virtual void SetEditTextColor(const std::string& name, uint32_t argb) = 0;
  virtual void HideRichEditSelection(const std::string& name) = 0;
  // `length` -1 selects to the end.
  virtual void SelectRichEditRange(const std::string& name, int start, int length) = 0;
  virtual void SetRichEditTextColor(const std::string& name, uint32_t argb) = 0;
  virtual void SetRichEditBkImage(const std::string& name, const std::string& image) = 0;
  virtual bool GetValueText(ControlType type, const std::string& name, std::string* text) = 0;

 protected:
  ~IControlProxy() = default;
};

class ControlManager {
 public:
  ControlManager();
  ~ControlManager();
  ControlManager(const ControlManager&) = delete;
  ControlManager& operator=(const ControlManager&) = delete;

  void set_control_proxy(IControlProxy* proxy) { control_proxy_ = proxy; }
  IControlProxy* control_proxy() const { return control_proxy_; }

  // Appends a finished group; groups take the focus in the order they were added.
  void AddGroup(ControlGroup group);
  const std::vector<ControlGroup>& groups() const { return groups_; }

  int current_index() const { return current_index_; }
  // Moves the focus position without touching the looks (call FocusCurrent after).
  void set_current_index(int index) { current_index_ = index; }
  bool editing() const { return editing_; }
  int cursor() const { return cursor_; }

  // The current item's focused (navigating) look and the control focus.
  void FocusCurrent();
  void UnfocusCurrent();
  // Previous (false) and next (true) keys.
  void MoveFocus(bool forward);
  // Up (true) and down (false) keys.
  void Step(bool up);
  // Activate key.
  void Activate();
  // Enters or leaves editing of a rich edit.
  void ToggleEditMode(const ControlItem& item);

  // Set or clear the enabled flag of the first group of each name (unknown names are ignored),
  // then ApplyEnabled.
  void EnableGroups(const std::vector<std::string>& names);
  void DisableGroups(const std::vector<std::string>& names);
  // Every item enabled or disabled with its group's flag and looks. The focused item stays
  // focused; when its group was switched off the focus goes to the nearest enabled item.
  void ApplyEnabled();
  void SetItemEnabled(const ControlItem& item, bool enabled);

  // False when the current position falls on no item.
  bool GetCurrentItem(ControlItem* item) const;
  // The group and column of a position among the enabled items.
  bool Locate(int index, int* group, int* column) const;
  // The position of (group, column): the items of the enabled groups before it, plus the column
  // when the group itself is enabled.
  bool IndexOf(int group, int column, int* index) const;
  int CountItems() const;

 private:
  void MoveUp();
  void MoveDown();
  const ControlItem* CurrentItem() const;
  void SetGroupsEnabled(const std::vector<std::string>& names, bool enabled);
  // The first item of the next enabled group after `group`, else the last of the nearest one
  // before it.
  bool NearestEnabled(int group, int* index) const;

  int current_index_ = 0;
  IControlProxy* control_proxy_ = nullptr;
  std::vector<ControlGroup> groups_;
  bool editing_ = false;
  int cursor_ = 0;
  int selection_length_ = 1;
};
