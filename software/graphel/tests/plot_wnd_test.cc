// The plot window: panes placed from the layout and masks, traces reduced to one extent and
// one step per pixel column, the cached grid, the data lock against another thread, and a
// picture of the oscilloscope's 2 x 2 layout.
#include "graphel/plot_wnd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "platform/base/waitable_event.h"
#include "platform/skin/tests/drawing_fixture.h"
#include "platform/toolkit/gdiplus.h"
#include "platform/toolkit/recording_dc.h"

// The font library keeps its caches for the life of the process; only it is excused from the
// leak check.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace graphel {
namespace {

using toolkit::CRecordingDC;
using toolkit::CRect;
using toolkit::GdiRecord;

// The host starts GDI+; so do the tests.
class GdiplusStarted {
 public:
  GdiplusStarted() {
    Gdiplus::GdiplusStartupInput input;
    EXPECT_EQ(Gdiplus::GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
  }
  ~GdiplusStarted() { Gdiplus::GdiplusShutdown(token_); }

 private:
  uintptr_t token_ = 0;
};

// A 1 x 1 plot whose pane is P = (13, 13, 113, 83): 100 wide, 70 high.
const CRect kClient(0, 0, 126, 96);
const CRect kPane(13, 13, 113, 83);

struct Segment {
  int x0, y0, x1, y1;
  bool operator==(const Segment&) const = default;
};

std::vector<Segment> Lines(CRecordingDC& dc) {
  std::vector<Segment> out;
  for (const GdiRecord& r : dc.recorder().Of("LineTo")) {
    out.push_back({int(r.args[0]), int(r.args[1]), int(r.args[2]), int(r.args[3])});
  }
  return out;
}

class PlotTest : public ::testing::Test {
 protected:
  PlotTest() : plot_(new CPlotWnd) {}
  ~PlotTest() override { plot_->Release(); }
  // Only the thread test below is about threads.
  void SetUp() override { SKIP_DRAWING_UNDER_TSAN(); }

  CPloter* Pane(unsigned row = 0, unsigned column = 0) { return static_cast<CPloter*>(plot_->GetPloter(row, column)); }
  void Paint(CRecordingDC* dc, const CRect& client = kClient) { plot_->Paint(dc, client); }

  GdiplusStarted gdiplus_;
  CPlotWnd* plot_;
};

TEST_F(PlotTest, TraceIsReducedToOneExtentAndOneStepPerColumn) {
  plot_->SetLayout(1, 1);
  Pane()->SetShowName(false);
  const struct {
    const char* what;
    std::vector<double> values;
    double rate;
    double x_offset;
    std::vector<Segment> expected;  // empty: none expected; checked below by size only when marked
  } cases[] = {
      // Value 0 sits at mid-height (48); sample 100 lands on the right edge (113).
      {"defaults", std::vector<double>(101, 0.0), 1.0, 0.0, {}},
      // Column 13 holds 0 and 4 (y 48 and 13): its extent, then the step to -4 (y 83); column
      // 14's extent (83 and 30) is the last one and is not drawn.
      {"extents", {0, 4, -4, 2}, 2.0, 0.0, {{13, 13, 13, 48}, {13, 13, 14, 83}}},
      // All samples in one pixel column: nothing.
      {"one column", {0, 3, -3, 1}, 1000.0, 0.0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pane()->SetData(c.values.data(), int(c.values.size()), c.rate);
    Pane()->SetXOffset(c.x_offset);
    CRecordingDC dc({kClient.Width(), kClient.Height()});
    Paint(&dc);
    const std::vector<Segment> lines = Lines(dc);
    if (std::string(c.what) == "defaults") {
      ASSERT_EQ(lines.size(), 100u);
      for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], (Segment{13 + int(i), 48, 14 + int(i), 48}));
      const auto pixels = dc.recorder().Of("SetPixel");
      EXPECT_EQ(pixels.back().args[0], 113);
      EXPECT_EQ(pixels.back().args[1], 48);
      EXPECT_EQ(dc.GetPixel(113, 48), 0x00FFFFFFu);  // the default trace colour
      EXPECT_EQ(dc.GetPixel(60, 48), 0x00FFFFFFu);
    } else {
      EXPECT_EQ(lines, c.expected);
    }
  }
}

TEST_F(PlotTest, SamplesLeftOfThePaneDrawNothingAndThePassStopsPastItsRightEdge) {
  plot_->SetLayout(1, 1);
  std::vector<double> zeros(400, 0.0);
  Pane()->SetData(zeros.data(), int(zeros.size()), 1.0);
  Pane()->SetXOffset(-50);  // samples 0 .. 50 at x <= 13
  CRecordingDC dc({kClient.Width(), kClient.Height()});
  Paint(&dc);
  const std::vector<Segment> lines = Lines(dc);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), (Segment{13, 48, 14, 48}));
  // The first sample beyond 113 is still joined, then the pass ends.
  EXPECT_EQ(lines.back(), (Segment{113, 48, 114, 48}));
  EXPECT_EQ(lines.size(), 101u);
}

