// GDI and GDI+ drawing on image surfaces: exact lines, fills and copies, text kept to its
// rectangle, the recorder, and GDI+ only once started.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

#include "platform/skin/tests/drawing_fixture.h"
#include "platform/toolkit/gdiplus.h"
#include "platform/toolkit/recording_dc.h"

namespace toolkit {
namespace {

constexpr COLORREF kRed = RGB(255, 0, 0);

std::set<std::pair<int, int>> LitPixels(const CRecordingDC& dc, SIZE size) {
  std::set<std::pair<int, int>> lit;
  for (int y = 0; y < size.cy; ++y) {
    for (int x = 0; x < size.cx; ++x) {
      if (dc.GetPixel(x, y) != RGB(0, 0, 0)) lit.insert({x, y});
    }
  }
  return lit;
}

// Against the ideal line: one pixel per step of the longer axis, the start in and the end
// out, each pixel within half a pixel of the line and its neighbour at most one step away.
TEST(GdiLineTest, LinesLeaveOutTheirEndPointAndFollowTheIdealLine) {
  const SIZE size{40, 40};
  const struct {
    POINT from, to;
  } lines[] = {
      {{2, 3}, {30, 3}},  {{30, 3}, {2, 3}},   {{5, 1}, {5, 20}},   {{5, 20}, {5, 1}}, {{1, 1}, {21, 21}},
      {{3, 30}, {37, 9}}, {{20, 2}, {25, 38}}, {{36, 36}, {1, 30}}, {{7, 7}, {7, 7}},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(::testing::Message() << line.from.x << "," << line.from.y << " -> " << line.to.x << "," << line.to.y);
    CRecordingDC dc(size);
    CPen pen(PS_SOLID, 1, kRed);
    dc.SelectObject(&pen);
    dc.MoveTo(line.from.x, line.from.y);
    dc.LineTo(line.to.x, line.to.y);
    const auto lit = LitPixels(dc, size);
    const int dx = line.to.x - line.from.x, dy = line.to.y - line.from.y;
    ASSERT_EQ(lit.size(), static_cast<size_t>(std::max(std::abs(dx), std::abs(dy))));
    if (lit.empty()) continue;
    EXPECT_TRUE(lit.count({line.from.x, line.from.y}));
    EXPECT_FALSE(lit.count({line.to.x, line.to.y}));
    const double length = std::hypot(dx, dy);
    for (auto [x, y] : lit) {
      // Distance along the minor axis from the ideal line.
      const double t = std::abs(dx) >= std::abs(dy) ? double(x - line.from.x) / dx : double(y - line.from.y) / dy;
      const double off = std::abs(dx) >= std::abs(dy) ? y - (line.from.y + t * dy) : x - (line.from.x + t * dx);
      EXPECT_LE(std::abs(off), 0.5 + 1e-9) << x << "," << y << " of a line " << length << " long";
      EXPECT_EQ(dc.GetPixel(x, y), kRed);
    }
  }
}

TEST(GdiLineTest, FarEndsAreClippedNotWalked) {
  CRecordingDC dc({20, 10});
  CPen pen(PS_SOLID, 1, kRed);
  dc.SelectObject(&pen);
  dc.MoveTo(-2000000000, 4);
  dc.LineTo(2000000000, 4);
  dc.MoveTo(3, -2000000000);
  dc.LineTo(3, 2000000000);
  for (int x = 0; x < 20; ++x) EXPECT_EQ(dc.GetPixel(x, 4), kRed) << x;
  for (int y = 0; y < 10; ++y) EXPECT_EQ(dc.GetPixel(3, y), kRed) << y;
  EXPECT_EQ(LitPixels(dc, {20, 10}).size(), 29u);
  // Both the records and the current position keep what the caller gave.
  EXPECT_EQ(dc.recorder().Of("LineTo")[1].args[3], 2000000000.0);
}

TEST(GdiTest, FillsCopiesAndPixelsAreExact) {
  CRecordingDC dc({30, 20});
  CBrush brush(RGB(10, 20, 30));
  RECT fill{-5, 2, 8, 6};  // partly outside: clipped
  dc.FillRect(&fill, &brush);
  EXPECT_EQ(dc.GetPixel(0, 2), RGB(10, 20, 30));
  EXPECT_EQ(dc.GetPixel(7, 5), RGB(10, 20, 30));
  EXPECT_EQ(dc.GetPixel(8, 5), RGB(0, 0, 0));
  EXPECT_EQ(dc.GetPixel(7, 6), RGB(0, 0, 0));
  EXPECT_EQ(dc.SetPixel(29, 19, RGB(1, 2, 3)), RGB(1, 2, 3));
  EXPECT_EQ(dc.GetPixel(30, 19), 0xFFFFFFFFu);

  // A memory context with its own bitmap, copied back at an offset.
  CDC memory;
  memory.CreateCompatibleDC(&dc);
  CBitmap bitmap;
  ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&dc, 4, 4));
  EXPECT_FALSE(CBitmap().CreateCompatibleBitmap(&dc, 0, 4));
  memory.SelectObject(&bitmap);
  memory.SetPixel(1, 1, RGB(200, 100, 50));
  dc.BitBlt(20, 10, 4, 4, &memory, 0, 0, SRCCOPY);
  EXPECT_EQ(dc.GetPixel(21, 11), RGB(200, 100, 50));
  EXPECT_EQ(dc.GetPixel(20, 10), RGB(0, 0, 0));

