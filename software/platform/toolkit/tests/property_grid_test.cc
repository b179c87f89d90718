// The property grid: each kind's value text, editing with keys and mouse, what the parent is
// told, and a parent that empties the grid while it is being told.
#include "platform/toolkit/property_grid.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/skin/test_driver.h"

namespace toolkit {
namespace {

using skin::VK_BACK, skin::VK_DOWN, skin::VK_F4, skin::VK_LEFT, skin::VK_RIGHT, skin::VK_SPACE;

// Each case writes a text and reads back what the item keeps: a check is 1 for any number but 0
// and 0 without one, a number keeps its leading digits, a colour fills missing fields with 0 and
// drops extra ones, and a font is face;points with an optional ;b.
TEST(PropertyGridItemTest, EachKindReadsTheTextItWrites) {
  skin::TestDriver driver;  // 96 pixels per inch
  // At 96 pixels per inch a height of -16 is 12 points, and weight 700 is bold.
  PropertyFont arial{-16, 700, "Arial"};
  struct Case {
    const char* what;
    std::unique_ptr<CPropertyGridItem> item;
    const char* set;
    const char* expected;
  } cases[] = {
      {"check: any number but 0", CPropertyGridItem::Check("c", false), "5", "1"},
      {"check: 0", CPropertyGridItem::Check("c", true), "0", "0"},
      {"check: no number", CPropertyGridItem::Check("c", true), "on", "0"},
      {"number: leading digits", CPropertyGridItem::Number("n", 0, false, false), "-12abc", "-12"},
      {"colour: missing blue is 0", CPropertyGridItem::Color("c", RGB(9, 9, 9)), "255;0", "255;0;0"},
      {"colour: extra fields ignored", CPropertyGridItem::Color("c", 0), "1;2;3;4", "1;2;3"},
      {"font: bold", CPropertyGridItem::Font("f", PropertyFont{}), "Arial;12;b", "Arial;12;b"},
      {"font: plain", CPropertyGridItem::Font("f", arial), "Arial;9", "Arial;9"},
      {"text", std::make_unique<CPropertyGridItem>("t", "a"), "b;c", "b;c"},
  };
  // SCOPED_TRACE labels any failure inside the loop with the case's name.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.item->SetValue(c.set);
    EXPECT_EQ(c.item->GetValue(), c.expected);
  }
  // "255;0" sets red 255 and green and blue 0; GetColor gives 0x000000FF, so red sits in the low
  // byte, as RGB packs it.
  EXPECT_EQ(cases[4].item->GetColor(), 0x000000FFu);
  // "Arial;12;b" at 96 pixels per inch: 12 × 96 / 72 = 16, so the height is -16 and ;b gives
  // weight 700.
  EXPECT_EQ(cases[6].item->GetFont().height, -16);
  EXPECT_EQ(cases[6].item->GetFont().weight, 700);
  // "Arial;9" gives 9 × 96 / 72 = 12, so the height is -12, and with no ;b the weight drops from
  // 700 to 400.
  EXPECT_EQ(cases[7].item->GetFont().height, -12);
  EXPECT_EQ(cases[7].item->GetFont().weight, 400);

