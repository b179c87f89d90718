// What the controls draw on the off-screen screen: text and its colours, Chinese text, masked
// images, lines, and windows composed in their stacking order.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/base/file_util.h"
#include "platform/os/program_folder.h"
#include "platform/skin/container.h"
#include "platform/skin/controls.h"
#include "platform/skin/list.h"
#include "platform/skin/painter.h"
#include "platform/skin/tests/drawing_fixture.h"
#include "platform/skin/tests/skin_fixture.h"

// The font library keeps its caches for the life of the process; only it is excused from the
// leak check.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace skin::testing {
namespace {

// An 800x480 window whose container fills with #FF000040, so any pixel outside a control's ink
// must read exactly 0xFF000040. Each child floats at a fixed pos, which makes its rectangle known.
// DrawTest is not a built-in name, so it reaches DrawWindow::CreateControl. The rich label's text
// is escaped markup for two runs: AA in red, then BB in green.
constexpr char kMainSkin[] = R"(<Window size="800,480"><Container bkcolor="#FF000040">
  <Label name="white" float="true" pos="10,10,210,60" text="888" textcolor="#FFFFFFFF" font="30" align="center"/>
  <Label name="rich" float="true" pos="10,70,210,110" showhtml="true" font="30"
         text="&lt;c #FF0000&gt;AA&lt;/c&gt;&lt;c #00FF00&gt;BB&lt;/c&gt;"/>
  <Label name="cjk" float="true" pos="10,120,350,170" text="通道状态错误事件数" textcolor="#FFFFFFFF" font="30"/>
  <Control name="masked" float="true" pos="10,180,50,220" bkimage="file='key.png' mask='0xFFFF00FF'"/>
  <Control name="missing" float="true" pos="60,180,100,220" bkimage="nothere.png"/>
  <DrawTest name="draw" float="true" pos="300,10,500,110"/>
</Container></Window>)";

// The whole 200x100 window is red, so every pixel it covers reads 0xFFFF0000.
constexpr char kDialogSkin[] = R"(<Window size="200,100"><Container bkcolor="#FFFF0000"/></Window>)";

// A custom control drawing relative to itself, as the pages do.
class DrawTestUI : public CContainerUI {
 public:
  // The container paints its background and children first, and the lines go over them. With a
  // null painter only the base part runs.
  void DoPaint(Painter* painter, const RECT& dirty) override {
    CContainerUI::DoPaint(painter, dirty);
    if (painter == nullptr) return;
    // The origin moves to the control's top-left for the rest of this scope, so the coordinates
    // below are relative to it; the tests read them back as r.left + x and r.top + y.
    Painter::ScopedOrigin origin(painter, pos_);
    painter->DrawLine({0, 10}, {100, 10}, 1, 0xFFFFFF, LineStyle::kDotted);
    // This green line is 3 pixels wide on row 20, and the test finds it covering three rows
    // between 15 and 25. The white outline after it boxes 0,40 to 50,80.
    painter->DrawLine({0, 20}, {100, 20}, 3, 0xFF00FF00);
    painter->DrawRect({0, 40, 50, 80}, 1, 0xFFFFFFFF);
  }
};

// Adds the DrawTest element to what a test skin window can build; any other name goes to
// TestSkinWindow's own CreateControl.
class DrawWindow : public TestSkinWindow {
 public:
  using TestSkinWindow::TestSkinWindow;
  CControlUI* CreateControl(const std::string& name) override {
    return name == "DrawTest" ? new DrawTestUI : TestSkinWindow::CreateControl(name);
  }
};

