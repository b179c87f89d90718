/*
 * Maps one flat focus position onto groups of controls, counting only the items of enabled groups.
 * Locate turns the position into a group and column, and IndexOf turns a group and column back
 * into a position. The key handlers (MoveFocus, Step, Activate) resolve the current item this way,
 * change its look through the proxy and call its callbacks. editing_, cursor_ and
 * selection_length_ are shared by all of them: editing_ makes Step change a value instead of
 * moving, and makes MoveFocus move the character cursor instead of the focus. Enabling or
 * disabling groups shifts every later position, so SetGroupsEnabled recomputes the current one.
 */
#include "TorvaneApp/TorvaneApp/dialogs/control_manager.h"

#include <utility>

#include "platform/base/logging.h"
#include "platform/skin/controls.h"

ControlGroup MakeControlGroup(const std::string& name) {
  ControlGroup group;
  group.name = name;
  return group;
}

ControlItem MakeControlItem(ControlType type, const std::string& name, ActivateCallback activate) {
  ControlItem item;
  item.type = type;
  item.name = name;
  item.activate = std::move(activate);
  return item;
}

ControlItem MakeRichEditItem(const std::string& name, bool digit_edit, ValueStepCallback value_step,
                             DigitStepCallback digit_step) {
  ControlItem item;
  item.type = kRichEditCtrlType;
  item.name = name;
  item.digit_edit = digit_edit;
  item.value_step = std::move(value_step);
  item.digit_step = std::move(digit_step);
  return item;
}

ControlItem MakeValueItem(const std::string& name, bool digit_edit, ValueStepCallback value_step) {
  return MakeRichEditItem(name, digit_edit, std::move(value_step), nullptr);
}

// Appends to any ends already there, so two calls concatenate their lists.
void AddRowBreaks(ControlGroup* group, const std::vector<int>& row_ends) {
  group->row_ends.insert(group->row_ends.end(), row_ends.begin(), row_ends.end());
}

ControlManager::ControlManager() = default;
ControlManager::~ControlManager() = default;

void ControlManager::AddGroup(ControlGroup group) { groups_.push_back(std::move(group)); }

// The pointer points into groups_ and is valid only until the groups change. It is null when
// current_index_ lies past the enabled items.
const ControlItem* ControlManager::CurrentItem() const {
  int group = 0;
  int column = 0;
  if (!Locate(current_index_, &group, &column)) return nullptr;
  return &groups_[group].items[column];
}

bool ControlManager::GetCurrentItem(ControlItem* control) const {
  CHECK_OR_RETURN(control, false);
  const ControlItem* item = CurrentItem();
  if (item == nullptr) return false;
  *control = *item;
  return true;
}

// Groups are walked in order, skipping disabled ones. For example, with enabled groups of sizes 1,
// 12 and 2, index 13 gives group 2 and column 0, and index 15 gives false.
bool ControlManager::Locate(int index, int* row, int* col) const {
  CHECK_OR_RETURN(row, false);
  CHECK_OR_RETURN(col, false);
  if (index < 0) return false;
  int before = 0;
  for (size_t g = 0; g < groups_.size(); ++g) {
    if (!groups_[g].enabled) continue;
    const int count = static_cast<int>(groups_[g].items.size());
    if (before + count > index) {
      *row = static_cast<int>(g);
      *col = index - before;
      return true;
    }
    before += count;
  }
  return false;
}

// With group sizes 1, 12 and 2, (2, 1) gives 14 when all are enabled, but 2 when group 1 is
// disabled. Any column of a disabled group gives the position its first item would take.
bool ControlManager::IndexOf(int group, int column, int* index) const {
  CHECK_OR_RETURN(index, false);
  if (group < 0 || group >= static_cast<int>(groups_.size())) return false;
  if (column < 0 || column >= static_cast<int>(groups_[group].items.size())) return false;
  int before = 0;
  for (int g = 0; g < group; ++g) {
    if (groups_[g].enabled) before += static_cast<int>(groups_[g].items.size());
  }
  *index = before + (groups_[group].enabled ? column : 0);
  return true;
}

