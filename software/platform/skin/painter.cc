/*
 * Draws fills, stretched PNG images, strokes and Pango text onto a cairo context, with every
 * rectangle shifted by the painter's origin. Each text call builds one Pango layout whose runs
 * carry their own font and colour attributes, and font names that are not installed map to the
 * default family. Two process-wide caches, each under its own lock, hold the installed family
 * names (listed on first use) and decoded images keyed by host path and mask. A Painter saves the
 * cairo state when made and restores it when destroyed, after undoing any clips left open, so it
 * must not outlive its context.
 */
#include "platform/skin/painter.h"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>

#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/base/thread_annotations.h"
#include "platform/skin/control.h"

namespace skin {
namespace {

// Families the skins and notices name that this system does not ship: all are drawn with the
// CJK font, which holds both the Latin and the Chinese glyphs.
constexpr const char* kFontAliases[] = {"Microsoft YaHei", "微软雅黑", "SimSun",      "宋体", "SimHei", "黑体",
                                        "Tahoma",          "Arial",    "MS Shell Dlg"};

// The set compares case-insensitively, so "arial" finds an installed "Arial".
struct FontFamilies {
  base::Lock mu;
  bool listed GUARDED_BY(mu) = false;
  std::set<std::string, bool (*)(const std::string&, const std::string&)> installed GUARDED_BY(mu){
      [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; }};
};

FontFamilies& TheFamilies() {
  static FontFamilies* families = new FontFamilies;
  return *families;
}

struct ImageCache {
  base::Lock mu;
  // Shared by every window and thread; a failed load is stored as null so it is neither retried
  // nor logged again, and nothing here frees a surface.
  std::map<std::string, cairo_surface_t*> images GUARDED_BY(mu);  // null: cannot be loaded
};

ImageCache& TheImages() {
  static ImageCache* cache = new ImageCache;
  return *cache;
}

// A zero alpha byte marks a colour written without alpha; strokes and DrawRuns draw it fully
// opaque, while FillRect draws nothing for it.
bool IsOpaqueColour(uint32_t argb) { return (argb >> 24) == 0; }

void SetColour(cairo_t* cr, uint32_t argb, bool zero_alpha_opaque) {
  double a = (argb >> 24) / 255.0;
  if (zero_alpha_opaque && IsOpaqueColour(argb)) a = 1.0;
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0, a);
}

PangoFontDescription* MakeFontDescription(const TFontInfo& font) {
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, ResolveFontFamily(font.name).c_str());
  // Absolute size is in device units, so font.size counts pixels; sizes below 1 become 1.
  pango_font_description_set_absolute_size(desc, std::max(font.size, 1) * PANGO_SCALE);
  pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  return desc;
}

const TFontInfo& FontOf(CPaintManagerUI* manager, int index) {
  static const TFontInfo kDefault{kDefaultFontFamily, 12, false};
  return manager != nullptr ? manager->GetFont(index) : kDefault;
}

