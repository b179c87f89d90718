/*
 * Implements the toolkit's device contexts over cairo image surfaces. A CDC holds one counted
 * reference to its target: the surface of a selected CBitmap, or a window's surface taken by
 * CPaintDC and CClientDC. Most primitives first note themselves in the attached recorder, even
 * when nothing can be drawn, and then, only when a target exists, write pixels straight into the
 * surface's data between a flush and a mark-dirty. Text is measured and drawn through
 * skin::Painter in the default font; with no target, a per-thread 1×1 surface serves for
 * measuring. Paint and client contexts mark the thread's screen dirty when they are destroyed.
 */
#include "platform/toolkit/gdi.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "platform/skin/painter.h"
#include "platform/skin/screen.h"
#include "platform/toolkit/gdi_recorder.h"
#include "platform/toolkit/wnd.h"

namespace toolkit {
namespace {

// Returned by GetPixel and SetPixel for a point off the target, or when there is no target.
constexpr COLORREF kInvalidColor = 0xFFFFFFFF;
// LineTo clamps every coordinate to ±2^27, so n, m and k stay within 2^28 and 2*k*m+n stays below
// 2^58.
constexpr int64_t kCoordinateLimit = int64_t{1} << 27;
// GDI's default font stands in as the CJK font at this pixel height.
constexpr int kDefaultFontSize = 12;

// Pre-incremented, so the first bitmap gets id 1 and 0 can stand for "no bitmap" in SelectBitmap
// records; atomic because bitmaps may be made on several threads.
std::atomic<int> g_next_bitmap{0};

skin::TFontInfo DefaultFont() { return skin::TFontInfo{skin::kDefaultFontFamily, kDefaultFontSize, false}; }

// The skin painter's layout bits of a DT_* format.
UINT LayoutBits(UINT format) {
  // DrawText passes on only the DT_WORDBREAK bit of this mask; alignment is computed there.
  return format & (DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM | DT_WORDBREAK | DT_SINGLELINE);
}

// A surface for measuring text when a context has no target.
cairo_t* MeasuringContext() {
  // Per thread, because a cairo context must not be used by two threads at once; created on first
  // use and never destroyed.
  thread_local cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  thread_local cairo_t* cr = cairo_create(surface);
  return cr;
}

// Empty text measures zero wide but one line ("X") high, so WalkTabbedText's MeasureText("") gives
// the minimum line height.
SIZE Measure(cairo_t* cr, const std::string& text) {
  if (text.empty()) {
    skin::Painter painter(cr, nullptr);
    return SIZE{0, painter.MeasureText("X", DefaultFont(), 0, 0).size.cy};
  }
  skin::Painter painter(cr, nullptr);
  return painter.MeasureText(text, DefaultFont(), 0, 0).size;
}

void SetSource(cairo_t* cr, COLORREF color) {
  // Scales each 0–255 channel to 0..1, e.g. RGB(0, 120, 215) becomes (0, 0.47, 0.84).
  cairo_set_source_rgb(cr, GetRValue(color) / 255.0, GetGValue(color) / 255.0, GetBValue(color) / 255.0);
}

}  // namespace

// A fixed palette; any index not listed is black.
COLORREF GetSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW:
    case COLOR_HIGHLIGHTTEXT:
    case COLOR_BTNHIGHLIGHT:
      return RGB(255, 255, 255);
    case COLOR_HIGHLIGHT:
      return RGB(0, 120, 215);
    case COLOR_BTNFACE:
      return RGB(240, 240, 240);
    case COLOR_BTNSHADOW:
      return RGB(160, 160, 160);
    case COLOR_GRAYTEXT:
      return RGB(109, 109, 109);
    case COLOR_WINDOWFRAME:
      return RGB(100, 100, 100);
    default:
      return RGB(0, 0, 0);
  }
}

// ---- bitmaps ----

CBitmap::~CBitmap() { DeleteObject(); }

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
  // A bitmap that already has a surface is refused; DeleteObject must come first.
  if (surface_ != nullptr || width <= 0 || height <= 0) return 0;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  // On failure cairo hands back an error surface rather than null, and that surface still has to
  // be destroyed.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return 0;
  }
  // Fresh image surfaces are zero: black.
  surface_ = surface;
  // The id is assigned only on success, so a failed call leaves the bitmap without one.
  id_ = ++g_next_bitmap;
  if (dc != nullptr) dc->Record("CreateCompatibleBitmap", {static_cast<double>(id_), 1.0 * width, 1.0 * height});
  return 1;
}