  auto choice = CPropertyGridItem::Choice("s", 1);
  // Each option's value is its index, so a, b and c are 0, 1 and 2, and the starting enum of 1
  // reads as "b".
  for (const char* option : {"a", "b", "c"}) choice->AddOption(option, static_cast<int>(choice->options().size()));
  EXPECT_EQ(choice->GetValue(), "b");
  EXPECT_FALSE(choice->IsValueChanged());
  // "zzz" matches no option, so the enum stays 1; "c" moves it to 2, and only then is the item
  // marked changed.
  choice->SetValue("zzz");
  EXPECT_EQ(choice->GetEnum(), 1);
  choice->SetValue("c");
  EXPECT_EQ(choice->GetEnum(), 2);
  EXPECT_TRUE(choice->IsValueChanged());
}

TEST(PropertyGridItemTest, FaceNamesAreCutToThirtyOneCharacters) {
  std::string wide;
  // 40 characters of 3 bytes each make 120 bytes; the face is cut to 31 characters, 93 bytes, so
  // the cut counts characters and splits none.
  for (int i = 0; i < 40; ++i) wide += "\u5B8B";  // three bytes each
  // The pixels per inch is an argument here, so no screen is needed: 10 × 120 / 72 = 16.67,
  // expected as -16, so the fraction is dropped.
  const PropertyFont font = ParseFontText(wide + ";10", 120);
  EXPECT_EQ(font.face.size(), 31u * 3);
  EXPECT_EQ(font.height, -16);  // 10 points at 120 pixels per inch
  EXPECT_EQ(ParseFontText(std::string(40, 'x') + ";10", 96).face, std::string(31, 'x'));
}

// A screen of 120 pixels per inch.
class DenseBackend : public skin::NullBackend {
 public:
  // Only the pixels per inch changes, which GetDeviceCaps(LOGPIXELSY) then reports through the
  // driver.
  int PixelsPerInch() const override { return 120; }
};

TEST(PropertyGridItemTest, FontPointsFollowTheScreensPixelsPerInch) {
  skin::TestDriver driver(std::make_shared<DenseBackend>());
  CDC screen;
  ASSERT_EQ(screen.GetDeviceCaps(LOGPIXELSY), 120);
  // 12 × 120 / 72 = 20, so the height is -20, and GetValue turns it back into 12 points.
  auto font = CPropertyGridItem::Font("f", ParseFontText("Arial;12", screen.GetDeviceCaps(LOGPIXELSY)));
  EXPECT_EQ(font->GetFont().height, -20);
  EXPECT_EQ(font->GetValue(), "Arial;12");
}

// The grid's parent: hears the notices and may act on them.
class Parent : public CWnd {
 public:
  // One record per notice: the code from wparam, the item from lparam, and its value as read on
  // arrival.
  struct Notice {
    WPARAM code;
    CPropertyGridItem* item;
    std::string value;
  };
  std::vector<Notice> notices;
  // Run after the notice is recorded, so a test can act from inside it, as the last test does by
  // emptying the grid.
  std::function<void()> on_notice;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override {
    if (message != kPropertyGridNotify) return CWnd::WindowProc(message, wparam, lparam);
    auto* item = reinterpret_cast<CPropertyGridItem*>(lparam);
    // The value is read before on_notice runs, because on_notice may destroy the item.
    notices.push_back({wparam, item, item->GetValue()});
    if (on_notice) on_notice();
    return 0;
  }
};

// 400 x 300: rows 20 high from the top, values from x 200, buttons from x 382.
class GridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(parent_.CreateEx(0, nullptr, nullptr, skin::WS_VISIBLE, CRect(0, 0, 400, 300), nullptr, 0));
    ASSERT_TRUE(grid_.Create(CRect(0, 0, 400, 300), &parent_, 7));
    // Changed values are drawn bold, which IsValueBold reports.
    grid_.HighlightChangedItems(true);
    CPropertyGridItem* cat = grid_.AddCategory("Cat");
    cat->Expand();
    name_ = cat->AddChildItem(std::make_unique<CPropertyGridItem>("Name", "abc"));
    check_ = cat->AddChildItem(CPropertyGridItem::Check("On", false));
    number_ = cat->AddChildItem(CPropertyGridItem::Number("N", 5, true, true));
    locked_ = cat->AddChildItem(std::make_unique<CPropertyGridItem>("Locked", "l"));
    // Read-only: neither typing nor F4 opens an editor on it.
    locked_->SetReadOnly(true);
    fixed_ = cat->AddChildItem(std::make_unique<CPropertyGridItem>("Fixed", "x"));
    fixed_->AddOption("x", 0);
    fixed_->AddOption("y", 1);
    fixed_->SetFlags(kItemFlagDropDown);
    // With the drop-down flag and constraint edit, only x or y can be chosen; typed keys start no
    // edit.
    fixed_->SetConstraintEdit(true);
    file_ = cat->AddChildItem(std::make_unique<CPropertyGridItem>("File", "/f"));
    // Edit plus button: F4, or a click on the button, sends kGridNotifyInplaceButton.
    file_->SetFlags(kItemFlagEdit | kItemFlagButton);
    outer_ = cat->AddChildItem(std::make_unique<CPropertyGridItem>("Outer", ""));
    // Inner is Outer's child and is hidden until Outer is expanded, so it adds no row at first.
    outer_->AddChildItem(std::make_unique<CPropertyGridItem>("Inner", "i"));
  }

  // SendMessage handles the key before returning, so the tests check its effect on the next line.
  void Key(WPARAM key, LPARAM lparam = 0) { grid_.SendMessage(skin::WM_KEYDOWN, key, lparam); }
  void Type(const std::string& text) {
    // Taken as unsigned char so bytes above 127 reach WM_CHAR without sign extension.
    for (unsigned char c : text) grid_.SendMessage(skin::WM_CHAR, c);
  }
  // The point is packed with y in the high 16 bits and x in the low 16.
  void Click(int x, int y) { grid_.SendMessage(skin::WM_LBUTTONDOWN, 0, (y << 16) | x); }
  // The y in the middle of row `index`.
  static int RowY(int index) { return index * CPropertyGrid::kRowHeight + 10; }

  skin::TestDriver driver_;
  Parent parent_;
  CPropertyGrid grid_;
  CPropertyGridItem *name_, *check_, *number_, *locked_, *fixed_, *file_, *outer_;
};

