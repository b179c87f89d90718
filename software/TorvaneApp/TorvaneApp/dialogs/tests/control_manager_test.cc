// Key focus navigation against a fake dialog that records what it is told.
#include "TorvaneApp/TorvaneApp/dialogs/control_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/base/logging.h"

namespace {

// Controls by name: their look, enabled state, text and selection.
class FakeControls : public IControlProxy {
 public:
  // What the manager has set on one control. sel_start -2 means the selection is hidden, and
  // sel_length -1 is how the tests see a whole-text selection.
  struct Control {
    bool enabled = true;
    uint32_t color = 0;
    std::string image;
    std::string text;
    bool selected = false;  // options
    int sel_start = -2;     // -2: selection hidden
    int sel_length = 0;
  };

  void SetControlEnabled(const std::string& name, bool enabled) override { controls[name].enabled = enabled; }
  void SetControlFocus(const std::string& name) override { focus = name; }
  bool IsOptionSelected(const std::string& name) override { return controls[name].selected; }
  // Records every activation. An option becomes selected, and a rich edit's selection is hidden
  // again.
  void ActivateControl(ControlType type, const std::string& name) override {
    activated.push_back(name);
    if (type == kOptionCtrlType) controls[name].selected = true;
    if (type == kRichEditCtrlType) controls[name].sel_start = -2;
  }
  void MoveEditCaretToEnd(const std::string&) override {}
  void SetEditTextColor(const std::string& name, uint32_t argb) override { controls[name].color = argb; }
  void HideRichEditSelection(const std::string& name) override { controls[name].sel_start = -2; }
  void SelectRichEditRange(const std::string& name, int start, int length) override {
    controls[name].sel_start = start;
    controls[name].sel_length = length;
  }
  void SetRichEditTextColor(const std::string& name, uint32_t argb) override { controls[name].color = argb; }
  void SetRichEditBkImage(const std::string& name, const std::string& image) override { controls[name].image = image; }
  // Always succeeds with the stored text, so a digit field sees the length the test gave it, e.g.
  // 2 for "1A".
  bool GetValueText(ControlType, const std::string& name, std::string* text) override {
    *text = controls[name].text;
    return true;
  }

  // operator[] creates an entry for any name the manager uses, so a lookup never misses.
  std::map<std::string, Control> controls;
  std::string focus;
  std::vector<std::string> activated;
};

// Groups of buttons named "<group><n>", each group with its row ends.
struct GroupSpec {
  const char* name;
  int items;
  std::vector<int> row_ends;
};

// Names the buttons after their group plus an index, e.g. "a0".."a5". Indices count across groups,
// so after a 6-item "a" the first item of "b" is index 6.
void Build(ControlManager* manager, const std::vector<GroupSpec>& specs) {
  for (const GroupSpec& spec : specs) {
    ControlGroup group = MakeControlGroup(spec.name);
    for (int i = 0; i < spec.items; ++i)
      group.items.push_back(MakeControlItem(kButtonCtrlType, spec.name + std::to_string(i), nullptr));
    AddRowBreaks(&group, spec.row_ends);
    manager->AddGroup(group);
  }
}

// Row ends are counts within a group. With ends 3 and 6, item 4 is column 1 of the second row, so
// up gives 1. With ends 3 and 5, down from item 2 (column 2) finds a row of two and takes its last
// item, 4. With ends 2 and 5, up from 4 finds no column 2 and stays.
TEST(ControlManagerTest, UpAndDownFollowTheRows) {
  struct Case {
    const char* name;
    std::vector<GroupSpec> groups;
    int from;
    bool up;
    int to;
  } cases[] = {
      {"up from the second row keeps the column", {{"a", 6, {3, 6}}}, 4, true, 1},
      {"down from the last row enters the next group", {{"a", 6, {3, 6}}, {"b", 2, {}}}, 4, false, 6},
      {"down from the last row of the last group stays", {{"a", 6, {3, 6}}}, 4, false, 4},
      {"down into a shorter row takes its last item", {{"a", 5, {3, 5}}}, 2, false, 4},
      {"up into a shorter row without the column stays", {{"a", 5, {2, 5}}}, 4, true, 4},
      {"up from the first row goes to the previous group's last item", {{"a", 2, {}}, {"b", 6, {3, 6}}}, 3, true, 1},
      {"a group without rows is one row", {{"a", 3, {}}, {"b", 3, {}}}, 1, false, 3},
      {"up in the first group stays", {{"a", 3, {}}, {"b", 3, {}}}, 1, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeControls controls;
    ControlManager manager;
    manager.set_control_proxy(&controls);
    Build(&manager, c.groups);
    manager.set_current_index(c.from);
    manager.Step(c.up);
    EXPECT_EQ(manager.current_index(), c.to);
  }
}

// Disabling greys every item of b and ignores the unknown name. Disabled groups drop out of
// CountItems (2 + 1 = 3) and out of the next/previous ring, so starting from a0 the ring runs a1,
// c0, a0, a1.
TEST(ControlManagerTest, PreviousAndNextRingThroughEnabledGroupsOnly) {
  FakeControls controls;
  ControlManager manager;
  manager.set_control_proxy(&controls);
  Build(&manager, {{"a", 2, {}}, {"b", 3, {}}, {"c", 1, {}}});
  manager.DisableGroups({"b", "no such group"});
  for (const char* name : {"b0", "b1", "b2"}) EXPECT_FALSE(controls.controls[name].enabled) << name;
  EXPECT_TRUE(controls.controls["a0"].enabled);
  EXPECT_EQ(manager.CountItems(), 3);

  std::vector<std::string> order;
  for (int i = 0; i < 4; ++i) {
    manager.MoveFocus(true);
    order.push_back(controls.focus);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "c0", "a0", "a1"}));
  manager.MoveFocus(false);
  manager.MoveFocus(false);
  EXPECT_EQ(controls.focus, "c0");  // previous from the first wraps to the last

