// Window objects: their handlers, child windows placed and drawn in their parent, and a repaint
// asked for from another thread.
#include "platform/toolkit/wnd.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/skin/input.h"
#include "platform/skin/tests/drawing_fixture.h"
#include "platform/toolkit/frame.h"
#include "platform/toolkit/gdi.h"

namespace toolkit {
namespace {

// Fills its client area with one colour and notes its messages.
class Painted : public CWnd {
 public:
  // `seen` logs handled messages in order; `paints` counts `OnPaint` calls.
  explicit Painted(COLORREF colour) : colour_(colour) {}
  std::vector<std::string> seen;
  int paints = 0;

 protected:
  // Logs, then lets the base handler decide, so creation goes on as it would without the override.
  int OnCreate(CREATESTRUCT* cs) override {
    seen.push_back("create");
    return CWnd::OnCreate(cs);
  }
  // Records the client size as `WindowProc` decodes it from lparam.
  void OnSize(UINT, int cx, int cy) override {
    seen.push_back("size " + std::to_string(cx) + "x" + std::to_string(cy));
  }
  void OnPaint() override {
    ++paints;
    // Each paint fills the whole client rect, so every pixel of the window shows `colour_`.
    CPaintDC dc(this);
    RECT client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, colour_);
  }
  void OnDestroy() override { seen.push_back("destroy"); }
  // Returning 1 marks the command handled, so `WindowProc` does not pass it on to the default
  // procedure.
  BOOL OnCommand(WPARAM wparam, LPARAM) override {
    seen.push_back("command " + std::to_string(wparam));
    return 1;
  }

 private:
  COLORREF colour_;
};

TEST(WndTest, ChildIsDrawnOverItsParentAndClippedToIt) {
  SKIP_DRAWING_UNDER_TSAN();
  skin::testing::DrawingDriver drawing;
  Painted parent(RGB(0, 0, 255));
  // Parent on screen from (100, 100) to (300, 200).
  ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", skin::WS_VISIBLE, CRect(100, 100, 300, 200), nullptr, 0));
  Painted child(RGB(255, 0, 0));
  // Its right part lies beyond the parent's.
  ASSERT_TRUE(child.Create(nullptr, nullptr, skin::WS_CHILD | skin::WS_VISIBLE, CRect(150, 20, 260, 60), &parent, 200));
  // The id given to `Create` comes back, and `FromHandle` finds the object through the handle
  // bound at creation.
  EXPECT_EQ(child.GetDlgCtrlID(), 200u);
  EXPECT_EQ(child.GetParent(), &parent);
  EXPECT_EQ(CWnd::FromHandle(child.GetSafeHwnd()), &child);
  // Pending paints run before any pixel is read.
  drawing.driver().RunUntilIdle();

  skin::Screen* screen = drawing.screen();
  // The top byte of the pixel is masked off, leaving only its colour.
  auto colour = [&](int x, int y) { return screen->PixelAt(x, y) & 0xFFFFFF; };
  EXPECT_EQ(colour(110, 110), 0x0000FFu);  // the parent
  // The child spans screen (250, 120) to (360, 160) but is clipped to the parent, so (299, 159) is
  // the last red pixel, x 300 is outside both and stays black, and (249, 130) is just left of the
  // child.
  EXPECT_EQ(colour(260, 130), 0xFF0000u);  // the child, at parent + (150, 20)
  EXPECT_EQ(colour(299, 159), 0xFF0000u);
  EXPECT_EQ(colour(300, 130), 0u);  // beyond the parent: not drawn
  EXPECT_EQ(colour(249, 130), 0x0000FFu);

  // Moving the child redraws it at its new place; hiding the parent hides both.
  child.MoveWindow(0, 0, 20, 20);
  drawing.driver().RunUntilIdle();
  // The child now sits at the parent's origin, screen (100, 100) to (120, 120); its old place
  // shows the parent again.
  EXPECT_EQ(colour(105, 105), 0xFF0000u);
  EXPECT_EQ(colour(260, 130), 0x0000FFu);
  parent.ShowWindow(skin::SW_HIDE);
  drawing.driver().RunUntilIdle();
  // With the parent hidden, nothing covers (105, 105) any more, so it reads black.
  EXPECT_EQ(colour(105, 105), 0u);

  // Only creation and the two sizes so far: 110x40 from the created rect, then 20x20 from the
  // move.
  EXPECT_EQ(child.seen, (std::vector<std::string>{"create", "size 110x40", "size 20x20"}));
  // wparam 7 reaches the parent's `OnCommand`.
  parent.SendMessage(skin::WM_COMMAND, 7, 0);
  child.DestroyWindow();
  // The handle is cleared by the dispatch of WM_NCDESTROY, after `OnDestroy` has logged.
  EXPECT_EQ(child.GetSafeHwnd(), nullptr);
  EXPECT_EQ(child.seen.back(), "destroy");
  EXPECT_EQ(parent.seen.back(), "command 7");
}

TEST(WndTest, InvalidateFromAnotherThreadPaintsOnceOnTheWindowsThread) {
  skin::TestDriver driver;
  Painted window(RGB(0, 255, 0));
  ASSERT_TRUE(window.CreateEx(0, nullptr, nullptr, skin::WS_VISIBLE, CRect(0, 0, 50, 50), nullptr, 0));
  // Lets the first paint happen, so `before` counts it.
  driver.RunUntilIdle();
  const int before = window.paints;
  std::thread other([&] {
    window.Invalidate(0);
    window.Invalidate(0);
  });
  // Joined before the driver runs, so both invalidations are pending by then and must merge into
  // one WM_PAINT.
  other.join();
  driver.RunUntilIdle();
  EXPECT_EQ(window.paints, before + 1);
}

TEST(WndTest, AnObjectGoneFirstTakesItsWindowAlong) {
  skin::TestDriver driver;
  HWND hwnd = nullptr;
  {
    Painted window(RGB(0, 255, 0));
    ASSERT_TRUE(window.CreateEx(0, nullptr, nullptr, 0, CRect(0, 0, 10, 10), nullptr, 0));
    hwnd = window.GetSafeHwnd();
    // The object already has a window, so `CreateEx` refuses before making another.
    EXPECT_FALSE(window.CreateEx(0, nullptr, nullptr, 0, CRect(0, 0, 10, 10), nullptr, 0));  // one window each
  }
  // Leaving the scope ran the destructor on the window's own thread, which destroyed the window
  // and unbound the handle.
  EXPECT_FALSE(skin::IsWindow(hwnd));
  EXPECT_EQ(CWnd::FromHandle(hwnd), nullptr);
}

}  // namespace
}  // namespace toolkit

