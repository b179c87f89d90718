// The markup of pop-up notices: the subset of the kit's XAML-like markup the notices use.
//
//   Border      Padding, BorderThickness, BorderBrush, Background, Height; one child
//   Border.Background with a LinearGradientBrush (StartPoint, EndPoint "x, y" in 0..1 of the
//               border) of GradientStops (Color, Offset)
//   StackPanel  children stacked from the top; TextBlock.FontFamily, TextBlock.FontSize,
//               TextBlock.Foreground, TextBlock.FontWeight pass to the text blocks inside
//   TextBlock   its text; Padding "l, t, r, b" (or one value), FontFamily, FontSize,
//               Foreground, FontWeight ("Bold"), TextWrapping ("Wrap")
// Colours are "#RRGGBB", "#AARRGGBB" or a name (White, Black, ...). Every element takes the
// whole width it is given; heights are fitted to the content.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/skin/paint_manager.h"
#include "platform/skin/painter.h"

namespace toolkit {

using skin::RECT;
using skin::SIZE;

struct MarkupBrush {
  bool set = false;
  uint32_t color = 0;  // 0xAARRGGBB, without a gradient
  bool gradient = false;
  double start_x = 0, start_y = 0, end_x = 0, end_y = 1;
  std::vector<std::pair<double, uint32_t>> stops;  // offset, colour
};

struct MarkupElement {
  enum Kind { kBorder, kStackPanel, kTextBlock } kind = kBorder;
  RECT padding;
  RECT thickness;
  MarkupBrush border_brush;
  MarkupBrush background;
  int height = -1;  // -1: fitted to the content
  skin::TFontInfo font;
  uint32_t foreground = 0xFF000000;
  bool wrap = false;
  std::string text;
  std::vector<MarkupElement> children;
  RECT box;  // where it was arranged, in the notice's coordinates
};

class PopupMarkup {
 public:
  // False (with a log line) when the markup is no markup of the subset: the notice then shows
  // the markup's text content in the notices' usual look.
  bool Parse(const std::string& markup);
  // The texts of the text blocks, one a line.
  std::string Text() const;
  const MarkupElement& root() const { return root_; }

  // The size the content wants within `max_width`.
  SIZE Measure(skin::Painter* measurer, int max_width) const;
  // Places every element inside `rect`.
  void Arrange(skin::Painter* measurer, const RECT& rect);
  void Paint(skin::Painter* painter) const;

 private:
  MarkupElement root_;
};

}  // namespace toolkit