BOOL CBitmap::DeleteObject() {
  // A context that still has this bitmap selected keeps its own reference, so its target stays
  // valid after this.
  if (surface_ == nullptr) return 0;
  cairo_surface_destroy(surface_);
  surface_ = nullptr;
  return 1;
}

SIZE CBitmap::GetSize() const {
  if (surface_ == nullptr) return SIZE{};
  return SIZE{cairo_image_surface_get_width(surface_), cairo_image_surface_get_height(surface_)};
}

// ---- device contexts ----

CDC::CDC() = default;

CDC::~CDC() { SetTarget(nullptr); }

void CDC::SetTarget(cairo_surface_t* surface) {
  // The new surface is referenced before the old one is released, so selecting the surface already
  // selected does not free it in between.
  if (surface != nullptr) cairo_surface_reference(surface);
  if (target_ != nullptr) cairo_surface_destroy(target_);
  target_ = surface;
}

void CDC::AttachRecorder(GdiRecorder* recorder) {
  recorder_ = recorder;
  // Each attach takes a fresh context id from the recorder; detaching sets it to 0.
  dc_id_ = recorder != nullptr ? recorder->NextDc() : 0;
}

void CDC::Record(const char* op, std::initializer_list<double> args, const std::string& text) const {
  if (recorder_ == nullptr) return;
  recorder_->Add(GdiRecord{dc_id_, op, std::vector<double>(args), text});
}

BOOL CDC::CreateCompatibleDC(CDC* dc) {
  memory_ = true;
  SetTarget(nullptr);
  bitmap_ = nullptr;
  // The memory context shares the source's recorder, and its first record names the source's
  // context id.
  if (dc != nullptr && dc->recorder_ != nullptr) {
    AttachRecorder(dc->recorder_);
    Record("CreateCompatibleDC", {static_cast<double>(dc->dc_id_)});
  }
  return 1;
}

BOOL CDC::DeleteDC() {
  SetTarget(nullptr);
  bitmap_ = nullptr;
  return 1;
}

CBitmap* CDC::SelectObject(CBitmap* bitmap) {
  CBitmap* previous = bitmap_;
  // Selecting null clears the target, so later drawing is only recorded; the record then carries
  // id 0.
  bitmap_ = bitmap;
  SetTarget(bitmap != nullptr ? bitmap->surface() : nullptr);
  Record("SelectBitmap", {static_cast<double>(bitmap != nullptr ? bitmap->id() : 0)});
  return previous;
}

CPen* CDC::SelectObject(CPen* pen) {
  // Pens and brushes are only pointed to: the caller keeps them alive while they are selected.
  CPen* previous = pen_;
  pen_ = pen;
  return previous;
}

CBrush* CDC::SelectObject(CBrush* brush) {
  CBrush* previous = brush_;
  brush_ = brush;
  return previous;
}

BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* src, int xsrc, int ysrc, DWORD rop) {
  // Recorded before any check, so a refused copy still appears in the recording; `rop` is only
  // recorded.
  Record("BitBlt", {1.0 * x, 1.0 * y, 1.0 * width, 1.0 * height, src != nullptr ? 1.0 * src->dc_id_ : 0.0, 1.0 * xsrc,
                    1.0 * ysrc, 1.0 * rop});
  if (target_ == nullptr || src == nullptr || src->target_ == nullptr || width <= 0 || height <= 0) return 0;
  if (src->target_ == target_) return 0;  // copying a surface onto itself is not drawn
  cairo_t* cr = cairo_create(target_);
  // SOURCE replaces the destination pixels, alpha included, instead of blending over them.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  // Offsets the source so that its pixel (xsrc, ysrc) lands on (x, y): x = 10 with xsrc = 4 puts
  // the source origin at 6.
  cairo_set_source_surface(cr, src->target_, x - xsrc, y - ysrc);
  cairo_rectangle(cr, x, y, width, height);
  cairo_fill(cr);
  cairo_destroy(cr);
  return 1;
}

