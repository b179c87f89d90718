#include "graphel/plot_wnd.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>

#include "platform/base/logging.h"
#include "platform/toolkit/gdiplus.h"

namespace graphel {
namespace {

using toolkit::CRect;
using toolkit::LONG;
using toolkit::RECT;

// Rows and columns of a layout: one bit each in the masks.
constexpr int kMaxLines = 32;
// Room between the client edge and the plot area, and around each pane inside its share.
constexpr int kAreaMargin = 10;
constexpr int kPaneMargin = 3;
constexpr uint32_t kGridColour = 0x32FFFFFF;              // white at alpha 50
constexpr toolkit::COLORREF kCaptionColour = 0x000000FF;  // red
constexpr toolkit::COLORREF kCaptionBackground = 0x00000001;
constexpr int kCaptionWidth = 40;
constexpr int kCaptionHeight = 20;
// The host's request for a repaint, posted to the window, and the timer of a frame.
constexpr toolkit::UINT kRepaintMsg = skin::WM_USER + 0x200;
constexpr toolkit::UINT_PTR kFrameTimer = 1;
// Far beyond any window, yet small enough for the line drawing's arithmetic.
constexpr double kCoordinateLimit = 1 << 27;

// Truncation toward zero of a coordinate that may be huge or not a number.
int ToCoordinate(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(v, -kCoordinateLimit, kCoordinateLimit));
}

bool Usable(double span) { return std::isfinite(span) && span != 0.0; }

}  // namespace

CPlotWnd::CPlotWnd() = default;

CPlotWnd::~CPlotWnd() = default;

void CPlotWnd::Release() {
  AFX_MANAGE_STATE(toolkit::AfxGetStaticModuleState());
  delete this;
}

void CPlotWnd::Lock(bool lock) NO_THREAD_SAFETY_ANALYSIS {
  if (lock) {
    data_mu_.Acquire();
    return;
  }
  data_mu_.Release();
  // Before the window exists (or once it is gone) nothing is asked, and nothing stays asked.
  if (!repaint_asked_.exchange(true) && !skin::PostMessage(repaint_window_.load(), kRepaintMsg, 0, 0)) {
    repaint_asked_ = false;
  }
}

toolkit::LRESULT CPlotWnd::WindowProc(toolkit::UINT message, toolkit::WPARAM wparam, toolkit::LPARAM lparam) {
  if (message != kRepaintMsg) return CWnd::WindowProc(message, wparam, lparam);
  // Within a frame the frame's end repaints; otherwise now, and a frame starts.
  if (!frame_running_) {
    repaint_asked_ = false;
    Invalidate(0);
    frame_running_ = SetTimer(kFrameTimer, kFrameMs) != 0;
  }
  return 0;
}

void CPlotWnd::OnTimer(toolkit::UINT_PTR id) {
  if (id != kFrameTimer) return CWnd::OnTimer(id);
  if (repaint_asked_.exchange(false)) {
    Invalidate(0);
    return;
  }
  // A frame without data: the timer stops until the next request.
  KillTimer(kFrameTimer);
  frame_running_ = false;
}

void CPlotWnd::PostNcDestroy() { repaint_window_ = nullptr; }

skin::HWND CPlotWnd::Create(skin::HWND parent) {
  AFX_MANAGE_STATE(toolkit::AfxGetStaticModuleState());
  if (m_hWnd == nullptr) {
    CreateEx(0, nullptr, nullptr, skin::WS_CHILD | skin::WS_VISIBLE, CRect(0, 0, 0, 0), parent, kPlotWindowId);
    repaint_window_ = m_hWnd;
  }
  return m_hWnd;
}

