// GDI drawing over cairo image surfaces: device contexts, bitmaps, solid brushes and pens.
//
// A device context draws into a target surface: the window's surface of the thread's screen
// (paint and client contexts, skin/screen.h), or the bitmap selected into a memory context.
// Lines, pixels, fills and copies are exact pixel operations (a line is our own Bresenham and
// leaves out its end point, as GDI's does); text goes through pango in the default font.
// Pens are drawn 1 pixel wide and solid whatever their width and style.
//
// Threads: a context, and the bitmaps selected into it, belong to one thread at a time. A
// recorder (gdi_recorder.h) may be shared.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "platform/toolkit/gdi_types.h"

typedef struct _cairo_surface cairo_surface_t;

namespace toolkit {

class CDC;
class CWnd;
class GdiRecorder;

class CBitmap {
 public:
  CBitmap() = default;
  ~CBitmap();
  CBitmap(const CBitmap&) = delete;
  CBitmap& operator=(const CBitmap&) = delete;

  // A black bitmap of the given size (the context only names the kind, which is always the
  // screen's). False for a size of 0 or less, or when the memory cannot be had.
  BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
  BOOL DeleteObject();
  cairo_surface_t* surface() const { return surface_; }
  SIZE GetSize() const;
  // Identifies the bitmap in recordings.
  int id() const { return id_; }

 private:
  cairo_surface_t* surface_ = nullptr;
  int id_ = 0;
};

class CBrush {
 public:
  CBrush() = default;
  explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
  BOOL CreateSolidBrush(COLORREF color) {
    color_ = color;
    return 1;
  }
  COLORREF color() const { return color_; }

 private:
  COLORREF color_ = RGB(255, 255, 255);
};

class CPen {
 public:
  CPen() = default;
  CPen(int style, int width, COLORREF color) { CreatePen(style, width, color); }
  BOOL CreatePen(int style, int width, COLORREF color) {
    style_ = style;
    width_ = width;
    color_ = color;
    return 1;
  }
  COLORREF color() const { return color_; }
  int width() const { return width_; }

 private:
  int style_ = PS_SOLID;
  int width_ = 1;
  COLORREF color_ = RGB(0, 0, 0);
};

class CDC {
 public:
  CDC();
  virtual ~CDC();
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  // A memory context with no bitmap (drawing does nothing until one is selected). It records
  // into `dc`'s recorder, if any.
  BOOL CreateCompatibleDC(CDC* dc);
  BOOL DeleteDC();

  // Each returns what was selected before (null for the initial object).
  CBitmap* SelectObject(CBitmap* bitmap);
  CPen* SelectObject(CPen* pen);
  CBrush* SelectObject(CBrush* brush);

  // Copies a block of `src`'s target (SRCCOPY only; other operations copy too).
  BOOL BitBlt(int x, int y, int width, int height, CDC* src, int xsrc, int ysrc, DWORD rop);
  void FillRect(const RECT* rect, CBrush* brush);
  void FillSolidRect(const RECT* rect, COLORREF color);
  // A one-pixel frame just inside `rect`: its top and left edges in one colour, its right and
  // bottom edges in the other.
  void Draw3dRect(const RECT* rect, COLORREF top_left, COLORREF bottom_right);
  POINT MoveTo(int x, int y);
  // Draws with the selected pen from the current position up to (not including) the point,
  // which becomes the current position.
  BOOL LineTo(int x, int y);
  COLORREF SetPixel(int x, int y, COLORREF color);
  // The pixel's colour; 0xFFFFFFFF (CLR_INVALID) outside the target.
  COLORREF GetPixel(int x, int y) const;

  COLORREF SetTextColor(COLORREF color);
  COLORREF SetBkColor(COLORREF color);
  int SetBkMode(int mode);
  COLORREF GetTextColor() const { return text_color_; }
  COLORREF GetBkColor() const { return bk_color_; }
  int GetBkMode() const { return bk_mode_; }

  // Text in `rect` with the DT_* format; in opaque mode the text's cell is filled with the
  // background colour first. DT_CALCRECT only sets `rect`'s right and bottom to what the text
  // needs. Returns the text's height.
  int DrawText(const std::string& text, RECT* rect, UINT format);
  SIZE GetTextExtent(const std::string& text) const;
  // Tabs advance to the given stops (pixels), or to multiples of the last one, or of eight
  // average characters when none is given.
  SIZE GetTabbedTextExtent(const std::string& text, int tab_count, const int* tab_stops) const;
  SIZE TabbedTextOut(int x, int y, const std::string& text, int tab_count, const int* tab_stops, int tab_origin);
  // Inverts every other pixel of the rectangle's outline (a second call takes it away).
  void DrawFocusRect(const RECT* rect);

  int GetDeviceCaps(int index) const;

  // Where drawing goes; null when nothing is selected.
  cairo_surface_t* target() const { return target_; }
  GdiRecorder* recorder() const { return recorder_; }
  int dc_id() const { return dc_id_; }
  // Notes one primitive in the recorder, if any.
  void Record(const char* op, std::initializer_list<double> args, const std::string& text = std::string()) const;

 protected:
  // Paint and client contexts draw into a window's surface (referenced while selected).
  void SetTarget(cairo_surface_t* surface);
  // Records what this context draws (and contexts made compatible with it) into `recorder`.
  void AttachRecorder(GdiRecorder* recorder);

 private:
  void PutPixel(int x, int y, uint32_t argb);
  void FlushForPixels();
  void EndPixels();
  SIZE MeasureText(const std::string& text) const;
  // Calls `part_at` with each tab-separated part and its x offset; the whole extent.
  SIZE WalkTabbedText(const std::string& text, int tab_count, const int* tab_stops,
                      const std::function<void(const std::string&, int)>& part_at) const;

  cairo_surface_t* target_ = nullptr;
  bool memory_ = false;
  CBitmap* bitmap_ = nullptr;
  CPen* pen_ = nullptr;
  CBrush* brush_ = nullptr;
  POINT position_;
  COLORREF text_color_ = RGB(0, 0, 0);
  COLORREF bk_color_ = RGB(255, 255, 255);
  int bk_mode_ = OPAQUE;
  GdiRecorder* recorder_ = nullptr;
  int dc_id_ = 0;
};

// The context of one WM_PAINT: made in the handler, it validates the window; its target is the
// window's surface (or a private one of the client size when the thread draws nowhere).
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* window);
  ~CPaintDC() override;

  // The area that needed painting, in client coordinates.
  const RECT& paint_rect() const { return paint_rect_; }

 private:
  RECT paint_rect_;
};

// Draws into a window's surface outside WM_PAINT (owner thread).
class CClientDC : public CDC {
 public:
  explicit CClientDC(CWnd* window);
  ~CClientDC() override;
};

}  // namespace toolkit