// Direct writes to the data must be bracketed: flush before them, mark-dirty after, so cairo's
// view of the surface stays consistent.
void CDC::FlushForPixels() { cairo_surface_flush(target_); }
void CDC::EndPixels() { cairo_surface_mark_dirty(target_); }

// Drops points off the surface; callers have checked the target and bracket the call with
// FlushForPixels and EndPixels.
void CDC::PutPixel(int x, int y, uint32_t argb) {
  if (x < 0 || y < 0 || x >= cairo_image_surface_get_width(target_) || y >= cairo_image_surface_get_height(target_)) {
    return;
  }
  unsigned char* row =
      cairo_image_surface_get_data(target_) + static_cast<ptrdiff_t>(y) * cairo_image_surface_get_stride(target_);
  reinterpret_cast<uint32_t*>(row)[x] = argb;
}

void CDC::Draw3dRect(const RECT* rect, COLORREF top_left, COLORREF bottom_right) {
  if (rect == nullptr || rect->right <= rect->left || rect->bottom <= rect->top) return;
  // For (0,0,4,3): top covers x 0..2 of row 0, left covers rows 0..1 of column 0, right covers
  // column 3 in full, bottom covers row 2 in full, so the top-right and bottom-left corners take
  // `bottom_right`.
  const RECT top{rect->left, rect->top, rect->right - 1, rect->top + 1};
  const RECT left{rect->left, rect->top, rect->left + 1, rect->bottom - 1};
  const RECT right{rect->right - 1, rect->top, rect->right, rect->bottom};
  const RECT bottom{rect->left, rect->bottom - 1, rect->right, rect->bottom};
  FillSolidRect(&top, top_left);
  FillSolidRect(&left, top_left);
  FillSolidRect(&right, bottom_right);
  FillSolidRect(&bottom, bottom_right);
}

void CDC::FillSolidRect(const RECT* rect, COLORREF color) {
  if (rect == nullptr) return;
  // The unclipped rectangle is recorded; the fill itself is clipped to the surface, and an empty
  // or inverted rectangle makes the loops run zero times.
  Record("FillRect", {1.0 * rect->left, 1.0 * rect->top, 1.0 * rect->right, 1.0 * rect->bottom, 1.0 * color});
  if (target_ == nullptr) return;
  const int left = std::max<int>(rect->left, 0);
  const int top = std::max<int>(rect->top, 0);
  const int right = std::min<int>(rect->right, cairo_image_surface_get_width(target_));
  const int bottom = std::min<int>(rect->bottom, cairo_image_surface_get_height(target_));
  FlushForPixels();
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) PutPixel(x, y, ToArgb(color));
  }
  EndPixels();
}

void CDC::FillRect(const RECT* rect, CBrush* brush) {
  // With no brush the rectangle is filled white.
  FillSolidRect(rect, brush != nullptr ? brush->color() : RGB(255, 255, 255));
}

POINT CDC::MoveTo(int x, int y) {
  Record("MoveTo", {1.0 * x, 1.0 * y});
  POINT previous = position_;
  position_ = POINT{x, y};
  return previous;
}