TEST_F(GridTest, KeysEditCommitAndCancelAndOnlyChangesAreTold) {
  grid_.SetSelectedItem(name_);
  Type("xy");  // the first key replaces the value
  EXPECT_TRUE(grid_.IsEditing());
  EXPECT_EQ(grid_.GetEditText(), "xy");
  // Backspace drops the y, z follows, and Enter commits "xz"; it differs from "abc", so it is told
  // and drawn bold.
  Key(VK_BACK);
  Type("z");
  Key(skin::VK_RETURN);
  EXPECT_FALSE(grid_.IsEditing());
  EXPECT_EQ(name_->GetValue(), "xz");
  EXPECT_TRUE(grid_.IsValueBold(name_));
  EXPECT_FALSE(grid_.IsValueBold(check_));

  // q starts an edit and Escape drops it, so the value stays "xz" and nothing is told.
  Type("q");
  Key(skin::VK_ESCAPE);
  EXPECT_EQ(name_->GetValue(), "xz");
  Key(skin::VK_RETURN);  // starts an edit of the same text
  Key(skin::VK_RETURN);  // commits it unchanged: nothing told
  ASSERT_EQ(parent_.notices.size(), 1u);
  EXPECT_EQ(parent_.notices[0].code, kGridNotifyValueChanged);
  EXPECT_EQ(parent_.notices[0].item, name_);
  EXPECT_EQ(parent_.notices[0].value, "xz");

  Key(VK_DOWN);
  EXPECT_EQ(grid_.GetSelectedItem(), check_);
  // Space toggles the check box and tells at once, which is the second notice, with value "1".
  Key(VK_SPACE);
  EXPECT_TRUE(check_->GetBool());
  Key(VK_DOWN);
  // Typing replaces 5 with 42; Down commits it and moves on to Locked, the third notice.
  Type("42");
  Key(VK_DOWN);  // moving on commits
  EXPECT_EQ(number_->GetNumber(), 42);
  EXPECT_EQ(grid_.GetSelectedItem(), locked_);
  ASSERT_EQ(parent_.notices.size(), 3u);
  EXPECT_EQ(parent_.notices[1].value, "1");
  EXPECT_EQ(parent_.notices[2].value, "42");
}

TEST_F(GridTest, ReadOnlyConstraintEditDropDownAndButtonByKeys) {
  grid_.SetSelectedItem(locked_);
  Type("x");
  Key(VK_F4);
  EXPECT_FALSE(grid_.IsEditing());
  EXPECT_EQ(locked_->GetValue(), "l");

  grid_.SetSelectedItem(fixed_);
  Type("x");
  EXPECT_FALSE(grid_.IsEditing());  // only the options may be chosen
  Key(VK_DOWN, LPARAM{1} << 29);    // Alt+Down
  ASSERT_TRUE(grid_.IsListOpen());
  EXPECT_EQ(grid_.GetListIndex(), 0);
  // The list opens at x, Down moves to y, and Enter picks it and closes the list, which is the
  // first notice.
  Key(VK_DOWN);
  Key(skin::VK_RETURN);
  EXPECT_FALSE(grid_.IsListOpen());
  EXPECT_EQ(fixed_->GetValue(), "y");

  grid_.SetSelectedItem(file_);
  // F4 on an item with a button reports the button rather than opening an editor.
  Key(VK_F4);
  ASSERT_EQ(parent_.notices.size(), 2u);
  EXPECT_EQ(parent_.notices[0].value, "y");
  EXPECT_EQ(parent_.notices[1].code, kGridNotifyInplaceButton);
  EXPECT_EQ(parent_.notices[1].item, file_);

  grid_.SetSelectedItem(outer_);
  const size_t rows = grid_.VisibleRows().size();
  // Right expands Outer and adds Inner's row; Left collapses it again.
  Key(VK_RIGHT);
  EXPECT_EQ(grid_.VisibleRows().size(), rows + 1);
  Key(VK_LEFT);
  EXPECT_EQ(grid_.VisibleRows().size(), rows);
}

