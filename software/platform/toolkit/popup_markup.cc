/*
 * Parses notice markup, an XML subset of Border, StackPanel and TextBlock, into a MarkupElement
 * tree, then measures, arranges and paints it through a skin Painter. Font and foreground flow
 * down from containers to text blocks while parsing. Arrange stores each element's box, which
 * Paint reads, so Arrange must run before Paint. Markup that fails to parse still yields a tree: a
 * bordered box around its bare text.
 */
#include "platform/toolkit/popup_markup.h"

#include <cairo.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <pugixml.hpp>

#include "platform/base/logging.h"
#include "platform/skin/control.h"

namespace toolkit {
namespace {

using skin::DT_SINGLELINE;
using skin::DT_VCENTER;
using skin::DT_WORDBREAK;
using skin::LONG;
using skin::UINT;

// Deepest nesting accepted, the root being depth 0, which bounds the recursion of ParseElement.
constexpr int kMaxDepth = 16;

bool ParseColour(const std::string& value, uint32_t* argb) {
  // The skin's colour syntax is tried first; names then match case-insensitively, so white and
  // WHITE both find White.
  if (skin::ParseColorValue(value, argb)) return true;
  static const struct {
    const char* name;
    uint32_t argb;
  } kNamed[] = {{"White", 0xFFFFFFFF},  {"Black", 0xFF000000},  {"Red", 0xFFFF0000},        {"Green", 0xFF008000},
                {"Blue", 0xFF0000FF},   {"Yellow", 0xFFFFFF00}, {"Gray", 0xFF808080},       {"Grey", 0xFF808080},
                {"Orange", 0xFFFFA500}, {"Lime", 0xFF00FF00},   {"Transparent", 0x00FFFFFF}};
  for (const auto& n : kNamed) {
    if (strcasecmp(n.name, value.c_str()) == 0) {
      *argb = n.argb;
      return true;
    }
  }
  return false;
}

// "l, t, r, b" or one value for all four sides.
bool ParseThickness(const std::string& value, RECT* out) {
  int v[4];
  // The four-value form is read first; failing that, a single value such as 4 applies to every
  // side.
  if (skin::ParseIntList(value, v, 4)) {
    *out = {v[0], v[1], v[2], v[3]};
    return true;
  }
  if (skin::ParseIntList(value, v, 1)) {
    *out = {v[0], v[0], v[0], v[0]};
    return true;
  }
  return false;
}

bool ParsePoint(const std::string& value, double* x, double* y) {
  char rest = 0;
  // The trailing %c only matches extra characters: "0,1" converts two values and passes, "0,1x"
  // converts three and is refused.
  return std::sscanf(value.c_str(), " %lf , %lf %c", x, y, &rest) == 2;
}

std::string AllText(const pugi::xml_node& node) {
  std::string text;
  for (pugi::xml_node n : node.children()) {
    // Text and CDATA join in document order through nested elements, so
    // <TextBlock>a<b>c</b>d</TextBlock> yields acd.
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
      text += n.value();
    } else if (n.type() == pugi::node_element) {
      text += AllText(n);
    }
  }
  return text;
}

// The text of markup that does not parse: everything outside angle brackets.
std::string StripTags(const std::string& markup) {
  // A '<' hides everything up to the next '>' and a lone '>' is dropped: "<b>hi</b> x>y" gives "hi
  // xy".
  std::string text;
  bool in_tag = false;
  for (char c : markup) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      text += c;
    }
  }
  return text;
}