// The size of the ring MoveFocus runs through.
int ControlManager::CountItems() const {
  int count = 0;
  for (const ControlGroup& group : groups_) {
    if (group.enabled) count += static_cast<int>(group.items.size());
  }
  return count;
}

// Edits get the focused colour with the caret at the end. Rich edits get the focused colour and
// image with their selection hidden, which is the navigating look rather than the editing one.
void ControlManager::FocusCurrent() {
  CHECK_OR_RETURN(control_proxy_, );
  const ControlItem* item = CurrentItem();
  if (item == nullptr) return;
  control_proxy_->SetControlFocus(item->name);
  if (item->type == kEditCtrlType) {
    control_proxy_->SetEditTextColor(item->name, kFocusedTextColor);
    control_proxy_->MoveEditCaretToEnd(item->name);
  } else if (item->type == kRichEditCtrlType) {
    control_proxy_->SetRichEditTextColor(item->name, kFocusedTextColor);
    control_proxy_->SetRichEditBkImage(item->name, kEditFocusedImage);
    control_proxy_->HideRichEditSelection(item->name);
  }
}

// Restores only the normal looks; the control focus itself moves at the next FocusCurrent.
void ControlManager::UnfocusCurrent() {
  CHECK_OR_RETURN(control_proxy_, );
  const ControlItem* item = CurrentItem();
  if (item == nullptr) return;
  if (item->type == kEditCtrlType) {
    control_proxy_->SetEditTextColor(item->name, kNormalTextColor);
  } else if (item->type == kRichEditCtrlType) {
    control_proxy_->SetRichEditTextColor(item->name, kNormalTextColor);
    control_proxy_->SetRichEditBkImage(item->name, kEditNormalImage);
  }
}

void ControlManager::MoveFocus(bool forward) {
  CHECK_OR_RETURN(control_proxy_, );
  const ControlItem* item = CurrentItem();
  if (item == nullptr) return;
  // While editing, only character-edited fields react: the cursor stays within 0 to length - 1,
  // e.g. 0 to 3 for "0x1F". Items edited as a whole ignore previous and next.
  if (editing_) {
    if (!item->digit_edit) return;
    std::string text;
    if (!control_proxy_->GetValueText(item->type, item->name, &text)) return;
    const int length = skin::CharCount(text);
    if (forward) {
      if (cursor_ < length - 1) ++cursor_;
    } else if (cursor_ > 0) {
      --cursor_;
    }
    control_proxy_->SelectRichEditRange(item->name, cursor_, selection_length_);
    return;
  }
  // The ring wraps, e.g. with 15 items next from 14 goes to 0 and previous from 0 goes to 14.
  const int count = CountItems();
  // The cursor resets so the next item's digit editing starts at its first character.
  cursor_ = 0;
  selection_length_ = 1;
  UnfocusCurrent();
  if (forward) {
    current_index_ = current_index_ + 1 < count ? current_index_ + 1 : 0;
  } else {
    current_index_ = current_index_ > 0 ? current_index_ - 1 : count - 1;
  }
  FocusCurrent();
}

void ControlManager::Step(bool up) {
  CHECK_OR_RETURN(control_proxy_, );
  const ControlItem* current = CurrentItem();
  if (current == nullptr) return;
  // The callbacks may change the groups: work on a copy.
  const ControlItem item = *current;
  const bool value_field = item.type == kEditCtrlType || item.type == kRichEditCtrlType;
  // Steps the character under the cursor, then re-selects it, because the callback rewrites the
  // text.
  if (editing_ && item.digit_edit) {
    if (value_field && item.digit_step) item.digit_step(item.type, item.name, up, cursor_);
    control_proxy_->SelectRichEditRange(item.name, cursor_, selection_length_);
    return;
  }
  if (editing_) {
    // Steps the whole value and selects all of it again.
    if (value_field && item.value_step) item.value_step(item.type, item.name, up);
    control_proxy_->SelectRichEditRange(item.name, 0, -1);
    return;
  }
  // Not editing: up and down move between rows.
  cursor_ = 0;
  selection_length_ = 1;
  UnfocusCurrent();
  if (up) {
    MoveUp();
  } else {
    MoveDown();
  }
  FocusCurrent();
}

