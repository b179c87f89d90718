// The part of GDI+ the window components draw with: start-up, colours with alpha, pens with a
// dash style, and lines over a device context (gdi.h), on cairo.
//
// Drawing needs a started library (`GdiplusStartup`, counted; the host program starts it):
// before that, or after the last `GdiplusShutdown`, a drawing call draws nothing and answers
// `GdiplusNotInitialized`. Lines are antialiased unless the smoothing mode says none, with
// pixel centres on whole coordinates, so a 1-wide line at a whole coordinate fills one pixel
// column or row.
#pragma once

#include <cstdint>

#include "platform/toolkit/gdi.h"

namespace Gdiplus {

using ARGB = uint32_t;
using BYTE = uint8_t;
using REAL = float;

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
};

struct GdiplusStartupInput {
  uint32_t GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  int SuppressBackgroundThread = 0;
  int SuppressExternalCodecs = 0;
};

// Each successful start-up gives a token that one shut-down takes back.
Status GdiplusStartup(uintptr_t* token, const GdiplusStartupInput* input, void* output);
void GdiplusShutdown(uintptr_t token);
// Whether the library is started (for tests).
bool GdiplusStarted();

class Color {
 public:
  Color() = default;
  explicit Color(ARGB argb) : argb_(argb) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb_((ARGB{a} << 24) | (ARGB{r} << 16) | (ARGB{g} << 8) | b) {}
  Color(BYTE r, BYTE g, BYTE b) : Color(0xFF, r, g, b) {}
  ARGB GetValue() const { return argb_; }

 private:
  ARGB argb_ = 0xFF000000;
};

enum DashStyle {
  DashStyleSolid = 0,
  DashStyleDash = 1,
  DashStyleDot = 2,
  DashStyleDashDot = 3,
  DashStyleDashDotDot = 4,
};

enum SmoothingMode {
  SmoothingModeDefault = 0,
  SmoothingModeHighSpeed = 1,
  SmoothingModeHighQuality = 2,
  SmoothingModeNone = 3,
  SmoothingModeAntiAlias = 4,
};

class Pen {
 public:
  explicit Pen(const Color& color, REAL width = 1.0f) : color_(color), width_(width) {}
  Status SetDashStyle(DashStyle style);
  DashStyle GetDashStyle() const { return dash_; }
  REAL GetWidth() const { return width_; }
  ARGB GetColorValue() const { return color_.GetValue(); }

 private:
  Color color_;
  REAL width_;
  DashStyle dash_ = DashStyleSolid;
};

// Draws into the context's current target (its selected bitmap or window surface).
class Graphics {
 public:
  explicit Graphics(toolkit::CDC* dc);
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  Status DrawLine(const Pen* pen, int x1, int y1, int x2, int y2);
  Status DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
  Status SetSmoothingMode(SmoothingMode mode);
  SmoothingMode GetSmoothingMode() const { return smoothing_; }
  Status GetLastStatus() const { return last_; }

 private:
  toolkit::CDC* dc_;
  SmoothingMode smoothing_ = SmoothingModeDefault;
  Status last_ = Ok;
};

}  // namespace Gdiplus
