// The plot window object behind `IPlotWnd`.
//
// Lives on the thread that creates its window; the panes' samples are guarded by the data
// lock (taken by the host through `Lock`, and by the paint pass while it draws traces and
// captions). The grid bitmap is built on the first paint and rebuilt only when the client
// rectangle changes, so layout and mask changes reach the grid at the next resize.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "graphel/graphel.h"
#include "graphel/ploter.h"
#include "platform/base/lock.h"
#include "platform/toolkit/gdi.h"
#include "platform/toolkit/wnd.h"

namespace graphel {

// The control id of the plot window in its parent.
constexpr unsigned kPlotWindowId = 200;

class CPlotWnd : public toolkit::CWnd, public IPlotWnd {
 public:
  CPlotWnd();
  ~CPlotWnd() override;

  // IPlotWnd.
  void Release() override;
  // The data lock is taken and left in separate calls: the analysis cannot follow it.
  void Lock(bool lock) override NO_THREAD_SAFETY_ANALYSIS;
  skin::HWND Create(skin::HWND parent) override;
  skin::HWND GetHwnd() override { return m_hWnd; }
  void SetLayout(int rows, int columns) override;
  IPloter* GetPloter(unsigned row, unsigned column) override;
  void ShowRow(unsigned index, bool show) override;
  void ShowCol(unsigned index, bool show) override;

  // A visible pane: its place in the layout (row x columns + column) and its rectangle.
  struct PaneRect {
    int index;
    toolkit::CRect rect;
  };
  // The visible panes of the plot area `area`, as the paint pass places them.
  std::vector<PaneRect> LayoutPanes(const toolkit::CRect& area) const;

  // The paint pass into `dc` for a client area of `client` (what WM_PAINT does).
  void Paint(toolkit::CDC* dc, const toolkit::CRect& client);

  // Repaints asked for by `Lock(false)` are coalesced: the first repaints at once, the ones
  // that follow within a frame of it repaint once at the frame's end.
  static constexpr unsigned kFrameMs = 40;

 protected:
  void OnPaint() override;
  void OnTimer(toolkit::UINT_PTR id) override;
  toolkit::LRESULT WindowProc(toolkit::UINT message, toolkit::WPARAM wparam, toolkit::LPARAM lparam) override;
  void PostNcDestroy() override;

 private:
  void DrawGrid(toolkit::CDC* dc, const toolkit::CRect& pane);
  void DrawTrace(toolkit::CDC* dc, const toolkit::CRect& pane, const CPloter& ploter)
      EXCLUSIVE_LOCKS_REQUIRED(data_mu_);
  void DrawCaption(toolkit::CDC* dc, const toolkit::CRect& pane, const CPloter& ploter)
      EXCLUSIVE_LOCKS_REQUIRED(data_mu_);

  std::vector<std::unique_ptr<CPloter>> panes_;
  int rows_ = 0;
  uint32_t row_mask_ = 0;
  int columns_ = 0;
  uint32_t column_mask_ = 0;
  // Guards the panes' data, which host threads fill between Lock(true) and Lock(false).
  base::Lock data_mu_;
  toolkit::CRect cached_rect_;
  std::unique_ptr<toolkit::CBitmap> grid_;
  // The window a host thread's `Lock(false)` repaints: read there, so not `m_hWnd`, which
  // belongs to the window's thread.
  std::atomic<skin::HWND> repaint_window_{nullptr};
  // Set by `Lock(false)` until the window's thread repaints; a request is posted only when it
  // was clear, so the window's queue holds at most one.
  std::atomic<bool> repaint_asked_{false};
  // The window's thread: whether the frame timer runs.
  bool frame_running_ = false;
};

}  // namespace graphel