TEST_F(PlotTest, UnusableSpansAndHugeValuesDrawNoWildLines) {
  plot_->SetLayout(1, 1);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double values[] = {0, 1e300, -1e300, nan, inf, 0};
  const struct {
    double x_span, y_span, rate;
    bool drawn;
  } cases[] = {
      {100, 8, 1, true},  {0, 8, 1, false},   {100, 0, 1, false},
      {100, 8, 0, false}, {inf, 8, 1, false}, {100, nan, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x_span << " " << c.y_span << " " << c.rate);
    Pane()->SetXRange(c.x_span);
    Pane()->SetYRange(c.y_span);
    Pane()->SetData(values, 6, c.rate);
    CRecordingDC dc({kClient.Width(), kClient.Height()});
    Paint(&dc);
    const std::vector<Segment> lines = Lines(dc);
    EXPECT_EQ(!lines.empty(), c.drawn);
    for (const Segment& s : lines) {
      for (int v : {s.x0, s.y0, s.x1, s.y1}) EXPECT_LE(std::abs(v), 1 << 27);
    }
  }
}

TEST_F(PlotTest, PanesArePlacedFromTheLayoutAndTheMasks) {
  const CRect area(10, 10, 110, 90);  // 100 x 80
  using Panes = std::vector<std::pair<int, CRect>>;
  const struct {
    const char* what;
    int rows, columns;
    std::vector<std::pair<int, bool>> rows_shown, columns_shown;
    Panes expected;
  } cases[] = {
      {"2 x 2",
       2,
       2,
       {},
       {},
       {{0, {13, 13, 57, 47}}, {1, {63, 13, 107, 47}}, {2, {13, 53, 57, 87}}, {3, {63, 53, 107, 87}}}},
      {"row 1 hidden", 2, 2, {{1, false}}, {}, {{0, {13, 13, 57, 87}}, {1, {63, 13, 107, 87}}}},
      {"column 0 hidden", 2, 2, {}, {{0, false}}, {{1, {13, 13, 107, 47}}, {3, {13, 53, 107, 87}}}},
      // A row beyond the layout takes its share of the height and shows nothing.
      {"row 5 shown",
       2,
       2,
       {{5, true}},
       {},
       {{0, {13, 13, 57, 33}}, {1, {63, 13, 107, 33}}, {2, {13, 39, 57, 59}}, {3, {63, 39, 107, 59}}}},
      {"row 5 cleared", 2, 1, {{5, false}}, {}, {{0, {13, 13, 107, 47}}, {1, {13, 53, 107, 87}}}},
      {"index 32 and above change nothing",
       2,
       1,
       {{32, true}, {40, true}},
       {{33, false}},
       {{0, {13, 13, 107, 47}}, {1, {13, 53, 107, 87}}}},
      {"every row hidden", 2, 2, {{0, false}, {1, false}}, {}, {}},
      {"no rows", 0, 2, {}, {}, {}},
      {"no columns", 2, 0, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    plot_->SetLayout(c.rows, c.columns);
    for (auto [index, show] : c.rows_shown) plot_->ShowRow(index, show);
    for (auto [index, show] : c.columns_shown) plot_->ShowCol(index, show);
    Panes got;
    for (const auto& pane : plot_->LayoutPanes(area)) got.push_back({pane.index, pane.rect});
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(PlotTest, PanesOutsideTheLayoutAreNullAndEmptyDataKeepsTheRate) {
  plot_->SetLayout(2, 2);
  EXPECT_EQ(plot_->GetPloter(2, 0), nullptr);
  EXPECT_EQ(plot_->GetPloter(0, 2), nullptr);
  ASSERT_NE(plot_->GetPloter(1, 1), nullptr);
  EXPECT_NE(plot_->GetPloter(1, 1), plot_->GetPloter(1, 0));
  Pane(1, 1)->SetName("CH 4");
  EXPECT_STREQ(plot_->GetPloter(1, 1)->GetName(), "CH 4");

  const double values[] = {1, 2, 3};
  Pane()->SetData(values, 3, 1.0);
  Pane()->SetData(values, 0, 250.0);
  EXPECT_TRUE(Pane()->samples().empty());
  EXPECT_EQ(Pane()->rate(), 250.0);
  Pane()->SetData(values, -5, 3.0);
  EXPECT_TRUE(Pane()->samples().empty());

  plot_->SetLayout(0, 0);
  EXPECT_EQ(plot_->GetPloter(0, 0), nullptr);
  plot_->SetLayout(33, 1);  // refused: the masks hold 32
  EXPECT_EQ(plot_->GetPloter(0, 0), nullptr);
}

TEST_F(PlotTest, AnEmptyLayoutPaintsBlackOnly) {
  plot_->SetLayout(0, 0);
  CRecordingDC dc({kClient.Width(), kClient.Height()});
  dc.FillSolidRect(&kClient, 0x00FFFFFF);
  Paint(&dc);
  EXPECT_EQ(dc.recorder().Count("GdipDrawLine"), 0u);
  EXPECT_EQ(dc.recorder().Count("LineTo"), 0u);
  for (int y = 0; y < kClient.Height(); y += 5) {
    for (int x = 0; x < kClient.Width(); x += 5) ASSERT_EQ(dc.GetPixel(x, y), 0u) << x << "," << y;
  }
}

TEST_F(PlotTest, GridFollowsLayoutChangesOnlyAfterAResize) {
  plot_->SetLayout(2, 2);
  const double values[] = {0, 0, 0};
  {
    CRecordingDC dc({kClient.Width(), kClient.Height()});
    Paint(&dc);
    EXPECT_EQ(dc.recorder().Count("GdipDrawLine"), 4u * (11 + 9));
  }
  // Same size: the cached grid of four panes, but the trace of the new single pane.
  plot_->SetLayout(1, 1);
  Pane()->SetData(values, 3, 1.0);
  {
    CRecordingDC dc({kClient.Width(), kClient.Height()});
    Paint(&dc);
    EXPECT_EQ(dc.recorder().Count("GdipDrawLine"), 0u);
    EXPECT_EQ(Lines(dc).front(), (Segment{13, 48, 14, 48}));
    // The four panes' grid is still there: the solid left edge of the top-right pane.
    EXPECT_EQ(dc.GetPixel(66, 35), toolkit::RGB(0x32, 0x32, 0x32));
  }
  const CRect larger(0, 0, 226, 96);
  {
    CRecordingDC dc({larger.Width(), larger.Height()});
    Paint(&dc, larger);
    EXPECT_EQ(dc.recorder().Count("GdipDrawLine"), 11u + 9u);
  }
}

TEST_F(PlotTest, GridLinesAreFaintWhiteSolidAtTheEdgesAndMiddleDashedBetween) {
  plot_->SetLayout(1, 1);
  CRecordingDC dc({kClient.Width(), kClient.Height()});
  Paint(&dc);
  // Vertical lines at x = 13 + 10 i, horizontal at y = 13 + trunc(70 j / 8).
  const auto lines = dc.recorder().Of("GdipDrawLine");
  ASSERT_EQ(lines.size(), 20u);
  for (int i = 0; i <= 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].args[0], 13 + 10 * i);
    EXPECT_EQ(lines[i].args[4], double(0x32FFFFFF));
    EXPECT_EQ(lines[i].args[5], i % 5 == 0 ? 2.0 : 1.0);
    EXPECT_EQ(lines[i].args[6], i % 5 == 0 ? Gdiplus::DashStyleSolid : Gdiplus::DashStyleDash);
  }
  for (int j = 0; j <= 8; ++j) EXPECT_EQ(lines[11 + j].args[1], 13 + int(70 * j * 0.125));
  // Pixels: solid white at alpha 50 over black, between grid lines black.
  const toolkit::COLORREF faint = toolkit::RGB(0x32, 0x32, 0x32);
  EXPECT_EQ(dc.GetPixel(13, 40), faint);
  EXPECT_EQ(dc.GetPixel(63, 40), faint);
  EXPECT_EQ(dc.GetPixel(40, 48), faint);
  EXPECT_EQ(dc.GetPixel(28, 40), 0u);
  EXPECT_EQ(dc.GetPixel(5, 5), 0u);  // the margin
  // A dashed line: parts at full strength, gaps fainter.
  int full = 0, faded = 0;
  for (int y = 14; y < 83; ++y) {
    full += dc.GetPixel(23, y) == faint;
    faded += dc.GetPixel(23, y) != faint;
  }
  EXPECT_GT(full, 25);
  EXPECT_GT(faded, 10);
}

TEST_F(PlotTest, CaptionIsRedInItsBoxOnAnOpaqueBackground) {
  SKIP_DRAWING_UNDER_TSAN();
  plot_->SetLayout(1, 1);
  Pane()->SetName("CH 1 with a long tail");
  CRecordingDC dc({kClient.Width(), kClient.Height()});
  Paint(&dc);
  const auto texts = dc.recorder().Of("DrawText");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].ToString(), "DrawText#2(13,13,53,33,0,\"CH 1 with a long tail\")");
  EXPECT_EQ(dc.recorder().Of("SetTextColor")[0].args[0], 0x000000FF);
  EXPECT_EQ(dc.recorder().Of("SetBkColor")[0].args[0], 0x00000001);
  int red = 0;
  for (int y = 0; y < kClient.Height(); ++y) {
    for (int x = 0; x < kClient.Width(); ++x) {
      const toolkit::COLORREF c = dc.GetPixel(x, y);
      if (toolkit::GetRValue(c) > 150 && toolkit::GetGValue(c) < 80) {
        ++red;
        EXPECT_TRUE(x >= 13 && x < 53 && y >= 13 && y < 33) << x << "," << y;
      }
    }
  }
  EXPECT_GT(red, 10);
  Pane()->SetShowName(false);
  CRecordingDC hidden({kClient.Width(), kClient.Height()});
  Paint(&hidden);
  EXPECT_EQ(hidden.recorder().Count("DrawText"), 0u);
}