namespace toolkit {
namespace {

TEST(MessageBoxTest, WithoutAPresenterTheBoxIsShownWithItsIconUntilItsOkIsPressed) {
  SKIP_DRAWING_UNDER_TSAN();
  // The icon's place: left of the text, below the caption band.
  const skin::RECT icon{236, 201, 268, 233};
  // Strongly red: red channel above 180, green and blue below 80.
  auto red = [](uint32_t argb) {
    return ((argb >> 16) & 0xFF) > 180 && ((argb >> 8) & 0xFF) < 80 && (argb & 0xFF) < 80;
  };
  const struct {
    UINT type;
    bool red_icon;
  } cases[] = {{MB_ICONERROR, true}, {MB_OK, false}, {MB_ICONINFORMATION, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // A new drawing driver per case, so no box or pixels from an earlier case remain.
    skin::testing::DrawingDriver drawing;
    HWND seen = nullptr;
    // Once a window with this caption can be found, while `MessageBox` below is still waiting, the
    // checks run and Return is pressed.
    drawing.driver().ThenWhen(
        [&] { return (seen = skin::FindWindow(nullptr, "提示")) != nullptr; }, "the box",
        [&] {
          EXPECT_TRUE(skin::IsWindowVisible(seen));
          // More than 100 white pixels in the band across the top of the box.
          EXPECT_GT(
              skin::testing::CountPixels(drawing.screen(), skin::RECT{232, 165, 568, 189}, skin::testing::IsWhite),
              100);  // its caption band
          const int reds = skin::testing::CountPixels(drawing.screen(), icon, red);
          if (c.red_icon) {
            EXPECT_GT(reds, 300);
            // Inside the red icon, at least 20 white pixels of the cross.
            EXPECT_GT(skin::testing::CountPixels(drawing.screen(), icon, skin::testing::IsWhite), 20);  // the cross
          } else {
            EXPECT_EQ(reds, 0);
          }
          // Return presses the box's OK button, which ends `MessageBox`.
          skin::DeliverKeyboardInput(skin::WM_KEYDOWN, skin::VK_RETURN, 0);
        });
    // The Return pressed above makes it return IDOK; afterwards the box's window no longer exists.
    EXPECT_EQ(MessageBox(nullptr, "连接校准仪失败！", "提示", c.type), IDOK);
    EXPECT_FALSE(skin::IsWindow(seen));
  }
}

}  // namespace
}  // namespace toolkit