bool Fail(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

bool ParseBrush(const pugi::xml_node& brush, MarkupBrush* out, std::string* error) {
  if (strcmp(brush.name(), "LinearGradientBrush") != 0)
    return Fail(error, std::string("unknown brush ") + brush.name());
  out->set = true;
  out->gradient = true;
  // Points are fractions of the filled rectangle (see FillBrush); an absent attribute keeps the
  // brush's default point.
  if (auto a = brush.attribute("StartPoint"); a && !ParsePoint(a.value(), &out->start_x, &out->start_y)) {
    return Fail(error, "bad StartPoint");
  }
  if (auto a = brush.attribute("EndPoint"); a && !ParsePoint(a.value(), &out->end_x, &out->end_y)) {
    return Fail(error, "bad EndPoint");
  }
  for (pugi::xml_node stop : brush.children("GradientStop")) {
    uint32_t colour = 0;
    if (!ParseColour(stop.attribute("Color").as_string(), &colour)) return Fail(error, "bad GradientStop colour");
    // A missing Offset reads 0 and out-of-range offsets are clamped, so 1.5 becomes 1.
    out->stops.push_back({std::clamp(stop.attribute("Offset").as_double(0), 0.0, 1.0), colour});
  }
  if (out->stops.empty()) return Fail(error, "gradient without stops");
  return true;
}

// The font attributes of an element: its own (`prefix` empty) or those it passes on.
bool ReadFont(const pugi::xml_node& node, const std::string& prefix, skin::TFontInfo* font, uint32_t* foreground,
              std::string* error) {
  // With prefix TextBlock. this reads container attributes such as TextBlock.FontSize, meant for
  // the text blocks inside.
  if (auto a = node.attribute((prefix + "FontFamily").c_str())) font->name = a.value();
  if (auto a = node.attribute((prefix + "FontSize").c_str())) {
    int size = 0;
    if (!skin::ParseIntList(a.value(), &size, 1) || size <= 0 || size > 200) return Fail(error, "bad FontSize");
    font->size = size;
  }
  if (auto a = node.attribute((prefix + "FontWeight").c_str())) {
    // Any other weight, such as Normal, turns bold off even when bold was inherited.
    font->bold = strcasecmp(a.value(), "Bold") == 0 || strcasecmp(a.value(), "SemiBold") == 0;
  }
  if (auto a = node.attribute((prefix + "Foreground").c_str())) {
    if (!ParseColour(a.value(), foreground)) return Fail(error, "bad Foreground");
  }
  return true;
}

bool ParseElement(const pugi::xml_node& node, const skin::TFontInfo& font, uint32_t foreground, int depth,
                  MarkupElement* out, std::string* error) {
  if (depth > kMaxDepth) return Fail(error, "nested too deeply");
  const std::string name = node.name();
  if (name == "Border") {
    out->kind = MarkupElement::kBorder;
  } else if (name == "StackPanel") {
    out->kind = MarkupElement::kStackPanel;
  } else if (name == "TextBlock") {
    out->kind = MarkupElement::kTextBlock;
  } else {
    return Fail(error, "unknown element " + name);
  }
  out->font = font;
  out->foreground = foreground;
  if (auto a = node.attribute("Padding"); a && !ParseThickness(a.value(), &out->padding)) {
    return Fail(error, "bad Padding");
  }
  if (auto a = node.attribute("BorderThickness"); a && !ParseThickness(a.value(), &out->thickness)) {
    return Fail(error, "bad BorderThickness");
  }
  if (auto a = node.attribute("BorderBrush")) {
    if (!ParseColour(a.value(), &out->border_brush.color)) return Fail(error, "bad BorderBrush");
    out->border_brush.set = true;
  }
  if (auto a = node.attribute("Background")) {
    if (!ParseColour(a.value(), &out->background.color)) return Fail(error, "bad Background");
    out->background.set = true;
  }
  // A Height from 0 to 10000 replaces the element's measured height, frame included.
  if (auto a = node.attribute("Height")) {
    int height = 0;
    if (!skin::ParseIntList(a.value(), &height, 1) || height < 0 || height > 10000) return Fail(error, "bad Height");
    out->height = height;
  }
  if (out->kind == MarkupElement::kTextBlock) {
    if (!ReadFont(node, "", &out->font, &out->foreground, error)) return false;
    out->wrap = strcasecmp(node.attribute("TextWrapping").as_string(), "Wrap") == 0;
    // Child elements of a TextBlock are not parsed as elements; only their text is kept, so nested
    // tags never fail here.
    out->text = AllText(node);
    return true;
  }
  // What a container passes on to the text blocks inside it.
  skin::TFontInfo inner_font = out->font;
  uint32_t inner_foreground = out->foreground;
  if (!ReadFont(node, "TextBlock.", &inner_font, &inner_foreground, error)) return false;
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    if (name == "Border" && strcmp(child.name(), "Border.Background") == 0) {
      pugi::xml_node brush = child.first_child();
      // Only the first child is read as the brush, and any failure inside it is reported as bad
      // Border.Background, replacing the detail.
      if (!brush || !ParseBrush(brush, &out->background, error)) return Fail(error, "bad Border.Background");
      continue;
    }
    // A second element child of a Border fails; a StackPanel takes any number.
    if (out->kind == MarkupElement::kBorder && !out->children.empty()) return Fail(error, "a Border holds one child");
    MarkupElement element;
    if (!ParseElement(child, inner_font, inner_foreground, depth + 1, &element, error)) return false;
    out->children.push_back(std::move(element));
  }
  return true;
}