struct LayoutDeleter {
  void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

// One layout of the runs: colour and font per run; a single line drops its line breaks.
LayoutPtr MakeLayout(cairo_t* cr, CPaintManagerUI* manager, const std::vector<RichTextRun>& runs,
                     const TFontInfo* font_override, int width, UINT style) {
  // Runs are joined into one string, and each run's font and colour become attributes over its
  // byte range.
  LayoutPtr layout(pango_cairo_create_layout(cr));
  const bool single = (style & DT_SINGLELINE) != 0;
  std::string text;
  PangoAttrList* attrs = pango_attr_list_new();
  bool base_set = false;
  for (const RichTextRun& run : runs) {
    std::string piece = run.text;
    // A single line replaces line breaks with spaces, except that a run which is exactly "\n" is
    // dropped.
    if (single)
      std::replace_if(
          piece.begin(), piece.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    if (single && run.text == "\n") continue;
    const TFontInfo& font = font_override != nullptr ? *font_override : FontOf(manager, run.font);
    PangoFontDescription* desc = MakeFontDescription(font);
    if (!base_set) {
      pango_layout_set_font_description(layout.get(), desc);
      base_set = true;
    }
    // Pango attribute indices are byte offsets into the UTF-8 text, so text.size() gives them
    // directly.
    const auto start = static_cast<guint>(text.size());
    text += piece;
    const auto end = static_cast<guint>(text.size());
    PangoAttribute* attr = pango_attr_font_desc_new(desc);
    attr->start_index = start;
    attr->end_index = end;
    pango_attr_list_insert(attrs, attr);
    pango_font_description_free(desc);
    const uint32_t c = run.color;
    // Multiplying by 257 maps 0..255 onto Pango's 0..65535: 0xFF gives 65535 and 0x80 gives 32896.
    attr = pango_attr_foreground_new(static_cast<guint16>(((c >> 16) & 0xFF) * 257),
                                     static_cast<guint16>(((c >> 8) & 0xFF) * 257),
                                     static_cast<guint16>((c & 0xFF) * 257));
    attr->start_index = start;
    attr->end_index = end;
    pango_attr_list_insert(attrs, attr);
    // An alpha attribute is added only for partial alpha; alpha 0 and 0xFF both draw fully opaque.
    if (!IsOpaqueColour(c) && (c >> 24) != 0xFF) {
      attr = pango_attr_foreground_alpha_new(static_cast<guint16>((c >> 24) * 257));
      attr->start_index = start;
      attr->end_index = end;
      pango_attr_list_insert(attrs, attr);
    }
  }
  // With no runs at all, the layout still gets the font at index -1, so even empty text has a
  // font.
  if (!base_set) {
    PangoFontDescription* desc = MakeFontDescription(FontOf(manager, -1));
    pango_layout_set_font_description(layout.get(), desc);
    pango_font_description_free(desc);
  }
  pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
  pango_layout_set_attributes(layout.get(), attrs);
  pango_attr_list_unref(attrs);
  // Only multi-line text with a positive width wraps and is aligned by Pango; otherwise the width
  // stays unset and DrawLayout aligns the single line itself.
  if (!single && width > 0) {
    pango_layout_set_width(layout.get(), width * PANGO_SCALE);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout.get(), (style & DT_CENTER)  ? PANGO_ALIGN_CENTER
                                             : (style & DT_RIGHT) ? PANGO_ALIGN_RIGHT
                                                                  : PANGO_ALIGN_LEFT);
  }
  return layout;
}

cairo_surface_t* LoadPng(const std::string& path, uint32_t mask) {
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
  // A missing or non-PNG file yields an error surface, which is freed here so that null alone
  // means failure.
  if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(png);
    return nullptr;
  }
  const int w = cairo_image_surface_get_width(png);
  const int h = cairo_image_surface_get_height(png);
  // Always ARGB32, so the mask can make pixels transparent.
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(image);
  cairo_set_source_surface(cr, png, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(png);
  if (mask != 0) {
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
      for (int x = 0; x < w; ++x) {
        // Only fully opaque pixels whose RGB equals the mask's RGB become transparent, and the
        // mask's alpha byte is ignored; at full alpha cairo's premultiplied pixels hold their
        // plain RGB, so the comparison is exact.
        if ((row[x] >> 24) == 0xFF && (row[x] & 0x00FFFFFFu) == (mask & 0x00FFFFFFu)) row[x] = 0;
      }
    }
    cairo_surface_mark_dirty(image);
  }
  return image;
}

}  // namespace

std::string ResolveFontFamily(const std::string& family) {
  FontFamilies& f = TheFamilies();
  base::AutoLock lock(f.mu);
  // The family list is read once per process, under the lock, on the first call.
  if (!f.listed) {
    f.listed = true;
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_font_map_list_families(pango_cairo_font_map_get_default(), &families, &count);
    for (int i = 0; i < count; ++i) f.installed.insert(pango_font_family_get_name(families[i]));
    g_free(families);
  }
  // An installed name, matched in any case, is returned as given; any other name, empty included,
  // gets the default family.
  if (!family.empty() && f.installed.count(family) != 0) return family;
  for (const char* alias : kFontAliases) {
    if (strcasecmp(alias, family.c_str()) == 0) return kDefaultFontFamily;
  }
  return kDefaultFontFamily;
}

cairo_surface_t* LoadSkinImage(CPaintManagerUI* manager, const std::string& spec) {
  if (manager == nullptr || spec.empty()) return nullptr;
  const TImageInfo* info = manager->GetImageEx(spec);
  if (info == nullptr) return nullptr;
  // Keying by both path and mask loads one file once for each distinct mask.
  const std::string key = info->path + "|" + std::to_string(info->mask);
  ImageCache& cache = TheImages();
  // The lock is held through loading, so two threads never decode the same key twice.
  base::AutoLock lock(cache.mu);
  auto it = cache.images.find(key);
  if (it != cache.images.end()) return it->second;
  cairo_surface_t* image = info->exists ? LoadPng(info->path, info->mask) : nullptr;
  if (image == nullptr) LOG(WARNING) << "image " << info->file << " is missing or no PNG; it is not drawn";
  cache.images[key] = image;
  return image;
}

