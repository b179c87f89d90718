// Drawing into one window's surface, on cairo and pango.
//
// A painter exists for one WM_PAINT: the paint manager makes it over the window's surface
// (screen.h), clipped to the area being painted, and hands it to the controls' `DoPaint`.
// Coordinates are the window's client coordinates moved by the origin; a custom control sets
// the origin to its own top-left corner (`ScopedOrigin`) to draw relative to itself.
//
// Colours are 0xAARRGGBB. Text, lines and outlines treat an alpha of 0 as opaque (colours
// written as 0xRRGGBB); a fill with alpha 0 draws nothing (no background).
//
// Fonts: the window's font table by index (paint_manager.h); a family that is not installed is
// drawn with the CJK font. Sizes are pixel heights. Images: PNG files of the skin folder, loaded
// once per process; a description's mask colour is drawn transparent; a missing image is
// logged once and not drawn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/skin/paint_manager.h"
#include "platform/skin/rich_text.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace skin {

// The font drawn for every family that is not installed, and for the default font.
constexpr char kDefaultFontFamily[] = "WenQuanYi Micro Hei";

// The installed family for a requested one: itself when installed, else the alias table's
// choice (the CJK font).
std::string ResolveFontFamily(const std::string& family);

enum class LineStyle { kSolid, kDotted };

// What a laid-out text needs.
struct TextExtent {
  SIZE size;
  int unknown_glyphs = 0;  // characters no installed font can show
};

class Painter {
 public:
  // Draws through `cr` (not owned); fonts and images come from `manager` (may be null: then
  // only the default font and no images).
  Painter(cairo_t* cr, CPaintManagerUI* manager);
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  cairo_t* cairo() const { return cr_; }
  CPaintManagerUI* manager() const { return manager_; }

  POINT GetOrigin() const { return origin_; }
  void SetOrigin(POINT origin) { origin_ = origin; }

  // Moves the origin to the top-left corner of `rect` (client coordinates) while it lives.
  class ScopedOrigin {
   public:
    ScopedOrigin(Painter* painter, const RECT& rect) : painter_(painter), saved_(painter->GetOrigin()) {
      painter_->SetOrigin({rect.left, rect.top});
    }
    ~ScopedOrigin() { painter_->SetOrigin(saved_); }
    ScopedOrigin(const ScopedOrigin&) = delete;
    ScopedOrigin& operator=(const ScopedOrigin&) = delete;

   private:
    Painter* painter_;
    POINT saved_;
  };

  // Limits drawing to `rect` (origin applied) on top of the current limit; `Restore` undoes the
  // last `Clip`.
  void Clip(const RECT& rect);
  void Restore();

  void FillRect(const RECT& rect, uint32_t argb);
  // The image of a skin description ("x.png" or "file='x.png' mask='0x...'") scaled into `rect`.
  void DrawImage(const RECT& rect, const std::string& spec);
  // Plain text in one font of the window's table (-1: the default font).
  void DrawText(const RECT& rect, const std::string& text, uint32_t argb, int font, UINT style);
  // Text in a font given by family, pixel size and weight.
  void DrawText(const RECT& rect, const std::string& text, uint32_t argb, const TFontInfo& font, UINT style);
  // Rich-text markup (rich_text.h) with a base colour and font.
  void DrawRichText(const RECT& rect, const std::string& markup, uint32_t base_argb, int font, UINT style);
  void DrawRuns(const RECT& rect, const std::vector<RichTextRun>& runs, UINT style);
  // Lines 1 pixel wide or more; a dotted line alternates one pixel on, one off.
  void DrawLine(POINT from, POINT to, int width, uint32_t argb, LineStyle style = LineStyle::kSolid);
  // The outline of `rect`, inside it.
  void DrawRect(const RECT& rect, int width, uint32_t argb, LineStyle style = LineStyle::kSolid);
  void DrawPolyline(const std::vector<POINT>& points, int width, uint32_t argb);

  // The size runs take laid out in `width` pixels (0: one line without limit) with `style`.
  TextExtent MeasureRuns(const std::vector<RichTextRun>& runs, int width, UINT style) const;
  TextExtent MeasureText(const std::string& text, const TFontInfo& font, int width, UINT style) const;

 private:
  void DrawLayout(const RECT& rect, void* layout, UINT style);
  RECT Moved(const RECT& rect) const;

  cairo_t* cr_;
  CPaintManagerUI* manager_;
  POINT origin_;
  int clips_ = 0;
};

// The decoded image of a skin description, loaded once per process (null when the file is
// missing or no PNG). The surface belongs to the cache.
cairo_surface_t* LoadSkinImage(CPaintManagerUI* manager, const std::string& spec);

}  // namespace skin