void CollectText(const MarkupElement& e, std::vector<std::string>* out) {
  if (e.kind == MarkupElement::kTextBlock) out->push_back(e.text);
  for (const MarkupElement& c : e.children) CollectText(c, out);
}

RECT Inner(const MarkupElement& e, const RECT& r) {
  RECT in{r.left + e.thickness.left + e.padding.left, r.top + e.thickness.top + e.padding.top,
          r.right - e.thickness.right - e.padding.right, r.bottom - e.thickness.bottom - e.padding.bottom};
  // Collapses rather than inverts: r from 0 to 10 with thickness 2 and padding 4 on each side
  // gives left 6 and right 4, raised to 6.
  in.right = std::max(in.right, in.left);
  in.bottom = std::max(in.bottom, in.top);
  return in;
}

UINT TextStyle(const MarkupElement& e) { return e.wrap ? DT_WORDBREAK : (DT_SINGLELINE | DT_VCENTER); }

// Children stack vertically: the width is the widest child's and the height is their sum, plus the
// frame; a 100x20 child inside thickness 2 and padding 4 per side, with no fixed Height, measures
// 112x32.
SIZE MeasureElement(const MarkupElement& e, skin::Painter* measurer, int max_width) {
  const int frame_x = e.thickness.left + e.thickness.right + e.padding.left + e.padding.right;
  const int frame_y = e.thickness.top + e.thickness.bottom + e.padding.top + e.padding.bottom;
  const int inner_width = std::max(0, max_width - frame_x);
  SIZE content;
  if (e.kind == MarkupElement::kTextBlock) {
    // Unwrapped text is measured with width 0 and then capped to the inner width.
    content = measurer->MeasureText(e.text, e.font, e.wrap ? inner_width : 0, TextStyle(e)).size;
    content.cx = std::min<LONG>(content.cx, inner_width);
  } else {
    for (const MarkupElement& c : e.children) {
      SIZE s = MeasureElement(c, measurer, inner_width);
      content.cx = std::max(content.cx, s.cx);
      content.cy += s.cy;
    }
  }
  SIZE size{content.cx + frame_x, content.cy + frame_y};
  if (e.height >= 0) size.cy = e.height;
  return size;
}

void ArrangeElement(MarkupElement& e, skin::Painter* measurer, const RECT& rect) {
  e.box = rect;
  const RECT in = Inner(e, rect);
  LONG y = in.top;
  for (MarkupElement& c : e.children) {
    // A Border's child fills all the inner height; StackPanel children take their measured heights
    // one under another and may run past the bottom.
    const LONG height =
        e.kind == MarkupElement::kBorder ? in.bottom - in.top : MeasureElement(c, measurer, in.right - in.left).cy;
    ArrangeElement(c, measurer, {in.left, y, in.right, y + height});
    y += height;
  }
}

