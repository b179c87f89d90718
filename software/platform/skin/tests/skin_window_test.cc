// Skinned windows at work: notifications, the mouse, lists, keys and modal use.
#include <gtest/gtest.h>

#include <functional>

#include "platform/skin/controls.h"
#include "platform/skin/input.h"
#include "platform/skin/list.h"
#include "platform/skin/tests/skin_fixture.h"

namespace skin::testing {
namespace {

// Skin shared by every fixture test: group g with o1 selected, a check box, the ungrouped option
// "lone", an enabled and a disabled button, edits with ASCII and non-ASCII text, a progress bar,
// two tab pages, and a list holding only its header.
constexpr char kDialog[] = R"(<Window size="400,300"><VerticalLayout>
  <HorizontalLayout height="40">
    <Option name="o1" group="g" selected="true"/><Option name="o2" group="g"/><Option name="o3" group="g"/>
    <CheckBox name="check"/><Option name="lone"/>
  </HorizontalLayout>
  <HorizontalLayout height="40">
    <Button name="ok" text="OK"/><Button name="off" enabled="false"/>
    <Edit name="edit" text="12345"/><RichEdit name="rich" text="值3.5"/><Progress name="bar" value="40"/>
  </HorizontalLayout>
  <TabLayout name="tabs" height="30"><Label name="t0"/><Label name="t1"/></TabLayout>
  <List name="project_list">
    <ListHeader height="30"><ListHeaderItem text="No." width="50"/><ListHeaderItem text="Name"/></ListHeader>
  </List>
</VerticalLayout></Window>)";

// Members are constructed in declaration order, so the driver and the folder's resource path exist
// before the window, and the window is destroyed first.
class SkinWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // dlg.xml must exist before Create, which loads the skin file named by window_.
    folder_.Write("dlg.xml", kDialog);
    ASSERT_NE(window_.Create(nullptr, "SkinTestDlg", WS_POPUP | WS_VISIBLE, 0), nullptr);
    // Clears what creation recorded, such as InitWindow's "init", so each test sees only its own
    // events.
    window_.events.clear();
  }
  void TearDown() override {
    // A test that ends the window itself, as the modal test does, leaves a null HWND, so nothing
    // is destroyed twice.
    if (window_.GetHWND() != nullptr) DestroyWindow(window_.GetHWND());
  }
  // dynamic_cast makes a wrong type come back as null with a failure naming the control; callers
  // then still receive that null.
  template <typename T>
  T* Get(const char* name) {
    auto* control = dynamic_cast<T*>(window_.Find(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }

  TestDriver driver_;
  SkinFolder folder_;
  TestSkinWindow window_{"dlg.xml"};
};

// "created" is pushed after Create returned, so the expected order shows that windowinit is sent
// later, when the queue is idle, and not during creation.
TEST_F(SkinWindowTest, WindowInitOnceAfterInitWindowWhenIdle) {
  TestDriver& d = driver_;
  window_.events.push_back("created");
  d.RunUntilIdle();
  // The forced repaint and second idle run check that windowinit is never sent a second time.
  InvalidateRect(window_.GetHWND(), nullptr, 1);
  d.RunUntilIdle();
  EXPECT_EQ(window_.events, (std::vector<std::string>{"created", "windowinit:"}));
  EXPECT_TRUE(window_.GetPaintManager().IsInitSent());
}

TEST_F(SkinWindowTest, SelectChangedSemantics) {
  struct Case {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> events;
    const char* selected;  // the selected option of group g afterwards
  };
  auto option = [&](const char* n) { return Get<COptionUI>(n); };
  auto check = [&] { return Get<CCheckBoxUI>("check"); };
  // Selected(x) and SetCheck(x) with one argument are the code path and stay silent; passing true
  // as the second argument takes the notifying path.
  const Case cases[] = {
      {"code selection is silent", [&] { option("o2")->Selected(true); }, {}, "o2"},
      {"click selects and notifies", [&] { window_.Click(option("o2")); }, {"click:o2", "selectchanged:o2"}, "o2"},
      {"activate key path notifies", [&] { option("o3")->Selected(true, true); }, {"selectchanged:o3"}, "o3"},
      {"click on the selected option changes nothing", [&] { window_.Click(option("o1")); }, {"click:o1"}, "o1"},
      {"deselection by the group is silent", [&] { option("o1")->Selected(false, true); }, {}, ""},
      {"check box by code is silent", [&] { check()->SetCheck(true); }, {}, "o1"},
      {"check box click toggles and notifies",
       [&] { window_.Click(check()); },
       {"click:check", "selectchanged:check"},
       "o1"},
      {"check box key path notifies each change",
       [&] {
         // Each change through the notifying path sends its own selectchanged, so on then off
         // gives two.
         check()->SetCheck(true, true);
         check()->SetCheck(false, true);
       },
       {"selectchanged:check", "selectchanged:check"},
       "o1"},
      {"ungrouped option toggles on click",
       [&] {
         // With no group, a second click on the selected "lone" deselects it, and each click
         // notifies.
         window_.Click(option("lone"));
         window_.Click(option("lone"));
       },
       {"click:lone", "selectchanged:lone", "click:lone", "selectchanged:lone"},
       "o1"},
  };
  // Before each case, state is reset through the silent code path: group g back to only o1, the
  // check box cleared, events emptied.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* n : {"o1", "o2", "o3", "lone"}) option(n)->Selected(false);
    option("o1")->Selected(true);
    check()->SetCheck(false);
    window_.events.clear();
    c.act();
    EXPECT_EQ(window_.events, c.events);
    std::string selected;
    // Names of every selected member of g are concatenated, so two selected options would show as
    // both names and "" means none.
    for (COptionUI* o : window_.GetPaintManager().GetOptionGroup("g")) {
      if (o->IsSelected()) selected += o->GetName();
    }
    EXPECT_EQ(selected, c.selected);
    EXPECT_EQ(option("o1")->GetGroup(), "g");
  }
}