// A 20x20 PNG: left half the key colour (magenta), right half blue.
void WriteKeyImage(const std::string& path) {
  // RGB24 has no alpha, so the magenta half is opaque. Only the skin's mask 0xFFFF00FF makes it
  // transparent.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 20, 20);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 0, 1);
  cairo_rectangle(cr, 0, 0, 10, 20);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_rectangle(cr, 10, 0, 10, 20);
  cairo_fill(cr);
  cairo_destroy(cr);
  ASSERT_EQ(cairo_surface_write_to_png(s, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(s);
}

class DrawingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp returns from it, and the test body is then skipped.
    SKIP_DRAWING_UNDER_TSAN();
    std::string fonts;
    // The shipped skin's shared fonts are copied in, so font id 30 in these skins resolves as it
    // does in the program.
    ASSERT_TRUE(base::ReadFileToString(base::JoinPath(os::GetProgramFolder(), "skin/Torvane/fonts.xml"), &fonts));
    folder_.Write("fonts.xml", fonts);
    folder_.Write("main.xml", kMainSkin);
    folder_.Write("dialog.xml", kDialogSkin);
    ASSERT_TRUE(base::GetTempDir(&temp_));
    // The masked control's bkimage reads key.png from skin/Test/ under the resource path, so the
    // file is written there before main.xml is loaded by Create.
    std::string skin_dir = CPaintManagerUI::GetResourcePath() + "skin/Test/";
    WriteKeyImage(skin_dir + "key.png");
    // UpdateWindow paints the window before any test reads it. Most tests below read pixels
    // without running the loop.
    ASSERT_NE(main_.Create(nullptr, "Main", WS_POPUP | WS_VISIBLE, 0, 0, 0, 800, 480), nullptr);
    UpdateWindow(main_.GetHWND());
  }
  // The dialog goes first, then main. A window that was never created has a null handle and is
  // skipped.
  void TearDown() override {
    if (dialog_.GetHWND() != nullptr) DestroyWindow(dialog_.GetHWND());
    if (main_.GetHWND() != nullptr) DestroyWindow(main_.GetHWND());
  }
  Screen* screen() { return drawing_.screen(); }
  // Gives a control's rectangle; the main window sits at 0,0, so it is also the screen rectangle.
  // A missing name records a failure and gives an empty rectangle, in which nothing is counted.
  RECT PosOf(const char* name) {
    CControlUI* c = main_.Find(name);
    EXPECT_NE(c, nullptr) << name;
    return c != nullptr ? c->GetPos() : RECT{};
  }

  // Declared before the windows, so its driver sets up the thread's queue before SetUp creates
  // them. Members go in reverse order, so it is destroyed after the windows and the skin folder.
  DrawingDriver drawing_;
  SkinFolder folder_;
  std::string temp_;
  DrawWindow main_{"main.xml"};
  TestSkinWindow dialog_{"dialog.xml"};
};

TEST_F(DrawingTest, WhiteLabelStaysInsideItsRectangle) {
  const RECT r = PosOf("white");
  // More than 20 white pixels inside and none in the 8-pixel band around it show the text is drawn
  // and kept inside its label. The pixel 3 up and left lies in that band, on the container's
  // background.
  EXPECT_GT(CountPixels(screen(), r, IsWhite), 20);
  EXPECT_EQ(CountAround(screen(), r, 8, IsWhite), 0);
  // The background around it is the container's.
  EXPECT_EQ(screen()->PixelAt(r.left - 3, r.top - 3), 0xFF000040u);
}

TEST_F(DrawingTest, RichTextRunsKeepTheirColoursInOrder) {
  const RECT r = PosOf("rich");
  // 10000 lies beyond any x of the 800-wide screen, so an unchanged value means no green pixel was
  // found.
  int red_right = -1;
  int green_left = 10000;
  for (LONG y = r.top; y < r.bottom; ++y) {
    for (LONG x = r.left; x < r.right; ++x) {
      const uint32_t p = screen()->PixelAt(x, y);
      if (IsRed(p)) red_right = std::max<int>(red_right, x);
      if (IsGreen(p)) green_left = std::min<int>(green_left, x);
    }
  }
  ASSERT_GE(red_right, 0) << "no red text";
  ASSERT_LT(green_left, 10000) << "no green text";
  // The last red column lying left of the first green one shows the runs are laid out in markup
  // order.
  EXPECT_LT(red_right, green_left);
}