TEST_F(GridTest, MouseOnCheckBoxSpinSliderButtonAndExpandBox) {
  // Rows: 0 Cat, 1 Name, 2 On, 3 N, 4 Locked, 5 Fixed, 6 File, 7 Outer.
  Click(206, RowY(2));
  // x 206 lies just past the value column's start at 200, on the check box: notice 0.
  EXPECT_TRUE(check_->GetBool());
  // Each spin click tells: 5 becomes 6, then 5 and 4, which are notices 1 to 3.
  Click(390, RowY(3) - 5);  // the spin's upper half
  EXPECT_EQ(number_->GetNumber(), 6);
  Click(390, RowY(3) + 5);
  Click(390, RowY(3) + 5);
  EXPECT_EQ(number_->GetNumber(), 4);
  // x 381 is the last pixel before the buttons at 382, the slider's right end, which sets the
  // maximum of 100: notice 4.
  Click(382 - 1, RowY(3));  // the slider's right end
  EXPECT_EQ(number_->GetNumber(), 100);
  // The first click selects File; the second, at x 395, lands on its button: notice 5. The expand
  // box and the read-only row add none.
  Click(300, RowY(6));  // selects
  Click(395, RowY(6));  // the in-place button
  Click(20, RowY(7));   // Outer's expand box
  EXPECT_TRUE(outer_->IsExpanded());
  Click(300, RowY(4));
  Click(300, RowY(4));  // read-only: selected, never edited
  EXPECT_FALSE(grid_.IsEditing());
  ASSERT_EQ(parent_.notices.size(), 6u);
  EXPECT_EQ(parent_.notices[4].code, kGridNotifyValueChanged);
  EXPECT_EQ(parent_.notices[4].value, "100");
  EXPECT_EQ(parent_.notices[5].code, kGridNotifyInplaceButton);
}

TEST_F(GridTest, ParentThatEmptiesTheGridWhileToldLeavesNothingDangling) {
  // Each notice empties the grid, freeing the items while the grid is still telling the parent
  // about one of them.
  parent_.on_notice = [this] { grid_.ResetContent(); };
  grid_.SetSelectedItem(name_);
  Type("new");
  // Leaving the edit commits "new" and tells; the reset runs inside that notice, so afterwards
  // nothing is selected and no rows are left.
  Click(300, RowY(2));  // another row: the commit's notice empties the grid first
  ASSERT_EQ(parent_.notices.size(), 1u);
  EXPECT_EQ(grid_.GetSelectedItem(), nullptr);
  EXPECT_TRUE(grid_.VisibleRows().empty());

  // The grid takes new items after ResetContent.
  CPropertyGridItem* cat = grid_.AddCategory("Again");
  CPropertyGridItem* file = cat->AddChildItem(std::make_unique<CPropertyGridItem>("File", "/f"));
  cat->Expand();
  file->SetFlags(kItemFlagEdit | kItemFlagButton);
  grid_.SetSelectedItem(file);
  Type("/g");
  Key(VK_F4);  // the edit is committed and told, which empties the grid: no button notice follows
  // Only the value notice arrives: its handler removed the item, so F4's button notice never
  // comes.
  ASSERT_EQ(parent_.notices.size(), 2u);
  EXPECT_EQ(parent_.notices[1].code, kGridNotifyValueChanged);
}

}  // namespace
}  // namespace toolkit