void CPlotWnd::SetLayout(int rows, int columns) {
  if (rows > kMaxLines || columns > kMaxLines) {
    // Only 32 rows and columns can ever be shown; a larger layout would only allocate.
    LOG(ERROR) << "Plot layout " << rows << " x " << columns << " refused: at most " << kMaxLines << " a side";
    return;
  }
  rows_ = rows;
  columns_ = columns;
  // 2^n - 1 without shifting by 32 or more.
  auto all = [](int n) { return n <= 0 ? 0u : n == 32 ? 0xFFFFFFFFu : (1u << n) - 1; };
  row_mask_ = all(rows);
  column_mask_ = all(columns);
  panes_.clear();
  if (rows <= 0 || columns <= 0) return;
  const int64_t count = int64_t{rows} * columns;
  for (int64_t i = 0; i < count; ++i) panes_.push_back(std::make_unique<CPloter>());
}

IPloter* CPlotWnd::GetPloter(unsigned row, unsigned column) {
  if (rows_ <= 0 || columns_ <= 0 || row >= static_cast<unsigned>(rows_) || column >= static_cast<unsigned>(columns_)) {
    return nullptr;
  }
  return panes_[static_cast<size_t>(row) * columns_ + column].get();
}

void CPlotWnd::ShowRow(unsigned index, bool show) {
  if (index >= 32) return;
  row_mask_ = show ? row_mask_ | (1u << index) : row_mask_ & ~(1u << index);
}

void CPlotWnd::ShowCol(unsigned index, bool show) {
  if (index >= 32) return;
  column_mask_ = show ? column_mask_ | (1u << index) : column_mask_ & ~(1u << index);
}

std::vector<CPlotWnd::PaneRect> CPlotWnd::LayoutPanes(const CRect& area) const {
  std::vector<PaneRect> out;
  const int nr = std::popcount(row_mask_);
  const int nc = std::popcount(column_mask_);
  if (nr == 0 || nc == 0) return out;
  const double pw = static_cast<double>(area.Width()) / nc;
  const double ph = static_cast<double>(area.Height()) / nr;
  int vr = 0;
  for (int r = 0; r < rows_ && r < 32; ++r) {
    if ((row_mask_ & (1u << r)) == 0) continue;
    int vc = 0;
    for (int c = 0; c < columns_ && c < 32; ++c) {
      if ((column_mask_ & (1u << c)) == 0) continue;
      CRect p;
      p.left = static_cast<LONG>(area.left + vc * pw);
      p.top = static_cast<LONG>(area.top + vr * ph);
      p.right = static_cast<LONG>(p.left + pw);
      p.bottom = static_cast<LONG>(p.top + ph);
      p.DeflateRect(kPaneMargin, kPaneMargin);
      out.push_back({r * columns_ + c, p});
      ++vc;
    }
    ++vr;
  }
  return out;
}

void CPlotWnd::OnPaint() {
  toolkit::CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  Paint(&dc, client);
}

void CPlotWnd::Paint(toolkit::CDC* dc, const CRect& client) {
  const int width = client.Width();
  const int height = client.Height();
  toolkit::CDC memory;
  memory.CreateCompatibleDC(dc);
  CRect area = client;
  area.DeflateRect(kAreaMargin, kAreaMargin);
  if (grid_ != nullptr && client == cached_rect_) {
    memory.SelectObject(grid_.get());
  } else {
    cached_rect_ = client;
    grid_ = std::make_unique<toolkit::CBitmap>();
    grid_->CreateCompatibleBitmap(dc, width, height);
    memory.SelectObject(grid_.get());
    memory.FillSolidRect(&client, 0x000000);
    for (const PaneRect& pane : LayoutPanes(area)) DrawGrid(&memory, pane.rect);
  }

  toolkit::CBitmap frame;
  frame.CreateCompatibleBitmap(dc, width, height);
  memory.SelectObject(&frame);
  {
    toolkit::CDC grid;
    grid.CreateCompatibleDC(dc);
    grid.SelectObject(grid_.get());
    memory.BitBlt(0, 0, width, height, &grid, 0, 0, toolkit::SRCCOPY);
    grid.DeleteDC();
  }

  {
    base::AutoLock lock(data_mu_);
    for (const PaneRect& pane : LayoutPanes(area)) {
      if (pane.index < 0 || static_cast<size_t>(pane.index) >= panes_.size()) continue;  // a mask bit beyond the layout
      const CPloter& ploter = *panes_[pane.index];
      DrawTrace(&memory, pane.rect, ploter);
      DrawCaption(&memory, pane.rect, ploter);
    }
  }

  dc->BitBlt(0, 0, width, height, &memory, 0, 0, toolkit::SRCCOPY);
  memory.SelectObject(static_cast<toolkit::CBitmap*>(nullptr));
  memory.DeleteDC();
}

