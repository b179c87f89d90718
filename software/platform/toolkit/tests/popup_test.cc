// Pop-up notices: the notice markups, their text in the log, their look, and a notice that
// closes itself on the loop's clock without ever taking a key.
#include <gtest/gtest.h>

#include "platform/skin/input.h"
#include "platform/skin/tests/drawing_fixture.h"
#include "platform/skin/tests/skin_fixture.h"
#include "platform/toolkit/popup_control.h"

// The font library keeps its caches for the life of the process; only it is excused from the
// leak check.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace toolkit {
namespace {

using skin::testing::CountPixels;
using skin::testing::IsWhite;

// The opening markup every notice shares: a 2-pixel border in #828493 with padding 4, a two-stop
// vertical gradient background, and a stack panel whose attached TextBlock properties set the
// font, size 20 and white text for each block inside it.
constexpr char kNoticeHead[] =
    "<Border Padding='4' BorderThickness='2' BorderBrush='#828493'><Border.Background><LinearGradientBrush "
    "StartPoint='0, 0' EndPoint='0,1'><GradientStop Color='#333539' Offset='0'/><GradientStop Color='#2C2E32' "
    "Offset='1'/></LinearGradientBrush></Border.Background><StackPanel TextBlock.FontFamily='Microsoft YaHei' "
    "TextBlock.FontSize='20' TextBlock.Foreground='White'>";
// Closes the stack panel and border that kNoticeHead opens, so a notice is balanced only when the
// blocks placed between them are.
constexpr char kNoticeTail[] = "</StackPanel></Border>";

std::string Notice(const std::string& blocks) { return kNoticeHead + blocks + kNoticeTail; }

// One block whose padding of 1, 10, 1, 10 gives a top of 10, which the parse test reads back.
const std::string kDeletedAll = Notice("<TextBlock Padding='1, 10, 1, 10'>所有工程已被删除!</TextBlock>");
// Four children: a bold block, a wrapping block with right padding 30, a 1-high black border used
// as a rule, and a plain block; the rule has no text, so the parsed text is three lines.
const std::string kCannotDelete = Notice(
    "<TextBlock Padding='1, 3, 1, 3' FontWeight='Bold'>无法删除工程P1</TextBlock><TextBlock Padding='15, 6, 30, 7' "
    "TextWrapping='Wrap'>因为工程已在Pelmar软件中打开。</TextBlock><Border Height='1' Background='#000000' "
    "/><TextBlock Padding='1, 3, 1, 3' >请关闭工程并重试。</TextBlock>");

// As the main window shows a notice.
HWND ShowNotice(HWND over, const std::string& markup) {
  // The window that Show returns outlives this local object: the tests still find it with IsWindow
  // until its delay has run out.
  CXTPPopupControl popup;
  popup.SetTheme(5);
  popup.SetTransparency(255);
  // The 2000 ms here is what the closing test steps through: the notice is alive at 1999 ms and
  // gone at 2000.
  popup.SetShowDelay(2000);
  popup.SetPopupAnimation(1);
  // The item starts at 500 by 130, FitToContent resizes it, and the popup takes the fitted size,
  // so the width is at most 500 rather than exactly 500.
  CXTPPopupItem* item = popup.AddItem(new CXTPPopupItem(RECT{0, 0, 500, 130}, markup));
  item->FitToContent();
  const RECT& r = item->GetRect();
  popup.SetPopupSize({r.right - r.left, r.bottom - r.top});
  // Centred over the owner: with the 800 by 480 main window the test expects the centre at (400,
  // 240).
  popup.SetPopupLocation(xtpPopupLocationCenter);
  return popup.Show(over);
}

TEST(PopupMarkupTest, NoticeMarkupsParseIntoTheirTextBlocks) {
  PopupMarkup markup;
  ASSERT_TRUE(markup.Parse(kDeletedAll));
  EXPECT_EQ(markup.Text(), "所有工程已被删除!");
  const MarkupElement& border = markup.root();
  EXPECT_EQ(border.kind, MarkupElement::kBorder);
  EXPECT_EQ(border.thickness.left, 2);
  EXPECT_EQ(border.padding.top, 4);
  EXPECT_TRUE(border.background.gradient);
  ASSERT_EQ(border.background.stops.size(), 2u);
  // Stops are (offset, colour) pairs, and a six-digit colour reads as opaque, so #2C2E32 at offset
  // 1 becomes 0xFF2C2E32.
  EXPECT_EQ(border.background.stops[1], (std::pair<double, uint32_t>{1.0, 0xFF2C2E32}));
  // Root border, then stack panel, then first block; the size and white foreground are set on the
  // stack panel and come through to the block.
  const MarkupElement& block = border.children.at(0).children.at(0);
  EXPECT_EQ(block.font.size, 20);
  EXPECT_EQ(block.foreground, 0xFFFFFFFFu);
  EXPECT_EQ(block.padding.top, 10);

  ASSERT_TRUE(markup.Parse(kCannotDelete));
  EXPECT_EQ(markup.Text(), "无法删除工程P1\n因为工程已在Pelmar软件中打开。\n请关闭工程并重试。");
  const auto& stack = markup.root().children.at(0).children;
  ASSERT_EQ(stack.size(), 4u);
  EXPECT_TRUE(stack[0].font.bold);
  EXPECT_TRUE(stack[1].wrap);
  EXPECT_EQ(stack[1].padding.right, 30);
  EXPECT_EQ(stack[2].height, 1);
  EXPECT_EQ(stack[3].font.name, "Microsoft YaHei");

  // What is not markup of the subset shows its text.
  for (const char* bad : {"<Border><TextBlock>unclosed", "<Grid><TextBlock>kept text</TextBlock></Grid>",
                          "<Border Padding='x'>p</Border>"}) {
    // Each input fails: an unclosed block, a Grid outside the subset, and a padding that is not a
    // number; one markup object is reused across all three.
    EXPECT_FALSE(markup.Parse(bad)) << bad;
  }
  // A failed parse still leaves the rejected markup's text, here that of the last bad input.
  EXPECT_EQ(markup.Text(), "p");
  EXPECT_FALSE(markup.Parse("<Grid><TextBlock>kept text</TextBlock></Grid>"));
  EXPECT_EQ(markup.Text(), "kept text");
}

// An 800 by 480 main window painted #FF102030, the colour the pixel checks compare against.
class PopupNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_DRAWING_UNDER_TSAN();
    folder_.Write("main.xml", R"(<Window size="800,480"><Container bkcolor="#FF102030"/></Window>)");
    ASSERT_NE(main_.Create(nullptr, "Main", skin::WS_POPUP | skin::WS_VISIBLE, 0, 0, 0, 800, 480), nullptr);
    // The notice log is read through free functions rather than the fixture, so it is cleared here
    // and each test counts only its own notices.
    ClearPopupNoticeLog();
  }
  void TearDown() override {
    if (main_.GetHWND() != nullptr) skin::DestroyWindow(main_.GetHWND());
  }