void ControlManager::MoveDown() {
  int g = 0;
  int c = 0;
  if (!Locate(current_index_, &g, &c)) return;
  const std::vector<int>& ends = groups_[g].row_ends;
  bool moved = false;
  if (!ends.empty()) {
    // Finds the row that holds c as the first end greater than it. Ends that finish at the item
    // count always give a match.
    int flag_index = -1;
    for (size_t r = 0; r < ends.size(); ++r) {
      if (ends[r] > c) {
        flag_index = static_cast<int>(r);
        break;
      }
    }
    DEBUG_CHECK(flag_index != -1);
    if (flag_index == -1) flag_index = static_cast<int>(ends.size()) - 1;
    const int r = flag_index;
    if (r + 1 < static_cast<int>(ends.size())) {
      // Keeps the column within the row, clamped to the next row's last item. For example, with
      // ends {4, 8, 12}, c 5 goes to 9, and from the last row the focus leaves the group.
      const int start = r > 0 ? ends[r - 1] : 0;
      const int target = ends[r] + (c - start);
      c = target < ends[r + 1] ? target : ends[r + 1] - 1;
      moved = true;
    }
  }
  if (!moved) {
    // Goes to the first item of the next enabled, non-empty group. From the last such group the
    // focus stays, because there is no wrap.
    int next = g + 1;
    while (next < static_cast<int>(groups_.size()) && (!groups_[next].enabled || groups_[next].items.empty())) ++next;
    if (next >= static_cast<int>(groups_.size())) return;
    g = next;
    c = 0;
  }
  IndexOf(g, c, &current_index_);
}

void ControlManager::MoveUp() {
  int g = 0;
  int c = 0;
  if (!Locate(current_index_, &g, &c)) return;
  const std::vector<int>& ends = groups_[g].row_ends;
  int r = 0;
  while (r < static_cast<int>(ends.size()) && ends[r] <= c) ++r;
  if (!ends.empty() && r >= 1) {
    const int start = ends[r - 1];
    const int previous_start = r >= 2 ? ends[r - 2] : 0;
    // Same column one row up, e.g. with ends {4, 8, 12}, c 9 gives 9 - 8 + 4 = 5.
    const int target = c - start + previous_start;
    // A shorter row above has no such column: the focus stays.
    if (!(target < ends[r - 1])) {
      logging::ReportCheckFailure("FALSE", __FILE__, __LINE__);
      return;
    }
    c = target;
  } else {
    // Goes to the last item of the nearest earlier enabled, non-empty group; from the first such
    // group the focus stays.
    int previous = g - 1;
    while (previous >= 0 && (!groups_[previous].enabled || groups_[previous].items.empty())) --previous;
    if (previous < 0) return;
    g = previous;
    c = static_cast<int>(groups_[g].items.size()) - 1;
  }
  IndexOf(g, c, &current_index_);
}

void ControlManager::Activate() {
  CHECK_OR_RETURN(control_proxy_, );
  const ControlItem* current = CurrentItem();
  if (current == nullptr) return;
  const ControlItem item = *current;
  // Read before ActivateControl, because activating an option selects it.
  const bool was_selected = item.type == kOptionCtrlType && control_proxy_->IsOptionSelected(item.name);
  control_proxy_->ActivateControl(item.type, item.name);
  switch (item.type) {
    case kRichEditCtrlType:
      // Activating a rich edit enters or leaves editing.
      ToggleEditMode(item);
      break;
    case kButtonCtrlType:
      if (item.activate) item.activate(item.name);
      break;
    case kOptionCtrlType:
      // A first activation only selects the option.
      if (was_selected && item.activate) item.activate(item.name);
      break;
    case kEditCtrlType:
    case kCheckBoxCtrlType:
      break;
  }
}