TEST_F(DrawingTest, ChineseTextHasEveryGlyphAndInkInsideItsBox) {
  const RECT r = PosOf("cjk");
  // The 1x1 surface only gives the painter a cairo context to measure with; nothing drawn on it is
  // read.
  cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(scratch);
  {
    Painter painter(cr, &main_.GetPaintManager());
    TextExtent extent = painter.MeasureRuns({{"通道状态错误事件数", 0xFFFFFFFF, 30}}, 0, DT_SINGLELINE);
    EXPECT_EQ(extent.unknown_glyphs, 0);
    // Nine glyphs more than 20 pixels wide each give over 180 pixels, and the run must still fit
    // the label's width of 350 - 10 = 340.
    EXPECT_GT(extent.size.cx, 9 * 20);  // font 30 is 28 pixels high
    EXPECT_LE(extent.size.cx, r.right - r.left);
    // A family that is not installed is drawn with the CJK font, every glyph present.
    TextExtent aliased = painter.MeasureText("所有工程已被删除!", {"Microsoft YaHei", 20, false}, 0, DT_SINGLELINE);
    EXPECT_EQ(aliased.unknown_glyphs, 0);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(scratch);
  // The absent family resolves to kDefaultFontFamily, which is why the aliased text above has no
  // unknown glyphs.
  EXPECT_EQ(ResolveFontFamily("Microsoft YaHei"), kDefaultFontFamily);
  EXPECT_GT(CountPixels(screen(), r, IsWhite), 100);
  EXPECT_EQ(CountAround(screen(), r, 6, IsWhite), 0);
}

TEST_F(DrawingTest, MaskColourIsTransparentAndMissingImageDrawsNothing) {
  const RECT r = PosOf("masked");
  // Left half (the key colour) lets the background through; right half is the image's blue.
  EXPECT_EQ(screen()->PixelAt(r.left + 5, r.top + 20), 0xFF000040u);
  EXPECT_EQ(screen()->PixelAt(r.right - 5, r.top + 20), 0xFF0000FFu);
  // WindowPixelAt reads the main window's own drawing, so the key colour is transparent there too,
  // not only in the composed screen.
  EXPECT_EQ(screen()->WindowPixelAt(main_.GetHWND(), r.left + 5, r.top + 20), 0xFF000040u);
  const RECT m = PosOf("missing");
  // nothere.png is never written, so the middle of that control keeps the background.
  EXPECT_EQ(screen()->PixelAt((m.left + m.right) / 2, (m.top + m.bottom) / 2), 0xFF000040u);
}

TEST_F(DrawingTest, LinesDrawRelativeToTheControl) {
  const RECT r = PosOf("draw");
  // The dotted line alternates pixel by pixel.
  int on = 0;
  // Each pixel from x 10 to 89 on row 10 is compared with the next one. Eighty alternating pixels
  // give exactly 40 lit ones.
  for (int x = 10; x < 90; ++x) {
    const bool lit = IsWhite(screen()->PixelAt(r.left + x, r.top + 10));
    const bool next = IsWhite(screen()->PixelAt(r.left + x + 1, r.top + 10));
    EXPECT_NE(lit, next) << "x " << x;
    on += lit ? 1 : 0;
  }
  EXPECT_EQ(on, 40);
  // Rows 9 and 11 stay dark, so the dotted line is one pixel thick.
  EXPECT_FALSE(IsWhite(screen()->PixelAt(r.left + 10, r.top + 9)));
  EXPECT_FALSE(IsWhite(screen()->PixelAt(r.left + 10, r.top + 11)));
  // A 3-pixel solid line covers three rows.
  int rows = 0;
  // At x 50, rows 15 to 25 cross the width-3 line drawn on row 20.
  for (int y = 15; y < 26; ++y) rows += IsGreen(screen()->PixelAt(r.left + 50, r.top + y)) ? 1 : 0;
  EXPECT_EQ(rows, 3);
  // The outline: its edges lit, its inside not.
  EXPECT_TRUE(IsWhite(screen()->PixelAt(r.left + 0, r.top + 60)));
  EXPECT_TRUE(IsWhite(screen()->PixelAt(r.left + 49, r.top + 60)));
  EXPECT_TRUE(IsWhite(screen()->PixelAt(r.left + 25, r.top + 40)));
  EXPECT_TRUE(IsWhite(screen()->PixelAt(r.left + 25, r.top + 79)));
  EXPECT_FALSE(IsWhite(screen()->PixelAt(r.left + 25, r.top + 60)));
  EXPECT_FALSE(IsWhite(screen()->PixelAt(r.left + 50, r.top + 60)));
}

TEST_F(DrawingTest, DialogLiesOverTheMainWindowAtItsRectangle) {
  // The dialog's rectangle is x 300..499, y 200..299. The probes at x 299, x 500 and y 300 lie
  // just outside it and must show the main window.
  ASSERT_NE(dialog_.Create(main_.GetHWND(), "Dialog", WS_POPUP | WS_VISIBLE, 0, 300, 200, 200, 100), nullptr);
  // Runs the loop until nothing is ready, so the new window is painted before its pixels are read.
  drawing_.driver().RunUntilIdle();
  EXPECT_EQ(screen()->PixelAt(310, 210), 0xFFFF0000u);
  EXPECT_EQ(screen()->PixelAt(499, 299), 0xFFFF0000u);
  EXPECT_EQ(screen()->PixelAt(299, 210), 0xFF000040u);
  EXPECT_EQ(screen()->PixelAt(500, 250), 0xFF000040u);
  EXPECT_EQ(screen()->PixelAt(400, 300), 0xFF000040u);
  // Snapshots of the screen and of one window are PNG files.
  const std::string screen_png = base::JoinPath(temp_, "skin_screen_" + std::to_string(getpid()) + ".png");
  ASSERT_TRUE(drawing_.backend()->SaveScreenPng(screen_png));
  cairo_surface_t* read = cairo_image_surface_create_from_png(screen_png.c_str());
  EXPECT_EQ(cairo_image_surface_get_width(read), 800);
  EXPECT_EQ(cairo_image_surface_get_height(read), 480);
  cairo_surface_destroy(read);
  base::DeleteFile(screen_png, false);
  const std::string window_png = base::JoinPath(temp_, "skin_dialog_" + std::to_string(getpid()) + ".png");
  ASSERT_TRUE(drawing_.backend()->SaveWindowPng(dialog_.GetHWND(), window_png));
  read = cairo_image_surface_create_from_png(window_png.c_str());
  EXPECT_EQ(cairo_image_surface_get_width(read), 200);
  cairo_surface_destroy(read);
  base::DeleteFile(window_png, false);
  // Once the dialog is gone the main window shows again.
  DestroyWindow(dialog_.GetHWND());
  // The screen is read right after DestroyWindow, without running the loop.
  EXPECT_EQ(screen()->PixelAt(310, 210), 0xFF000040u);
}

// The front panel's main window is top-most; what it owns still lies over it, as on the host.
TEST_F(DrawingTest, DialogOfATopMostWindowLiesOverIt) {
  // Main is recreated with WS_EX_TOPMOST; the dialog it owns must still be composed above it.
  DestroyWindow(main_.GetHWND());
  ASSERT_NE(main_.Create(nullptr, "Main", WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST, 0, 0, 800, 480), nullptr);
  ASSERT_NE(dialog_.Create(main_.GetHWND(), "Dialog", WS_POPUP | WS_VISIBLE, 0, 300, 200, 200, 100), nullptr);
  drawing_.driver().RunUntilIdle();
  EXPECT_EQ(screen()->PixelAt(310, 210), 0xFFFF0000u);
  EXPECT_EQ(screen()->PixelAt(299, 210), 0xFF000040u);
}

// The background is black so each state's colour reads exactly. The button is pushed from code,
// and the label is disabled so disabledtextcolor shows. Tab is the selected option of group tabs,
// the bar's value is 25, and the list has a 30-pixel header over columns 100 and 300 wide.
constexpr char kLooksSkin[] = R"(<Window size="800,480"><Container bkcolor="#FF000000">
  <Button name="btn" float="true" pos="0,0,100,40" bkcolor="#FF404040" pushedbkcolor="#FF00FF00"/>
  <Label name="off" float="true" pos="0,50,200,100" text="888" font="30" textcolor="#FFFFFFFF"
         disabledtextcolor="#FFFF0000" enabled="false"/>
  <Option name="tab" float="true" pos="0,110,100,150" group="tabs" selected="true" selectedbkcolor="#FF0000FF"/>
  <Option name="tab2" float="true" pos="100,110,200,150" group="tabs" selectedbkcolor="#FF0000FF"/>
  <RichEdit name="edit" float="true" pos="0,160,300,200" text="12345678" font="30" textcolor="#FFFFFFFF"/>
  <Progress name="bar" float="true" pos="0,210,200,230" value="25" foreimage="fore.png"/>
  <List name="list" float="true" pos="300,0,700,200" textcolor="#FFFFFFFF" itemselectedbkcolor="#FF00FF00">
    <ListHeader height="30"><ListHeaderItem text="No." width="100"/><ListHeaderItem text="Name" width="300"/></ListHeader>
  </List>
</Container></Window>)";