  // Declared before main_, so the drawing driver is built before the window and destroyed after
  // it.
  skin::testing::DrawingDriver drawing_;
  skin::testing::SkinFolder folder_;
  skin::testing::TestSkinWindow main_{"main.xml"};
};

TEST_F(PopupNoticeTest, NoticeShowsOverTheWindowAndClosesAfterItsDelay) {
  skin::TestDriver& d = drawing_.driver();
  // The text is logged as soon as the notice is shown, before the loop runs.
  HWND notice = ShowNotice(main_.GetHWND(), kCannotDelete);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(GetPopupNoticeLog(),
            (std::vector<std::string>{"无法删除工程P1\n因为工程已在Pelmar软件中打开。\n请关闭工程并重试。"}));
  d.RunUntilIdle();
  // Focus stays on the main window after the loop runs: showing the notice does not take it.
  EXPECT_EQ(skin::GetFocus(), main_.GetHWND());
  RECT r;
  ASSERT_TRUE(skin::GetWindowRect(notice, &r));
  EXPECT_LE(r.right - r.left, 500);
  EXPECT_GT(r.bottom - r.top, 60);
  // Centred over the window, drawn above it: a border, a gradient, white text.
  EXPECT_NEAR((r.left + r.right) / 2, 400, 1);
  EXPECT_NEAR((r.top + r.bottom) / 2, 240, 1);
  skin::Screen* screen = drawing_.screen();
  EXPECT_EQ(screen->PixelAt(r.left, r.top), 0xFF828493u);
  // Three pixels in from each edge lies past the 2-pixel border; top and bottom differ because of
  // the vertical gradient, and neither is the main window's colour, so the notice is drawn over
  // it.
  const uint32_t top = screen->PixelAt(r.left + 3, r.top + 3);
  const uint32_t bottom = screen->PixelAt(r.left + 3, r.bottom - 4);
  EXPECT_NE(top, bottom);
  EXPECT_NE(top, 0xFF102030u);
  EXPECT_GT(CountPixels(screen, r, IsWhite), 100);

  // Keys go to the window under it, never to the notice.
  EXPECT_TRUE(skin::DeliverKeyboardInput(skin::WM_KEYDOWN, skin::VK_ESCAPE, 0));
  d.RunUntilIdle();
  EXPECT_EQ(main_.keys_seen, (std::vector<skin::UINT>{static_cast<skin::UINT>(skin::VK_ESCAPE)}));
  EXPECT_NE(skin::GetFocus(), notice);

  // 1999 ms leaves the notice alive; one more reaches its 2000 ms delay and closes it, after which
  // the centre shows the main window's colour again.
  d.clock().Advance(base::TimeDelta::FromMilliseconds(1999));
  d.RunUntilIdle();
  EXPECT_TRUE(skin::IsWindow(notice));
  d.clock().Advance(base::TimeDelta::FromMilliseconds(1));
  d.RunUntilIdle();
  EXPECT_FALSE(skin::IsWindow(notice));
  EXPECT_EQ(screen->PixelAt((r.left + r.right) / 2, (r.top + r.bottom) / 2), 0xFF102030u);
}

TEST_F(PopupNoticeTest, UnparsableMarkupShowsItsText) {
  // The trailing "<" makes the parse fail, so the notice falls back to the markup's text, which is
  // logged and drawn in white.
  HWND notice = ShowNotice(main_.GetHWND(), "<Border>盘已满<");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(GetPopupNoticeLog(), (std::vector<std::string>{"盘已满"}));
  drawing_.driver().RunUntilIdle();
  RECT r;
  ASSERT_TRUE(skin::GetWindowRect(notice, &r));
  EXPECT_GT(CountPixels(drawing_.screen(), r, IsWhite), 20);
}

}  // namespace
}  // namespace toolkit