void ControlManager::ToggleEditMode(const ControlItem& item) {
  CHECK_OR_RETURN(control_proxy_, );
  if (item.type != kRichEditCtrlType) return;
  // Leaving editing brings back the focused navigating look.
  if (editing_) {
    editing_ = false;
    control_proxy_->SetRichEditTextColor(item.name, kFocusedTextColor);
    control_proxy_->SetRichEditBkImage(item.name, kEditFocusedImage);
    control_proxy_->HideRichEditSelection(item.name);
    return;
  }
  // Entering editing selects the character at the cursor for digit fields and the whole text
  // otherwise.
  editing_ = true;
  control_proxy_->SetRichEditTextColor(item.name, kNormalTextColor);
  control_proxy_->SetRichEditBkImage(item.name, kEditNormalImage);
  if (item.digit_edit) {
    control_proxy_->SelectRichEditRange(item.name, cursor_, selection_length_);
  } else {
    control_proxy_->SelectRichEditRange(item.name, 0, -1);
  }
}

void ControlManager::EnableGroups(const std::vector<std::string>& names) { SetGroupsEnabled(names, true); }

void ControlManager::DisableGroups(const std::vector<std::string>& names) { SetGroupsEnabled(names, false); }

void ControlManager::SetGroupsEnabled(const std::vector<std::string>& names, bool enabled) {
  // The focused item, by identity, so the focus can be found again after the switch.
  int focus_group = -1;
  int focus_column = 0;
  // The focused item is recorded by group and column, because positions shift once groups change.
  if (!Locate(current_index_, &focus_group, &focus_column)) focus_group = -1;
  for (const std::string& name : names) {
    for (ControlGroup& group : groups_) {
      // Only the first group of each name is switched.
      if (group.name == name) {
        group.enabled = enabled;
        break;
      }
    }
  }
  if (focus_group >= 0) {
    int index = 0;
    // Even when the focused group stays enabled, its position is recomputed, because groups before
    // it may have been switched.
    const bool kept = groups_[focus_group].enabled && IndexOf(focus_group, focus_column, &index);
    if (!kept) {
      editing_ = false;
      cursor_ = 0;
      selection_length_ = 1;
      // A switched-off focus goes to the nearest enabled item, or to position 0 when none is left.
      // Editing state is reset with it.
      if (!NearestEnabled(focus_group, &index)) index = 0;
    }
    current_index_ = index;
  }
  ApplyEnabled();
}

bool ControlManager::NearestEnabled(int group, int* index) const {
  for (int g = group + 1; g < static_cast<int>(groups_.size()); ++g) {
    // Searches the groups after this one first, then those before it.
    if (groups_[g].enabled && !groups_[g].items.empty()) return IndexOf(g, 0, index);
  }
  for (int g = group - 1; g >= 0; --g) {
    if (groups_[g].enabled && !groups_[g].items.empty())
      return IndexOf(g, static_cast<int>(groups_[g].items.size()) - 1, index);
  }
  return false;
}

// While editing, the normal look that SetItemEnabled gives enabled rich edits is also the editing
// look ToggleEditMode sets, so the focused look is not reapplied.
void ControlManager::ApplyEnabled() {
  CHECK_OR_RETURN(control_proxy_, );
  for (const ControlGroup& group : groups_) {
    for (const ControlItem& item : group.items) SetItemEnabled(item, group.enabled);
  }
  // The enabled look above is the unfocused one; the focused item gets its own back.
  if (editing_) return;
  FocusCurrent();
}

// A disabled edit keeps its text colour. Rich edits switch both colour and background image.
void ControlManager::SetItemEnabled(const ControlItem& item, bool enabled) {
  CHECK_OR_RETURN(control_proxy_, );
  control_proxy_->SetControlEnabled(item.name, enabled);
  if (item.type == kEditCtrlType) {
    if (enabled) control_proxy_->SetEditTextColor(item.name, kNormalTextColor);
  } else if (item.type == kRichEditCtrlType) {
    control_proxy_->SetRichEditTextColor(item.name, enabled ? kNormalTextColor : kDisabledTextColor);
    control_proxy_->SetRichEditBkImage(item.name, enabled ? kEditNormalImage : kEditDisabledImage);
  }
}