  // Everything was recorded, the memory context under its own number.
  const auto blits = dc.recorder().Of("BitBlt");
  ASSERT_EQ(blits.size(), 1u);
  EXPECT_EQ(blits[0].ToString(), "BitBlt#1(20,10,4,4,2,0,0,13369376)");
  EXPECT_EQ(dc.recorder().Of("SetPixel")[1].dc, 2);
}

TEST(GdiTest, FocusRectangleInvertsEveryOtherPixelAndComesOffAgain) {
  CRecordingDC dc({10, 10});
  RECT rect{1, 1, 7, 5};
  dc.DrawFocusRect(&rect);
  EXPECT_EQ(dc.GetPixel(1, 1), RGB(255, 255, 255));
  EXPECT_EQ(dc.GetPixel(2, 1), RGB(0, 0, 0));
  EXPECT_EQ(dc.GetPixel(3, 1), RGB(255, 255, 255));
  EXPECT_EQ(dc.GetPixel(3, 3), RGB(0, 0, 0));  // inside
  dc.DrawFocusRect(&rect);
  EXPECT_TRUE(LitPixels(dc, {10, 10}).empty());
}

TEST(GdiTextTest, OpaqueTextStaysInItsRectangle) {
  SKIP_DRAWING_UNDER_TSAN();
  CRecordingDC dc({120, 40});
  dc.SetTextColor(RGB(255, 0, 0));
  dc.SetBkColor(RGB(0, 0, 255));
  RECT box{10, 10, 40, 22};
  EXPECT_GT(dc.DrawText("通道 CH 1 long text", &box, 0), 0);
  int red = 0, blue = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 120; ++x) {
      const COLORREF c = dc.GetPixel(x, y);
      const bool inside = x >= 10 && x < 40 && y >= 10 && y < 22;
      if (!inside) {
        ASSERT_EQ(c, RGB(0, 0, 0)) << x << "," << y;
        continue;
      }
      red += GetRValue(c) > 160 && GetBValue(c) < 100;
      blue += c == RGB(0, 0, 255);
    }
  }
  EXPECT_GT(red, 10);
  EXPECT_GT(blue, 50);  // the opaque background of the text's cell

  RECT measure{0, 0, 0, 0};
  dc.DrawText("CH 1", &measure, DT_CALCRECT);
  EXPECT_EQ(measure.right, dc.GetTextExtent("CH 1").cx);
  EXPECT_GT(measure.bottom, 8);
  const int stops[] = {60};
  EXPECT_EQ(dc.GetTabbedTextExtent("a\tb", 1, stops).cx, 60 + dc.GetTextExtent("b").cx);
  EXPECT_EQ(dc.GetDeviceCaps(LOGPIXELSX), 96);
}

TEST(GdiplusTest, DrawsOnlyOnceStartedWithAlphaDashesAndWholePixelCentres) {
  CRecordingDC dc({40, 40});
  Gdiplus::Pen solid(Gdiplus::Color(0x32FFFFFF), 2.0f);
  Gdiplus::Pen dashed(Gdiplus::Color(0x32FFFFFF), 1.0f);
  dashed.SetDashStyle(Gdiplus::DashStyleDash);
  {
    Gdiplus::Graphics graphics(&dc);
    EXPECT_EQ(graphics.DrawLine(&solid, 5, 0, 5, 40), Gdiplus::GdiplusNotInitialized);
    EXPECT_EQ(dc.GetPixel(5, 10), RGB(0, 0, 0));
  }
  uintptr_t token = 0;
  Gdiplus::GdiplusStartupInput input;
  ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
  {
    Gdiplus::Graphics graphics(&dc);
    EXPECT_EQ(graphics.DrawLine(&solid, 5, 0, 5, 40), Gdiplus::Ok);
    EXPECT_EQ(graphics.DrawLine(&dashed, 20, 0, 20, 40), Gdiplus::Ok);
  }
  Gdiplus::GdiplusShutdown(token);
  EXPECT_FALSE(Gdiplus::GdiplusStarted());
  // A 2-wide line at x = 5: that column at alpha 50 over black, half of it either side.
  EXPECT_EQ(dc.GetPixel(5, 10), RGB(0x32, 0x32, 0x32));
  EXPECT_NEAR(GetRValue(dc.GetPixel(4, 10)), 0x19, 1);
  EXPECT_NEAR(GetRValue(dc.GetPixel(6, 10)), 0x19, 1);
  EXPECT_EQ(dc.GetPixel(7, 10), RGB(0, 0, 0));
  // A 1-wide dashed line keeps to its own column, three parts on, one off.
  int coverage = 0;
  for (int y = 0; y < 40; ++y) {
    EXPECT_EQ(dc.GetPixel(19, y), RGB(0, 0, 0));
    EXPECT_EQ(dc.GetPixel(21, y), RGB(0, 0, 0));
    const COLORREF c = dc.GetPixel(20, y);
    EXPECT_LE(GetRValue(c), 0x32) << y;
    coverage += GetRValue(c);
  }
  EXPECT_NEAR(coverage, 30 * 0x32, 40);
  EXPECT_EQ(dc.recorder().Count("GdipDrawLine"), 2u);
}

}  // namespace
}  // namespace toolkit