BOOL CDC::LineTo(int x, int y) {
  // With no pen selected lines are black; the pen's width is never used.
  const COLORREF color = pen_ != nullptr ? pen_->color() : RGB(0, 0, 0);
  Record("LineTo", {1.0 * position_.x, 1.0 * position_.y, 1.0 * x, 1.0 * y, 1.0 * color});
  const POINT from = position_;
  position_ = POINT{x, y};
  // The current position moves even when nothing is drawn.
  if (target_ == nullptr) return 1;
  // GDI's coordinates are limited to 27 bits; that keeps the products below in 64 bits.
  auto limit = [](int64_t v) { return std::clamp<int64_t>(v, -kCoordinateLimit, kCoordinateLimit); };
  const int64_t x0 = limit(from.x), y0 = limit(from.y), x1 = limit(x), y1 = limit(y);
  const int64_t adx = std::llabs(x1 - x0), ady = std::llabs(y1 - y0);
  // Exact diagonals (adx == ady) are walked along x.
  const bool x_major = adx >= ady;
  // Pixels k = 0 .. n - 1 along the major axis (the end point left out); the minor coordinate
  // is the ideal line's rounded to the nearest pixel.
  const int64_t n = x_major ? adx : ady;
  const int64_t m = x_major ? ady : adx;
  // A zero-length line draws nothing, since the end point is left out.
  if (n == 0) return 1;
  const int64_t major0 = x_major ? x0 : y0, minor0 = x_major ? y0 : x0;
  const int64_t major_step = (x_major ? x1 > x0 : y1 > y0) ? 1 : -1;
  const int64_t minor_step = (x_major ? y1 > y0 : x1 > x0) ? 1 : -1;
  const int64_t size = x_major ? cairo_image_surface_get_width(target_) : cairo_image_surface_get_height(target_);
  // Only the steps whose major coordinate lies on the surface are walked.
  int64_t first = 0, last = n - 1;
  // Example: major0 = -3, step +1, surface size 10, n = 20 gives first = 3 and last = 12, i.e.
  // major coordinates 0..9.
  if (major_step > 0) {
    first = std::max<int64_t>(first, -major0);
    last = std::min<int64_t>(last, size - 1 - major0);
  } else {
    // Walking backwards the major coordinate is major0 - k, so 0 ≤ major0 - k ≤ size - 1 gives k
    // in [major0 - (size - 1), major0].
    first = std::max<int64_t>(first, major0 - (size - 1));
    last = std::min<int64_t>(last, major0);
  }
  if (first > last) return 1;
  FlushForPixels();
  const uint32_t argb = ToArgb(color);
  for (int64_t k = first; k <= last; ++k) {
    const int64_t major = major0 + major_step * k;
    // This is round(k*m/n) in integers: for (0,0) to (5,2), n = 5 and m = 2 give minor offsets
    // 0,0,1,1,2 for k = 0..4; a minor coordinate off the surface is dropped by PutPixel.
    const int64_t minor = minor0 + minor_step * ((2 * k * m + n) / (2 * n));
    // Both stay within 2^28 of the origin, so they fit an int.
    if (x_major) {
      PutPixel(static_cast<int>(major), static_cast<int>(minor), argb);
    } else {
      PutPixel(static_cast<int>(minor), static_cast<int>(major), argb);
    }
  }
  EndPixels();
  return 1;
}

COLORREF CDC::SetPixel(int x, int y, COLORREF color) {
  Record("SetPixel", {1.0 * x, 1.0 * y, 1.0 * color});
  if (target_ == nullptr) return kInvalidColor;
  FlushForPixels();
  PutPixel(x, y, ToArgb(color));
  EndPixels();
  // Reads the pixel back, so the answer is the colour as stored, or CLR_INVALID off the surface.
  return GetPixel(x, y);
}