// A plot window whose paints are counted.
class CountingPlot : public CPlotWnd {
 public:
  int paints = 0;

 protected:
  void OnPaint() override {
    ++paints;
    CPlotWnd::OnPaint();
  }
};

// A plot window's thread with a parent window for it.
class PlotThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(parent.CreateEx(0, nullptr, nullptr, skin::WS_VISIBLE, CRect(0, 0, 126, 96), nullptr, 0));
  }
  GdiplusStarted gdiplus;
  skin::TestDriver driver;
  toolkit::CWnd parent;
};

TEST_F(PlotThreadTest, HostLockHoldsThePaintsTracePhaseAndItsReleaseRepaintsOnce) {
  auto* plot = new CountingPlot;
  skin::HWND hwnd = plot->Create(parent.GetSafeHwnd());
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(plot->Create(parent.GetSafeHwnd()), hwnd);
  EXPECT_EQ(skin::GetParent(hwnd), parent.GetSafeHwnd());
  EXPECT_EQ(plot->GetDlgCtrlID(), kPlotWindowId);
  plot->MoveWindow(kClient);
  plot->SetLayout(1, 1);
  plot->GetPloter(0, 0)->SetShowName(false);
  driver.RunUntilIdle();
  const int paints = plot->paints;

  // The host thread holds the lock while this thread paints: the trace drawn is what the host
  // left when it let go.
  CRecordingDC dc({kClient.Width(), kClient.Height()});
  base::WaitableEvent locked(false, false);
  std::thread host([&] {
    plot->Lock(true);
    locked.Signal();
    // The paint has reached its trace phase once the grid is copied into its frame.
    while (dc.recorder().Count("BitBlt") == 0) std::this_thread::yield();
    const double values[] = {4, 4, 4};
    plot->GetPloter(0, 0)->SetData(values, 3, 1.0);
    plot->Lock(false);
  });
  locked.Wait();
  plot->Paint(&dc, kClient);
  host.join();
  EXPECT_EQ(Lines(dc), (std::vector<Segment>{{13, 13, 14, 13}, {14, 13, 15, 13}}));

  driver.RunUntilIdle();
  EXPECT_EQ(plot->paints, paints + 1);
  driver.RunUntilIdle();
  EXPECT_EQ(plot->paints, paints + 1);
  plot->Release();
  EXPECT_FALSE(skin::IsWindow(hwnd));
}