Painter::Painter(cairo_t* cr, CPaintManagerUI* manager) : cr_(cr), manager_(manager) { cairo_save(cr_); }

Painter::~Painter() {
  while (clips_ > 0) Restore();
  cairo_restore(cr_);
}

RECT Painter::Moved(const RECT& r) const {
  // Shifts a control-space rectangle by the origin: with origin (5, 10), {0,0,20,20} becomes
  // {5,10,25,30}.
  return {r.left + origin_.x, r.top + origin_.y, r.right + origin_.x, r.bottom + origin_.y};
}

void Painter::Clip(const RECT& rect) {
  const RECT r = Moved(rect);
  cairo_save(cr_);
  // A reversed rectangle is clamped to zero size, which clips everything away until Restore.
  cairo_rectangle(cr_, r.left, r.top, std::max(0, r.right - r.left), std::max(0, r.bottom - r.top));
  cairo_clip(cr_);
  ++clips_;
}

void Painter::Restore() {
  // Extra Restore calls are ignored, so they never pop the constructor's save.
  if (clips_ == 0) return;
  cairo_restore(cr_);
  --clips_;
}

void Painter::FillRect(const RECT& rect, uint32_t argb) {
  // A zero-alpha fill draws nothing.
  if ((argb >> 24) == 0) return;
  const RECT r = Moved(rect);
  if (r.right <= r.left || r.bottom <= r.top) return;
  SetColour(cr_, argb, false);
  cairo_rectangle(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top);
  cairo_fill(cr_);
}

void Painter::DrawImage(const RECT& rect, const std::string& spec) {
  cairo_surface_t* image = LoadSkinImage(manager_, spec);
  const RECT r = Moved(rect);
  if (image == nullptr || r.right <= r.left || r.bottom <= r.top) return;
  const int w = cairo_image_surface_get_width(image);
  const int h = cairo_image_surface_get_height(image);
  if (w <= 0 || h <= 0) return;
  cairo_save(cr_);
  cairo_rectangle(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top);
  cairo_clip(cr_);
  cairo_translate(cr_, r.left, r.top);
  // The whole image is stretched to the rectangle: a 10x10 image drawn into 40x20 is scaled 4
  // across and 2 down.
  cairo_scale(cr_, static_cast<double>(r.right - r.left) / w, static_cast<double>(r.bottom - r.top) / h);
  cairo_set_source_surface(cr_, image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);  // stretched edges stay sharp
  cairo_paint(cr_);
  cairo_restore(cr_);
}

void Painter::DrawText(const RECT& rect, const std::string& text, uint32_t argb, int font, UINT style) {
  if (text.empty()) return;
  DrawRuns(rect, {RichTextRun{text, argb, font}}, style);
}

void Painter::DrawText(const RECT& rect, const std::string& text, uint32_t argb, const TFontInfo& font, UINT style) {
  if (text.empty()) return;
  // The given font overrides every run's font index.
  LayoutPtr layout = MakeLayout(cr_, manager_, {RichTextRun{text, argb, -1}}, &font, rect.right - rect.left, style);
  DrawLayout(rect, layout.get(), style);
}

void Painter::DrawRichText(const RECT& rect, const std::string& markup, uint32_t base_argb, int font, UINT style) {
  DrawRuns(rect, ParseRichText(markup, base_argb, font), style);
}

void Painter::DrawRuns(const RECT& rect, const std::vector<RichTextRun>& runs, UINT style) {
  if (runs.empty()) return;
  std::vector<RichTextRun> opaque = runs;
  for (RichTextRun& run : opaque) {
    // A zero alpha byte becomes 0xFF, so such colours draw opaque.
    if (IsOpaqueColour(run.color)) run.color |= 0xFF000000u;
  }
  LayoutPtr layout = MakeLayout(cr_, manager_, opaque, nullptr, rect.right - rect.left, style);
  DrawLayout(rect, layout.get(), style);
}