COLORREF CDC::GetPixel(int x, int y) const {
  if (target_ == nullptr || x < 0 || y < 0 || x >= cairo_image_surface_get_width(target_) ||
      y >= cairo_image_surface_get_height(target_)) {
    return kInvalidColor;
  }
  cairo_surface_flush(target_);
  const unsigned char* row =
      cairo_image_surface_get_data(target_) + static_cast<ptrdiff_t>(y) * cairo_image_surface_get_stride(target_);
  const uint32_t v = reinterpret_cast<const uint32_t*>(row)[x];
  // The word's top byte (alpha or padding) is ignored; red, green and blue come from bits 16–23,
  // 8–15 and 0–7.
  return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

COLORREF CDC::SetTextColor(COLORREF color) {
  Record("SetTextColor", {1.0 * color});
  // Each setter records and returns the previous value.
  return std::exchange(text_color_, color);
}

COLORREF CDC::SetBkColor(COLORREF color) {
  Record("SetBkColor", {1.0 * color});
  return std::exchange(bk_color_, color);
}

int CDC::SetBkMode(int mode) {
  Record("SetBkMode", {1.0 * mode});
  return std::exchange(bk_mode_, mode);
}

SIZE CDC::MeasureText(const std::string& text) const {
  if (target_ == nullptr) return Measure(MeasuringContext(), text);
  cairo_t* cr = cairo_create(target_);
  SIZE size = Measure(cr, text);
  cairo_destroy(cr);
  return size;
}

SIZE CDC::GetTextExtent(const std::string& text) const { return MeasureText(text); }

int CDC::DrawText(const std::string& text, RECT* rect, UINT format) {
  if (rect == nullptr) return 0;
  Record("DrawText", {1.0 * rect->left, 1.0 * rect->top, 1.0 * rect->right, 1.0 * rect->bottom, 1.0 * format}, text);
  const SIZE size = MeasureText(text);
  // Only measures: a rect at left 10, top 5 with 40×14 text becomes right 50, bottom 19.
  if (format & DT_CALCRECT) {
    rect->right = rect->left + size.cx;
    rect->bottom = rect->top + size.cy;
    return size.cy;
  }
  // No target or empty text: nothing is drawn, but the height is still returned.
  if (target_ == nullptr || text.empty()) return size.cy;
  int x = rect->left;
  // DT_RIGHT is tested after DT_CENTER and so wins when both are set, as DT_BOTTOM does over
  // DT_VCENTER; text wider than the rect centres to the left of it and is then clipped.
  if (format & DT_CENTER) x = rect->left + (rect->right - rect->left - size.cx) / 2;
  if (format & DT_RIGHT) x = rect->right - size.cx;
  int y = rect->top;
  if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - size.cy) / 2;
  if (format & DT_BOTTOM) y = rect->bottom - size.cy;
  const RECT box{x, y, x + size.cx, y + size.cy};

  cairo_t* cr = cairo_create(target_);
  if ((format & DT_NOCLIP) == 0) {
    cairo_rectangle(cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    cairo_clip(cr);
  }
  // The opaque background covers only the text's own box, not the whole rect.
  if (bk_mode_ == OPAQUE) {
    SetSource(cr, bk_color_);
    cairo_rectangle(cr, box.left, box.top, size.cx, size.cy);
    cairo_fill(cr);
  }
  {
    skin::Painter painter(cr, nullptr);
    painter.DrawText(box, text, ToArgb(text_color_), DefaultFont(), LayoutBits(format) & DT_WORDBREAK);
  }
  cairo_destroy(cr);
  return size.cy;
}

SIZE CDC::WalkTabbedText(const std::string& text, int tab_count, const int* tab_stops,
                         const std::function<void(const std::string&, int)>& part_at) const {
  // A null stop array counts as no stops.
  if (tab_stops == nullptr) tab_count = 0;
  // Eight widths of "x", at least 1 each, so the default step is never 0.
  const int default_tab = 8 * std::max<int>(MeasureText("x").cx, 1);
  int x = 0;
  int height = MeasureText("").cy;
  size_t start = 0;
  int stop = 0;
  for (;;) {
    const size_t tab = text.find('\t', start);
    const std::string part = text.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
    const SIZE size = MeasureText(part);
    if (part_at) part_at(part, x);
    x += size.cx;
    height = std::max<int>(height, size.cy);
    if (tab == std::string::npos) break;
    // The first stop right of x; past the given ones, multiples of the last (or the default).
    while (stop < tab_count && tab_stops[stop] <= x) ++stop;
    if (stop < tab_count) {
      x = tab_stops[stop];
    } else {
      // Stops {50, 100} with x = 130 use step 100 and go to 200; an x already on a multiple moves
      // to the next one, and a last stop of 0 or less becomes a step of 1.
      const int step = tab_count > 0 ? std::max(tab_stops[tab_count - 1], 1) : default_tab;
      x = (x / step + 1) * step;
    }
    start = tab + 1;
  }
  // The width is where the last part ends, after any final tab.
  return SIZE{x, height};
}

SIZE CDC::GetTabbedTextExtent(const std::string& text, int tab_count, const int* tab_stops) const {
  return WalkTabbedText(text, tab_count, tab_stops, nullptr);
}

SIZE CDC::TabbedTextOut(int x, int y, const std::string& text, int tab_count, const int* tab_stops, int tab_origin) {
  Record("TabbedTextOut", {1.0 * x, 1.0 * y, 1.0 * tab_origin}, text);
  // Detaching the recorder keeps the inner DrawText calls out of the recording; it is put back
  // afterwards.
  GdiRecorder* recorder = std::exchange(recorder_, nullptr);  // one record for the whole call
  SIZE size = WalkTabbedText(text, tab_count, tab_stops, [&](const std::string& part, int at) {
    if (part.empty()) return;
    // A 1×1 rect drawn with DT_NOCLIP puts the text's top-left at (x + at, y) without clipping it.
    RECT rect{x + at, y, x + at + 1, y + 1};
    DrawText(part, &rect, DT_NOCLIP);
  });
  recorder_ = recorder;
  return size;
}

void CDC::DrawFocusRect(const RECT* rect) {
  if (rect == nullptr) return;
  Record("DrawFocusRect", {1.0 * rect->left, 1.0 * rect->top, 1.0 * rect->right, 1.0 * rect->bottom});
  if (target_ == nullptr || rect->right <= rect->left || rect->bottom <= rect->top) return;
  FlushForPixels();
  const int w = cairo_image_surface_get_width(target_);
  const int h = cairo_image_surface_get_height(target_);
  auto invert = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    unsigned char* row =
        cairo_image_surface_get_data(target_) + static_cast<ptrdiff_t>(y) * cairo_image_surface_get_stride(target_);
    uint32_t& p = reinterpret_cast<uint32_t*>(row)[x];
    // Inverts red, green and blue and forces alpha opaque; inverting twice gives back the colour
    // bits.
    p = 0xFF000000u | (~p & 0x00FFFFFFu);
  };
  // Every other pixel along the outline, counted from the top-left corner.
  std::vector<POINT> outline;
  // Walks the outline clockwise from the top-left corner (top row, right column down, bottom row
  // back, left column up), listing each pixel once.
  for (int x = rect->left; x < rect->right; ++x) outline.push_back({x, rect->top});
  for (int y = rect->top + 1; y < rect->bottom; ++y) outline.push_back({rect->right - 1, y});
  // A single-row or single-column rectangle skips the return edges, which would repeat pixels
  // already listed.
  if (rect->bottom - 1 > rect->top) {
    for (int x = rect->right - 2; x >= rect->left; --x) outline.push_back({x, rect->bottom - 1});
  }
  if (rect->right - 1 > rect->left) {
    for (int y = rect->bottom - 2; y > rect->top; --y) outline.push_back({rect->left, y});
  }
  for (size_t i = 0; i < outline.size(); i += 2) invert(outline[i].x, outline[i].y);
  EndPixels();
}