TEST_F(PlotThreadTest, RepaintsAskedForWithinAFrameBecomeOneAtItsEnd) {
  auto* plot = new CountingPlot;
  // No window yet: a delivery repaints nothing and leaves nothing asked.
  plot->Lock(true);
  plot->Lock(false);
  ASSERT_NE(plot->Create(parent.GetSafeHwnd()), nullptr);
  plot->MoveWindow(kClient);
  plot->SetLayout(1, 1);
  // Paints are counted, not looked at: no caption, so no text goes through the font libraries
  // (not built for ThreadSanitizer, which runs this test).
  plot->GetPloter(0, 0)->SetShowName(false);
  driver.RunUntilIdle();
  int paints = plot->paints;
  // A host delivering far faster than frames: the first delivery repaints at once, the rest of
  // the frame's deliveries once at its end.
  auto deliver = [&](int times) {
    std::thread host([&] {
      for (int i = 0; i < times; ++i) {
        plot->Lock(true);
        const double values[] = {1, 2, 3};
        plot->GetPloter(0, 0)->SetData(values, 3, 1.0);
        plot->Lock(false);
      }
    });
    host.join();
    driver.RunUntilIdle();
  };
  deliver(1);
  EXPECT_EQ(plot->paints, ++paints);
  deliver(100);
  EXPECT_EQ(plot->paints, paints);
  ASSERT_EQ(skin::NextThreadTimerDue() - driver.clock().NowTicks(),
            base::TimeDelta::FromMilliseconds(CPlotWnd::kFrameMs));
  ASSERT_TRUE(driver.AdvanceToNextTimer());
  driver.RunUntilIdle();
  EXPECT_EQ(plot->paints, ++paints);
  // A frame without deliveries ends the frames; the next delivery repaints at once again.
  ASSERT_TRUE(driver.AdvanceToNextTimer());
  driver.RunUntilIdle();
  EXPECT_EQ(plot->paints, paints);
  EXPECT_TRUE(skin::NextThreadTimerDue().is_null());
  deliver(3);
  EXPECT_EQ(plot->paints, ++paints);
  plot->Release();
}