TEST_F(SkinWindowTest, ClickOnlyOnUpInside) {
  auto* ok = Get<CButtonUI>("ok");
  const RECT r = ok->GetPos();
  const POINT inside{r.left + 5, r.top + 5};
  const POINT outside{r.right + 5, r.top + 5};
  HWND hwnd = window_.GetHWND();
  // The press alone pushes the button.
  SendMessage(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(inside.x, inside.y));
  EXPECT_TRUE(ok->IsPushed());
  // Releasing outside unpushes it without a click.
  SendMessage(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(outside.x, outside.y));
  EXPECT_FALSE(ok->IsPushed());
  // A press that starts outside the button gives no click even though it ends inside.
  window_.Press(outside, inside);  // pressed on another control
  EXPECT_TRUE(window_.events.empty());
  window_.Press(inside, inside);
  EXPECT_EQ(window_.events, (std::vector<std::string>{"click:ok"}));
  window_.events.clear();
  // Neither the disabled button nor the hidden one may produce any event; the layout is updated
  // before pressing at ok's old spot.
  window_.Click(Get<CButtonUI>("off"));  // disabled
  ok->SetVisible(false);
  window_.GetPaintManager().UpdateLayout();
  window_.Press(inside, inside);  // hidden
  EXPECT_TRUE(window_.events.empty());
}

// Builds cell text from the owning list's name, the row and the column, so row 1 column 1 reads
// "project_list:1,1".
class CellTexts : public IListCallbackUI {
 public:
  std::string GetItemText(CControlUI* control, int item, int column) override {
    auto* row = static_cast<CListTextElementUI*>(control);
    return row->GetOwner()->GetName() + ":" + std::to_string(item) + "," + std::to_string(column);
  }
};