void Painter::DrawLayout(const RECT& rect, void* opaque_layout, UINT style) {
  auto* layout = static_cast<PangoLayout*>(opaque_layout);
  const RECT r = Moved(rect);
  if (r.right <= r.left || r.bottom <= r.top) return;
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  double x = r.left;
  // A width of -1 means MakeLayout set none, so horizontal alignment is done here.
  if (pango_layout_get_width(layout) < 0) {
    // One line without a width: aligned here.
    if (style & DT_CENTER) x = r.left + ((r.right - r.left) - logical.width) / 2.0;
    if (style & DT_RIGHT) x = r.right - logical.width;
    // Subtracting logical.x puts the layout's logical left edge, not its origin, at x.
    x -= logical.x;
  }
  double y = r.top;
  // Vertical centring: a 30-pixel rectangle with 16-pixel text starts 7 pixels down.
  if (style & DT_VCENTER) y = r.top + ((r.bottom - r.top) - logical.height) / 2.0;
  if (style & DT_BOTTOM) y = r.bottom - logical.height;
  cairo_save(cr_);
  cairo_rectangle(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top);
  cairo_clip(cr_);
  cairo_set_source_rgb(cr_, 0, 0, 0);
  cairo_move_to(cr_, std::floor(x), std::floor(y));
  pango_cairo_show_layout(cr_, layout);
  cairo_restore(cr_);
}

TextExtent Painter::MeasureRuns(const std::vector<RichTextRun>& runs, int width, UINT style) const {
  LayoutPtr layout = MakeLayout(cr_, manager_, runs, nullptr, width, style);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
  // Also counts glyphs that no available font could draw, so callers can detect missing
  // characters.
  return {{logical.width, logical.height}, pango_layout_get_unknown_glyphs_count(layout.get())};
}

TextExtent Painter::MeasureText(const std::string& text, const TFontInfo& font, int width, UINT style) const {
  LayoutPtr layout = MakeLayout(cr_, manager_, {RichTextRun{text, 0xFF000000u, -1}}, &font, width, style);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
  return {{logical.width, logical.height}, pango_layout_get_unknown_glyphs_count(layout.get())};
}

namespace {

// Stroke set-up shared by lines, outlines and polylines: crisp pixels, odd widths centred on
// pixel centres.
double BeginStroke(cairo_t* cr, int width, uint32_t argb, LineStyle style) {
  width = std::max(width, 1);
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  if (style == LineStyle::kDotted) {
    const double dash[] = {1.0, 1.0};
    cairo_set_dash(cr, dash, 2, 0);
  }
  SetColour(cr, argb, true);
  // Offset for odd widths: a 1-pixel line at y = 3 is stroked at 3.5, filling row 3 exactly
  // instead of half of rows 2 and 3.
  return width % 2 == 1 ? 0.5 : 0.0;
}

void EndStroke(cairo_t* cr) {
  // Pops the save made in BeginStroke, so every BeginStroke needs one EndStroke.
  cairo_stroke(cr);
  cairo_restore(cr);
}

}  // namespace

void Painter::DrawLine(POINT from, POINT to, int width, uint32_t argb, LineStyle style) {
  const double half = BeginStroke(cr_, width, argb, style);
  cairo_move_to(cr_, from.x + origin_.x + half, from.y + origin_.y + half);
  cairo_line_to(cr_, to.x + origin_.x + half, to.y + origin_.y + half);
  EndStroke(cr_);
}

void Painter::DrawRect(const RECT& rect, int width, uint32_t argb, LineStyle style) {
  const RECT r = Moved(rect);
  width = std::max(width, 1);
  // A rectangle smaller than the line width draws nothing.
  if (r.right - r.left < width || r.bottom - r.top < width) return;
  BeginStroke(cr_, width, argb, style);
  // Inset by half the width so the stroke lies inside the rectangle: width 2 over x 0..10 puts the
  // path at 1..9, and the stroke covers 0..10.
  const double inset = width / 2.0;
  cairo_rectangle(cr_, r.left + inset, r.top + inset, r.right - r.left - width, r.bottom - r.top - width);
  EndStroke(cr_);
}

void Painter::DrawPolyline(const std::vector<POINT>& points, int width, uint32_t argb) {
  if (points.size() < 2) return;
  const double half = BeginStroke(cr_, width, argb, LineStyle::kSolid);
  cairo_move_to(cr_, points[0].x + origin_.x + half, points[0].y + origin_.y + half);
  for (size_t i = 1; i < points.size(); ++i) {
    cairo_line_to(cr_, points[i].x + origin_.x + half, points[i].y + origin_.y + half);
  }
  EndStroke(cr_);
}

}  // namespace skin