void FillBrush(skin::Painter* painter, const MarkupBrush& brush, const RECT& r) {
  if (!brush.set || r.right <= r.left || r.bottom <= r.top) return;
  if (!brush.gradient) {
    painter->FillRect(r, brush.color);
    return;
  }
  cairo_t* cr = painter->cairo();
  // Unlike the FillRect branch, this path shifts r by the painter's origin before handing it to
  // cairo.
  const skin::POINT o = painter->GetOrigin();
  const double x = r.left + o.x, y = r.top + o.y, w = r.right - r.left, h = r.bottom - r.top;
  // Points scale with the rectangle: StartPoint 0,0 and EndPoint 0,1 over a 100x40 box with origin
  // 0,0 run from y 0 down to y 40.
  cairo_pattern_t* pattern = cairo_pattern_create_linear(x + brush.start_x * w, y + brush.start_y * h,
                                                         x + brush.end_x * w, y + brush.end_y * h);
  for (const auto& [offset, c] : brush.stops) {
    cairo_pattern_add_color_stop_rgba(pattern, offset, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                                      (c & 0xFF) / 255.0, (c >> 24) / 255.0);
  }
  cairo_save(cr);
  cairo_set_source(cr, pattern);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_pattern_destroy(pattern);
}

void PaintElement(const MarkupElement& e, skin::Painter* painter) {
  const RECT& r = e.box;
  FillBrush(painter, e.background, r);
  if (e.border_brush.set) {
    const RECT& t = e.thickness;
    // The top and bottom bands span the full width and the side bands only the height between
    // them, so corners are painted once.
    painter->FillRect({r.left, r.top, r.right, r.top + t.top}, e.border_brush.color);
    painter->FillRect({r.left, r.bottom - t.bottom, r.right, r.bottom}, e.border_brush.color);
    painter->FillRect({r.left, r.top + t.top, r.left + t.left, r.bottom - t.bottom}, e.border_brush.color);
    painter->FillRect({r.right - t.right, r.top + t.top, r.right, r.bottom - t.bottom}, e.border_brush.color);
  }
  if (e.kind == MarkupElement::kTextBlock) {
    painter->DrawText(Inner(e, r), e.text, e.foreground, e.font, TextStyle(e));
  }
  for (const MarkupElement& c : e.children) PaintElement(c, painter);
}

}  // namespace

bool PopupMarkup::Parse(const std::string& markup) {
  // Cleared so a repeated Parse on the same object starts from nothing.
  root_ = MarkupElement{};
  pugi::xml_document doc;
  std::string error;
  pugi::xml_parse_result parsed = doc.load_buffer(markup.data(), markup.size());
  const skin::TFontInfo font{skin::kDefaultFontFamily, 12, false};
  // Fails on XML errors, an empty document, or any element or attribute ParseElement refuses; on
  // failure the fallback below still gives a paintable tree.
  if (parsed && doc.document_element() && ParseElement(doc.document_element(), font, 0xFF000000, 0, &root_, &error)) {
    return true;
  }
  LOG(WARNING) << "pop-up markup not understood (" << (parsed ? error : parsed.description()) << "); its text is shown";
  // The notices' usual look around the bare text.
  root_ = MarkupElement{};
  root_.kind = MarkupElement::kBorder;
  root_.padding = {4, 4, 4, 4};
  root_.thickness = {2, 2, 2, 2};
  root_.border_brush.set = true;
  root_.border_brush.color = 0xFF828493;
  root_.background.set = true;
  root_.background.color = 0xFF333539;
  MarkupElement text;
  text.kind = MarkupElement::kTextBlock;
  text.padding = {1, 10, 1, 10};
  text.font = {skin::kDefaultFontFamily, 20, false};
  text.foreground = 0xFFFFFFFF;
  text.wrap = true;
  // Well-formed but unsupported XML keeps all its document text; markup that is not XML has its
  // tags stripped by hand.
  text.text = parsed ? AllText(doc) : StripTags(markup);
  root_.children.push_back(std::move(text));
  return false;
}

std::string PopupMarkup::Text() const {
  std::vector<std::string> lines;
  CollectText(root_, &lines);
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "\n" : "") + lines[i];
  return text;
}

SIZE PopupMarkup::Measure(skin::Painter* measurer, int max_width) const {
  return MeasureElement(root_, measurer, max_width);
}

void PopupMarkup::Arrange(skin::Painter* measurer, const RECT& rect) { ArrangeElement(root_, measurer, rect); }

void PopupMarkup::Paint(skin::Painter* painter) const { PaintElement(root_, painter); }

}  // namespace toolkit