TEST(PlotPictureTest, TwoByTwoPlotWithFourCaptions) {
  SKIP_DRAWING_UNDER_TSAN();
  GdiplusStarted gdiplus;
  auto backend = std::make_shared<skin::OffscreenBackend>(skin::SIZE{730, 600});
  skin::TestDriver driver(backend);
  toolkit::CWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, nullptr, nullptr, skin::WS_VISIBLE, CRect(0, 0, 730, 600), nullptr, 0));
  IPlotWnd* plot = CreatePlotWnd();
  ASSERT_NE(plot, nullptr);
  EXPECT_EQ(plot->GetHwnd(), nullptr);
  plot->Create(parent.GetSafeHwnd());
  skin::MoveWindow(plot->GetHwnd(), 0, 0, 730, 600, 1);
  plot->SetLayout(2, 2);
  plot->ShowRow(2, false);
  std::vector<double> wave(8000);
  for (int i = 0; i < 4; ++i) {
    IPloter* pane = plot->GetPloter(i % 2, i >= 2 ? 1 : 0);
    pane->SetName(("CH " + std::to_string(i + 1)).c_str());
    pane->SetColor(0x0000FFFF);
    pane->SetYRange(4.0);
    pane->SetXRange(8000.0);
    for (size_t s = 0; s < wave.size(); ++s) wave[s] = (0.5 + 0.4 * i) * std::sin(s * (i + 1) * 6.2832 / 2000.0);
    plot->Lock(true);
    pane->SetData(wave.data(), int(wave.size()), 1.0);
    plot->Lock(false);
  }
  driver.RunUntilIdle();

  skin::Screen* screen = backend->GetScreen();
  const std::string png = ::testing::TempDir() + "graphel_plot_2x2.png";
  EXPECT_TRUE(screen->SavePng(png));
  std::cout << "plot picture: " << png << "\n";
  // Panes of 355 x 290 at (10, 10): captions red in each corner box, traces yellow in each pane.
  const skin::RECT captions[] = {{13, 13, 53, 33}, {368, 13, 408, 33}, {13, 303, 53, 323}, {368, 303, 408, 323}};
  for (const skin::RECT& box : captions) {
    EXPECT_GT(skin::testing::CountPixels(screen, box, skin::testing::IsRed), 10);
    const skin::RECT pane{box.left, box.top + 30, box.left + 340, box.top + 270};
    EXPECT_GT(skin::testing::CountPixels(screen, pane, [](uint32_t argb) { return (argb & 0xFFFFFF) == 0xFFFF00; }),
              300);
  }
  plot->Release();
}

}  // namespace
}  // namespace graphel
