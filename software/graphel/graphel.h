// The plot window: a child window showing a grid of panes, each drawing one trace of sampled
// values over a faint grid on black, with a red caption in its corner.
//
// A host makes it with `CreatePlotWnd`, creates its window under one of its own (`Create`),
// sets the layout and the panes up on that window's thread, then hands samples over from any
// thread between `Lock(true)` and `Lock(false)`; the second call has the window repaint.
// `Release` destroys it (on the window's thread). GDI+ must have been started by the host.
//
// Texts are UTF-8.
#pragma once

#include <cstdint>

#include "platform/base/export.h"
#include "platform/skin/user_types.h"

class TORVANE_EXPORT IPloter {
 public:
  virtual void SetName(const char* caption) = 0;  // 0 (copied)
  virtual void SetColor(uint32_t color) = 0;      // 1 trace colour, 0x00BBGGRR
  virtual void SetYRange(double span) = 0;        // 2 value range over the full height
  virtual void SetYOffset(double offset) = 0;     // 3 added to every value
  virtual void SetXRange(double span) = 0;        // 4 time range over the full width
  virtual void SetXOffset(double offset) = 0;     // 5 added to every sample's time
  // Replaces the samples with a copy of `count` values (none for 0) and keeps the rate.
  virtual void SetData(const double* values, int count, double rate) = 0;  // 6
  virtual const char* GetName() = 0;                                       // 7
  virtual void SetShowName(bool show) = 0;                                 // 8

 protected:
  ~IPloter() = default;
};

class TORVANE_EXPORT IPlotWnd {
 public:
  // Destroys the panes, then the window if it still exists.
  virtual void Release() = 0;  // 0
  // true: holds the data lock (waits while a paint draws traces); false: leaves it and has the
  // whole window repainted.
  virtual void Lock(bool lock) = 0;  // 1
  // Creates the window (once) as child 200 of `parent`, with an empty rectangle.
  virtual skin::HWND Create(skin::HWND parent) = 0;  // 2
  virtual skin::HWND GetHwnd() = 0;                  // 3
  // Replaces the panes with rows x columns new ones, all rows and columns shown; no repaint.
  virtual void SetLayout(int rows, int columns) = 0;  // 4
  // Null outside the layout.
  virtual IPloter* GetPloter(unsigned row, unsigned column) = 0;  // 5
  // Show or hide a row or column (index below 32); no repaint.
  virtual void ShowRow(unsigned index, bool show) = 0;  // 6
  virtual void ShowCol(unsigned index, bool show) = 0;  // 7

 protected:
  ~IPlotWnd() = default;
};

// Null when it cannot be allocated. No window exists yet and the layout is empty.
extern "C" TORVANE_EXPORT IPlotWnd* CreatePlotWnd();
