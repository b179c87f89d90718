/*
 * Implements a GDI+ subset over cairo. A process-wide atomic count of start-ups gates every
 * drawing call. Graphics::DrawLine writes a record through its context and, when the context has a
 * target surface, strokes the line there. Each Graphics keeps the status of its last call for
 * GetLastStatus.
 */
#include "platform/toolkit/gdiplus.h"

#include <cairo.h>

#include <atomic>

namespace Gdiplus {
namespace {

std::atomic<int> g_started{0};
// Tokens only count upward; GdiplusShutdown ignores the token it is given.
std::atomic<uintptr_t> g_next_token{0};

}  // namespace

Status GdiplusStartup(uintptr_t* token, const GdiplusStartupInput* input, void* /*output*/) {
  if (token == nullptr || input == nullptr) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  ++g_started;
  *token = ++g_next_token;
  return Ok;
}

void GdiplusShutdown(uintptr_t /*token*/) {
  int started = g_started.load();
  // Decrements only while positive, so surplus shut-downs leave the count at zero; a failed
  // compare-exchange reloads started and retries.
  while (started > 0 && !g_started.compare_exchange_weak(started, started - 1)) {
  }
}

bool GdiplusStarted() { return g_started.load() > 0; }

Status Pen::SetDashStyle(DashStyle style) {
  // Values outside the enumerators are refused and the old style is kept.
  if (style < DashStyleSolid || style > DashStyleDashDotDot) return InvalidParameter;
  dash_ = style;
  return Ok;
}

Graphics::Graphics(toolkit::CDC* dc) : dc_(dc) {
  if (dc == nullptr) last_ = InvalidParameter;
}

Status Graphics::SetSmoothingMode(SmoothingMode mode) {
  if (mode < SmoothingModeDefault || mode > SmoothingModeAntiAlias) return last_ = InvalidParameter;
  smoothing_ = mode;
  return last_ = Ok;
}

Status Graphics::DrawLine(const Pen* pen, int x1, int y1, int x2, int y2) {
  return DrawLine(pen, static_cast<REAL>(x1), static_cast<REAL>(y1), static_cast<REAL>(x2), static_cast<REAL>(y2));
}

Status Graphics::DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  if (!GdiplusStarted()) return last_ = GdiplusNotInitialized;
  if (dc_ == nullptr || pen == nullptr) return last_ = InvalidParameter;
  // Recorded before the target check, so a context without a surface still logs its lines:
  // coordinates, colour, width and dash style.
  dc_->Record("GdipDrawLine", {x1, y1, x2, y2, static_cast<double>(pen->GetColorValue()), pen->GetWidth(),
                               static_cast<double>(pen->GetDashStyle())});
  cairo_surface_t* target = dc_->target();
  if (target == nullptr) return last_ = Ok;
  cairo_t* cr = cairo_create(target);
  const ARGB argb = pen->GetColorValue();
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        (argb >> 24) / 255.0);
  // A width of zero or less strokes 1 wide, and the dashes scale with this width: a dashed 2-wide
  // pen draws 6 on, 2 off.
  const double width = pen->GetWidth() > 0 ? pen->GetWidth() : 1.0;
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  // HighSpeed and None draw aliased; Default, HighQuality and AntiAlias smooth.
  const bool smooth = smoothing_ != SmoothingModeNone && smoothing_ != SmoothingModeHighSpeed;
  cairo_set_antialias(cr, smooth ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  // Dash patterns in pen widths.
  switch (pen->GetDashStyle()) {
    case DashStyleDash: {
      const double dash[] = {3 * width, 1 * width};
      cairo_set_dash(cr, dash, 2, 0);
      break;
    }
    case DashStyleDot: {
      const double dash[] = {1 * width, 1 * width};
      cairo_set_dash(cr, dash, 2, 0);
      break;
    }
    case DashStyleDashDot: {
      const double dash[] = {3 * width, 1 * width, 1 * width, 1 * width};
      cairo_set_dash(cr, dash, 4, 0);
      break;
    }
    case DashStyleDashDotDot: {
      const double dash[] = {3 * width, 1 * width, 1 * width, 1 * width, 1 * width, 1 * width};
      cairo_set_dash(cr, dash, 6, 0);
      break;
    }
    default:
      break;
  }
  // Pixel centres lie on whole coordinates.
  cairo_move_to(cr, x1 + 0.5, y1 + 0.5);
  cairo_line_to(cr, x2 + 0.5, y2 + 0.5);
  cairo_stroke(cr);
  cairo_destroy(cr);
  return last_ = Ok;
}

}  // namespace Gdiplus