// 8x8 PNG of one colour.
void WriteSolidImage(const std::string& path, double r, double g, double b) {
  // RGB24 makes the colour opaque; 1,1,0 becomes 0xFFFFFF00.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_paint(cr);
  cairo_destroy(cr);
  ASSERT_EQ(cairo_surface_write_to_png(s, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(s);
}

TEST(ControlLooksTest, StatesSelectionProgressAndListRowsShow) {
  SKIP_DRAWING_UNDER_TSAN();
  DrawingDriver drawing;
  SkinFolder folder;
  folder.Write("fonts.xml", R"(<Fonts><Font id="30" name="WenQuanYi Micro Hei" size="28"/></Fonts>)");
  folder.Write("looks.xml", kLooksSkin);
  WriteSolidImage(CPaintManagerUI::GetResourcePath() + "skin/Test/fore.png", 1, 1, 0);
  TestSkinWindow window("looks.xml");
  ASSERT_NE(window.Create(nullptr, "Looks", WS_POPUP | WS_VISIBLE, 0, 0, 0, 800, 480), nullptr);
  auto* list = dynamic_cast<CListUI*>(window.Find("list"));
  ASSERT_NE(list, nullptr);
  // Two 30-pixel rows below the 30-pixel header take y 30..59 and 60..89. Each first cell is red
  // markup and each second cell is plain text.
  for (const char* name : {"CH1", "CH2"}) {
    auto* row = new CListTextElementUI;
    row->SetFixedHeight(30);
    list->Add(row);
    row->SetText(0, "<c #FF0000>1</c>");
    row->SetText(1, name);
  }
  // Index 1 is the second row, which the highlight check at y 62 expects.
  list->SelectItem(1);
  auto* edit = dynamic_cast<CRichEditUI*>(window.Find("edit"));
  // Selects characters 2..5 of "12345678". x 2, before them, stays black, while row 163 must show
  // kSelectionColor.
  edit->SetSel(2, 5);
  window.Find("btn")->SetPushed(true);
  drawing.driver().RunUntilIdle();
  Screen* screen = drawing.screen();

  EXPECT_EQ(screen->PixelAt(50, 20), 0xFF00FF00u);               // pushed
  EXPECT_GT(CountPixels(screen, {0, 50, 200, 100}, IsRed), 20);  // disabled text colour
  EXPECT_EQ(CountPixels(screen, {0, 50, 200, 100}, IsWhite), 0);
  // Tab, at 0..100, is selected and shows selectedbkcolor. tab2 is not selected, has no bkcolor of
  // its own and shows the container's black.
  EXPECT_EQ(screen->PixelAt(50, 112), 0xFF0000FFu);  // the selected tab item
  EXPECT_EQ(screen->PixelAt(150, 112), 0xFF000000u);
  // The selection's highlight covers characters 2..5 only.
  EXPECT_EQ(screen->PixelAt(2, 163), 0xFF000000u);
  EXPECT_GT(CountPixels(screen, {0, 163, 300, 164}, [](uint32_t p) { return p == kSelectionColor; }), 20);
  // Hiding the selection must remove every selection-coloured pixel on that row after the next
  // paint.
  edit->HideSelection(true, false);
  drawing.driver().RunUntilIdle();
  EXPECT_EQ(CountPixels(screen, {0, 163, 300, 164}, [](uint32_t p) { return p == kSelectionColor; }), 0);
  // A quarter of the bar shows its foreground.
  EXPECT_EQ(screen->PixelAt(10, 220), 0xFFFFFF00u);
  EXPECT_EQ(screen->PixelAt(60, 220), 0xFF000000u);
  // Rows below the header: the selected one highlighted, cells under their columns.
  EXPECT_EQ(screen->PixelAt(302, 62), 0xFF00FF00u);
  EXPECT_EQ(screen->PixelAt(302, 32), 0xFF000000u);
  EXPECT_GT(CountPixels(screen, {300, 30, 400, 60}, IsRed), 5);
  EXPECT_EQ(CountPixels(screen, {400, 30, 700, 60}, IsRed), 0);
  EXPECT_GT(CountPixels(screen, {400, 30, 700, 60}, IsWhite), 5);
  DestroyWindow(window.GetHWND());
}

// Value fields keep their alignment and text padding: no ink outside where the text belongs.
TEST(ControlLooksTest, EditTextFollowsAlignmentAndPadding) {
  SKIP_DRAWING_UNDER_TSAN();
  DrawingDriver drawing;
  SkinFolder folder;
  folder.Write("fonts.xml", R"(<Fonts><Font id="30" name="WenQuanYi Micro Hei" size="28"/></Fonts>)");
  folder.Write("fields.xml", R"(<Window size="800,480"><Container bkcolor="#FF000000">
  <RichEdit name="centred" float="true" pos="0,0,300,40" text="0x49" font="30" textcolor="#FFFFFFFF" align="center"/>
  <RichEdit name="right" float="true" pos="0,50,300,90" text="0x49" font="30" textcolor="#FFFFFFFF" align="right"
            textpadding="0,0,30,0"/>
  <RichEdit name="padded" float="true" pos="0,100,300,140" text="0x49" font="30" textcolor="#FFFFFFFF"
            textpadding="40,0,0,0"/>
</Container></Window>)");
  TestSkinWindow window("fields.xml");
  ASSERT_NE(window.Create(nullptr, "Fields", WS_POPUP | WS_VISIBLE, 0, 0, 0, 800, 480), nullptr);
  auto* centred = dynamic_cast<CRichEditUI*>(window.Find("centred"));
  ASSERT_NE(centred, nullptr);
  // The centred field gets focus and all four characters selected, so its highlight can be checked
  // below.
  centred->SetFocus();
  centred->SetSel(0, 4);
  drawing.driver().RunUntilIdle();
  Screen* screen = drawing.screen();
  const struct {
    const char* what;
    RECT empty;
    RECT inked;
  } cases[] = {
      {"centred", {0, 0, 100, 40}, {100, 0, 200, 40}},
      {"right, padded", {0, 50, 180, 90}, {180, 50, 270, 90}},
      {"right padding", {270, 50, 300, 90}, {180, 50, 270, 90}},
      {"left padding", {0, 100, 40, 140}, {40, 100, 140, 140}},
  };
  auto selected = [](uint32_t p) { return p == kSelectionColor; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CountPixels(screen, c.empty, IsWhite), 0);
    EXPECT_GT(CountPixels(screen, c.inked, IsWhite), 20);
  }
  // The selection's highlight lies under the centred text.
  EXPECT_EQ(CountPixels(screen, {0, 0, 100, 40}, selected), 0);
  // Centred text lies in x 100..200, so the whole-text selection lights there and nowhere to its
  // left.
  EXPECT_GT(CountPixels(screen, {100, 0, 200, 40}, selected), 20);
  DestroyWindow(window.GetHWND());
}

TEST(SkinFontsTest, TheFrontPanelFontTableHasEveryIdThePagesUse) {
  CPaintManagerUI manager;
  // The program folder holds the shipped skin. The path is reset at the end so later tests in this
  // process do not resolve against it.
  CPaintManagerUI::SetResourcePath(os::GetProgramFolder());
  manager.SetSkinFolder("skin\\Torvane\\");
  ASSERT_TRUE(manager.LoadSharedFonts());
  // Each font id the pages use must be in the shared table and resolve to the default family.
  for (int id : {0, 2, 4, 5, 6, 8, 10, 12, 14, 15, 19, 20, 22, 30, 34}) {
    EXPECT_EQ(manager.GetFont(id).name, kDefaultFontFamily) << id;
  }
  CPaintManagerUI::SetResourcePath("");
}

}  // namespace
}  // namespace skin::testing