  // A down from the last item of "a" skips the disabled group.
  manager.set_current_index(1);
  manager.Step(false);
  EXPECT_EQ(controls.focus, "c0");
}

// Disabling "a", which comes before c1, lowers the index by its two items, from 5 to 3, while
// focus stays on c1.
TEST(ControlManagerTest, FocusStaysOnItsItemWhenGroupsAreSwitched) {
  FakeControls controls;
  ControlManager manager;
  manager.set_control_proxy(&controls);
  Build(&manager, {{"a", 2, {}}, {"b", 2, {}}, {"c", 2, {}}});
  manager.set_current_index(5);  // c1
  manager.FocusCurrent();

  manager.DisableGroups({"a"});  // a group before the focus: the index follows the item
  EXPECT_EQ(manager.current_index(), 3);
  EXPECT_EQ(controls.focus, "c1");

  manager.set_current_index(0);  // b0
  manager.DisableGroups({"b"});  // the focused group itself: the nearest enabled item after it
  ControlItem item;
  ASSERT_TRUE(manager.GetCurrentItem(&item));
  EXPECT_EQ(item.name, "c0");
  EXPECT_EQ(controls.focus, "c0");

  manager.DisableGroups({"c"});  // nothing left
  EXPECT_FALSE(manager.GetCurrentItem(&item));
  manager.MoveFocus(true);  // and nothing happens
  // After everything is enabled again, the next move lands on a1.
  manager.EnableGroups({"a", "b", "c"});
  manager.MoveFocus(true);
  ASSERT_TRUE(manager.GetCurrentItem(&item));
  EXPECT_EQ(item.name, "a1");
}