int CDC::GetDeviceCaps(int index) const {
  // Both resolutions come from the screen's pixels per inch; every other index gives 0.
  return index == LOGPIXELSX || index == LOGPIXELSY ? skin::GetScreenPixelsPerInch() : 0;
}

// ---- window contexts ----

namespace {

// The window's surface of the thread's screen, or a private one of its client size.
cairo_surface_t* WindowTarget(CWnd* window) {
  // Returns a new reference in both cases; the caller must release it.
  skin::Screen* screen = skin::CurrentThreadScreen();
  cairo_surface_t* surface =
      screen != nullptr && window != nullptr ? screen->WindowSurface(window->GetSafeHwnd()) : nullptr;
  if (surface != nullptr) return cairo_surface_reference(surface);
  RECT client{};
  if (window != nullptr) window->GetClientRect(&client);
  return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max<int>(client.right, 1),
                                    std::max<int>(client.bottom, 1));
}

}  // namespace

CPaintDC::CPaintDC(CWnd* window) {
  HWND hwnd = window != nullptr ? window->GetSafeHwnd() : nullptr;
  // Without an update rect the whole client area is taken as needing paint; validating then clears
  // the window's update area.
  if (!skin::GetUpdateRect(hwnd, &paint_rect_, 0) && window != nullptr) window->GetClientRect(&paint_rect_);
  skin::ValidateRect(hwnd, nullptr);
  cairo_surface_t* surface = WindowTarget(window);
  // SetTarget takes its own reference, so WindowTarget's is released straight after.
  SetTarget(surface);
  cairo_surface_destroy(surface);
}

CPaintDC::~CPaintDC() {
  // Marks the screen dirty whether or not anything was drawn.
  if (skin::Screen* screen = skin::CurrentThreadScreen()) screen->MarkDirty();
}

// Unlike CPaintDC, this neither reads nor validates the update area.
CClientDC::CClientDC(CWnd* window) {
  cairo_surface_t* surface = WindowTarget(window);
  SetTarget(surface);
  cairo_surface_destroy(surface);
}

CClientDC::~CClientDC() {
  if (skin::Screen* screen = skin::CurrentThreadScreen()) screen->MarkDirty();
}

}  // namespace toolkit