void CPlotWnd::DrawGrid(toolkit::CDC* dc, const CRect& p) {
  Gdiplus::Graphics graphics(dc);
  Gdiplus::Pen solid(Gdiplus::Color(kGridColour), 2.0f);
  Gdiplus::Pen dashed(Gdiplus::Color(kGridColour), 1.0f);
  dashed.SetDashStyle(Gdiplus::DashStyleDash);
  for (int i = 0; i <= 10; ++i) {
    const int x = static_cast<int>(p.left + i * p.Width() / 10.0);
    graphics.DrawLine(i % 5 == 0 ? &solid : &dashed, x, static_cast<int>(p.top), x, static_cast<int>(p.bottom));
  }
  for (int j = 0; j <= 8; ++j) {
    const int y = static_cast<int>(p.top + j * p.Height() * 0.125);
    graphics.DrawLine(j % 4 == 0 ? &solid : &dashed, static_cast<int>(p.left), y, static_cast<int>(p.right), y);
  }
}

void CPlotWnd::DrawTrace(toolkit::CDC* dc, const CRect& p, const CPloter& ploter) {
  const std::vector<double>& v = ploter.samples();
  if (v.empty()) return;
  // A span or rate of 0, or one that is not finite, maps nothing anywhere.
  if (!Usable(ploter.x_span()) || !Usable(ploter.y_span()) || !Usable(ploter.rate())) return;
  const double kx = p.Width() / ploter.x_span();
  const double ky = p.Height() / ploter.y_span();
  const double base = -ploter.y_span() / 2 - ploter.y_offset();
  toolkit::CPen pen(toolkit::PS_SOLID, 1, ploter.color());
  toolkit::CPen* old = dc->SelectObject(&pen);
  int px = 0, py = 0;
  int lo = 10000, hi = -10000;
  for (size_t i = 0; i < v.size(); ++i) {
    const int x = ToCoordinate((i / ploter.rate() + ploter.x_offset()) * kx + p.left);
    const int y = ToCoordinate(p.bottom - (v[i] - base) * ky);
    if (i == 0 || x == px) {
      lo = std::min(lo, y);
      hi = std::max(hi, y);
    } else {
      // A new pixel column: the extent of the one left, then the step to this sample.
      if (x > p.left) {
        if (lo != hi) {
          dc->MoveTo(px, lo);
          dc->LineTo(px, hi);
        }
        dc->MoveTo(px, py);
        dc->LineTo(x, y);
        dc->SetPixel(x, y, ploter.color());
      }
      lo = hi = y;
    }
    px = x;
    py = y;
    if (x > p.right) break;
  }
  dc->SelectObject(old);
}

void CPlotWnd::DrawCaption(toolkit::CDC* dc, const CRect& p, const CPloter& ploter) {
  if (!ploter.show_name()) return;
  dc->SetTextColor(kCaptionColour);
  dc->SetBkColor(kCaptionBackground);
  RECT box{p.left, p.top, p.left + kCaptionWidth, p.top + kCaptionHeight};
  dc->DrawText(ploter.caption(), &box, 0);
}

}  // namespace graphel

extern "C" IPlotWnd* CreatePlotWnd() { return new (std::nothrow) graphel::CPlotWnd(); }