// Two rich-edit kinds. A whole-value field steps its value through its callback on up and down and
// keeps all its text selected. A digit field moves a one-character cursor on next and previous and
// passes that cursor to its callback.
TEST(ControlManagerTest, RichEditLooksAndEditing) {
  FakeControls controls;
  ControlManager manager;
  manager.set_control_proxy(&controls);
  std::vector<bool> value_steps;
  std::vector<int> digit_cursors;
  ControlGroup group = MakeControlGroup("fields");
  group.items.push_back(MakeValueItem("value", false, [&](ControlType type, const std::string& name, bool up) {
    EXPECT_EQ(type, kRichEditCtrlType);
    EXPECT_EQ(name, "value");
    value_steps.push_back(up);
  }));
  group.items.push_back(
      MakeRichEditItem("digits", true, nullptr,
                       [&](ControlType, const std::string&, bool, int cursor) { digit_cursors.push_back(cursor); }));
  manager.AddGroup(group);
  ControlGroup off = MakeControlGroup("off");
  off.items.push_back(MakeValueItem("dim", false, nullptr));
  manager.AddGroup(off);
  controls.controls["digits"].text = "1A";

  // After this call the focused first item shows the focused look, the unfocused digits field the
  // normal one, and the disabled field the disabled image and colour.
  manager.DisableGroups({"off"});
  EXPECT_EQ(controls.controls["dim"].image, kEditDisabledImage);
  EXPECT_EQ(controls.controls["dim"].color, kDisabledTextColor);
  EXPECT_EQ(controls.controls["value"].image, kEditFocusedImage);  // focused look
  EXPECT_EQ(controls.controls["value"].color, kFocusedTextColor);
  EXPECT_EQ(controls.controls["digits"].image, kEditNormalImage);
  EXPECT_EQ(controls.controls["digits"].color, kNormalTextColor);

  // A whole-value field: everything selected while editing, previous/next do nothing.
  manager.Activate();
  EXPECT_TRUE(manager.editing());
  // While editing, the field returns to the normal look with all its text selected (start 0,
  // length -1).
  EXPECT_EQ(controls.controls["value"].image, kEditNormalImage);
  EXPECT_EQ(controls.controls["value"].color, kNormalTextColor);
  EXPECT_EQ(controls.controls["value"].sel_length, -1);
  manager.Step(true);
  manager.Step(false);
  EXPECT_EQ(value_steps, (std::vector<bool>{true, false}));
  EXPECT_EQ(controls.controls["value"].sel_start, 0);
  EXPECT_EQ(controls.controls["value"].sel_length, -1);
  // Next does nothing while a whole-value field is being edited, so the index stays 0.
  manager.MoveFocus(true);
  EXPECT_EQ(manager.current_index(), 0);
  // A second Activate ends editing, restores the focused look and hides the selection.
  manager.Activate();
  EXPECT_FALSE(manager.editing());
  EXPECT_EQ(controls.controls["value"].image, kEditFocusedImage);
  EXPECT_EQ(controls.controls["value"].sel_start, -2);

  // A digit field: a cursor moves inside the text and stays on its last character.
  manager.MoveFocus(true);
  manager.Activate();
  EXPECT_EQ(controls.controls["digits"].sel_start, 0);
  EXPECT_EQ(controls.controls["digits"].sel_length, 1);
  // On the two-character "1A", two nexts stop at cursor 1, the last character.
  manager.MoveFocus(true);
  manager.MoveFocus(true);
  EXPECT_EQ(manager.cursor(), 1);
  // Up hands the cursor to the digit callback, and the one-character selection stays at that
  // cursor.
  manager.Step(true);
  EXPECT_EQ(digit_cursors, (std::vector<int>{1}));
  EXPECT_EQ(controls.controls["digits"].sel_start, 1);
  manager.MoveFocus(false);
  manager.MoveFocus(false);
  EXPECT_EQ(manager.cursor(), 0);
  // Ending editing gives next back to focus movement; from digits it wraps past the disabled "off"
  // group to value.
  manager.Activate();
  manager.MoveFocus(true);  // navigating again: the ring (the disabled group skipped)
  EXPECT_EQ(controls.focus, "value");
}

// An option is only selected by its first Activate and calls back on the second. A button calls
// back at once, and a check box is activated but never calls back. The proxy still sees all four
// activations.
TEST(ControlManagerTest, OptionsSelectFirstAndCallBackOnTheSecondActivation) {
  FakeControls controls;
  ControlManager manager;
  manager.set_control_proxy(&controls);
  std::vector<std::string> called;
  ControlGroup group = MakeControlGroup("options");
  auto note = [&](const std::string& name) { called.push_back(name); };
  group.items.push_back(MakeControlItem(kOptionCtrlType, "option", note));
  group.items.push_back(MakeControlItem(kButtonCtrlType, "button", note));
  group.items.push_back(MakeControlItem(kCheckBoxCtrlType, "check", note));
  manager.AddGroup(group);

  manager.Activate();
  EXPECT_TRUE(called.empty());
  EXPECT_TRUE(controls.controls["option"].selected);
  manager.Activate();
  EXPECT_EQ(called, (std::vector<std::string>{"option"}));
  manager.MoveFocus(true);
  manager.Activate();  // a button calls back at once
  manager.MoveFocus(true);
  manager.Activate();  // a check box only toggles
  EXPECT_EQ(called, (std::vector<std::string>{"option", "button"}));
  EXPECT_EQ(controls.activated, (std::vector<std::string>{"option", "option", "button", "check"}));
}

// With no control proxy, nothing moves and nothing is activated. The failed check appears in the
// log only while check state is on, and the state is turned off again after the loop.
TEST(ControlManagerTest, WithoutADialogNothingIsTouchedAndTheCheckIsLogged) {
  ControlManager manager;
  Build(&manager, {{"a", 2, {}}});
  for (bool check_state : {false, true}) {
    logging::SetCheckState(check_state);
    logging::ScopedLogCapture log;
    manager.MoveFocus(true);
    manager.Activate();
    EXPECT_EQ(manager.current_index(), 0);
    EXPECT_EQ(log.Contains("Check failed: control_proxy_. control_manager.cc("), check_state);
  }
  logging::SetCheckState(false);
}

}  // namespace