TEST_F(SkinWindowTest, ListRowsCellsAndActivation) {
  auto* list = Get<CListUI>("project_list");
  EXPECT_EQ(list->GetCount(), 0);
  for (int i = 0; i < 3; ++i) {
    // Each row is 31 high and has text only in column 0; later columns come from the callback.
    auto* row = new CListTextElementUI;
    row->SetFixedHeight(31);
    row->SetText(0, "plain");
    ASSERT_TRUE(list->Add(row));
  }
  auto* row1 = static_cast<CListTextElementUI*>(list->GetItemAt(1));
  EXPECT_EQ(row1->GetText(0), "plain");
  CellTexts cells;
  list->SetTextCallback(&cells);
  EXPECT_EQ(row1->GetText(1), "project_list:1,1");
  EXPECT_EQ(row1->GetIndex(), 1);

  list->SetColumnTextStyle(2, DT_RIGHT | DT_VCENTER);
  EXPECT_EQ(list->GetColumnTextStyle(2), DT_RIGHT | DT_VCENTER);

  window_.GetPaintManager().UpdateLayout();
  const RECT header = list->GetHeader()->GetPos();
  EXPECT_EQ(header.bottom - header.top, 30);
  // Row 0 sits between the header and row 1, so row 1 starts one row height (31) below the
  // header's bottom.
  EXPECT_EQ(row1->GetPos().top, header.bottom + 31);

  // Selecting with true also moves focus to the row, which the next check confirms.
  EXPECT_TRUE(list->SelectItem(1, true));
  EXPECT_EQ(list->GetCurSel(), 1);
  EXPECT_TRUE(row1->IsFocused());
  EXPECT_TRUE(list->SelectItem(1, true));  // no change, no notification
  // Index 7 is outside the three rows, so selection fails and the current one stays.
  EXPECT_FALSE(list->SelectItem(7));
  window_.Click(list->GetItemAt(2));
  EXPECT_EQ(list->GetCurSel(), 2);
  // One notification comes from the first selection of row 1 and one from the click on row 2;
  // repeating row 1 sent none.
  EXPECT_EQ(window_.events, (std::vector<std::string>{"itemselect:project_list", "itemselect:project_list"}));

  window_.events.clear();
  // Rows are unnamed, so both itemactivate events, from Activate and from the double click on row
  // 2, carry an empty sender name.
  EXPECT_TRUE(list->GetItemAt(0)->Activate());
  const RECT r2 = list->GetItemAt(2)->GetPos();
  SendMessage(window_.GetHWND(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(r2.left + 1, r2.top + 1));
  EXPECT_EQ(window_.events, (std::vector<std::string>{"itemactivate:", "itemactivate:"}));

  // Clearing the list resets the selection to -1 and drops the focus held by a removed row.
  list->RemoveAll();
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(list->GetCurSel(), -1);
  EXPECT_EQ(window_.GetPaintManager().GetFocus(), nullptr);  // the focused row went with it
}

TEST_F(SkinWindowTest, ControlOperations) {
  auto* edit = Get<CEditUI>("edit");
  // "12345" has length 5; an end of -1 is read as the end of the text, so both ends sit at 5.
  edit->SetSel(edit->GetTextLength(), -1);
  edit->ShowCaret(false);
  EXPECT_EQ(edit->GetSelStart(), 5);
  EXPECT_EQ(edit->GetSelEnd(), 5);
  EXPECT_FALSE(edit->IsCaretShown());

  auto* rich = Get<CRichEditUI>("rich");
  // "值" takes three bytes in UTF-8, so the text is six bytes but four characters.
  EXPECT_EQ(rich->GetTextLength(), 4);  // characters, not bytes
  rich->HideSelection(false, false);
  // End -1 selects to the end again, giving 1..4.
  rich->SetSel(1, -1);
  EXPECT_TRUE(rich->IsSelectionShown());
  EXPECT_EQ(rich->GetSelStart(), 1);
  EXPECT_EQ(rich->GetSelEnd(), 4);
  rich->SetSel(2, 3);
  EXPECT_EQ(rich->GetSelEnd(), 3);
  rich->HideSelection(true, false);
  EXPECT_FALSE(rich->IsSelectionShown());
  // Shortening the text to one character pulls the selection end down to at most 1.
  rich->SetText("1");
  EXPECT_LE(rich->GetSelEnd(), 1);

  auto* bar = Get<CProgressUI>("bar");
  EXPECT_EQ(bar->GetValue(), 40);
  // A value above the range is clamped to 100 rather than stored.
  bar->SetValue(130);
  EXPECT_EQ(bar->GetValue(), 100);

  auto* tabs = Get<CTabLayoutUI>("tabs");
  // Selecting page 1 shows t1 and hides t0.
  EXPECT_TRUE(tabs->SelectItem(1));
  EXPECT_EQ(tabs->GetCurSel(), 1);
  EXPECT_FALSE(window_.Find("t0")->IsVisible());
  EXPECT_TRUE(window_.Find("t1")->IsVisible());
  // There are only two pages, so index 2 fails and page 1 stays selected.
  EXPECT_FALSE(tabs->SelectItem(2));
  EXPECT_EQ(tabs->GetCurSel(), 1);

  CControlUI* ok = window_.Find("ok");
  ok->SetAttribute("text", "");
  EXPECT_EQ(ok->GetText(), "");
  // SetPos stores the rectangle as given, even outside the layout.
  ok->SetPos({1, 2, 3, 4});
  EXPECT_EQ(ok->GetPos().bottom, 4);
  ok->SetFocus();
  EXPECT_TRUE(ok->IsFocused());
  // Hiding what holds the focus takes it away; hiding the root keeps the tree.
  ok->GetParent()->SetVisible(false);
  EXPECT_EQ(window_.GetPaintManager().GetFocus(), nullptr);
  window_.GetPaintManager().GetRoot()->SetVisible(false);
  // Hiding the root hides but does not remove controls, so Find returns the same pointer.
  EXPECT_EQ(window_.Find("ok"), ok);
  ok->SetEnabled(false);
  EXPECT_FALSE(ok->IsEnabled());
  // GetInterface answers by type name: a button is a Button but not an Option.
  EXPECT_EQ(ok->GetInterface("Button"), ok);
  EXPECT_EQ(ok->GetInterface("Option"), nullptr);
}

TEST_F(SkinWindowTest, KeysReachTheWindowAndEscCloseNothing) {
  HWND hwnd = window_.GetHWND();
  // Running until idle lets the shown window take the focus before keys are delivered.
  driver_.RunUntilIdle();
  ASSERT_EQ(GetFocus(), hwnd);
  EXPECT_TRUE(DeliverKeyboardInput(WM_KEYDOWN, VK_ESCAPE, 0));
  EXPECT_TRUE(DeliverKeyboardInput(WM_KEYDOWN, VK_RETURN, 0));
  driver_.RunUntilIdle();
  // Both keys reach OnKeyDown in order, and Escape does not close the window.
  EXPECT_EQ(window_.keys_seen, (std::vector<UINT>{VK_ESCAPE, VK_RETURN}));
  EXPECT_TRUE(IsWindow(hwnd));
}

TEST_F(SkinWindowTest, ShowModalReturnsTheCloseValue) {
  HWND hwnd = window_.GetHWND();
  // The expected position assumes an 800 by 480 screen: (800 - 400) / 2 = 200 and (480 - 300) / 2
  // = 90.
  window_.CenterWindow();
  RECT r;
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(r.left, (800 - 400) / 2);
  EXPECT_EQ(r.top, (480 - 300) / 2);
  // Close(7) is made to run from inside the modal loop, once windowinit has been sent.
  driver_.ThenWhen([&] { return window_.GetPaintManager().IsInitSent(); }, "windowinit", [&] { window_.Close(7); });
  // ShowModal returns the value given to Close.
  EXPECT_EQ(window_.ShowModal(), 7u);
  // Closing destroys the window and clears the stored handle, which is why TearDown checks it.
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(window_.GetHWND(), nullptr);
}

}  // namespace
}  // namespace skin::testing
