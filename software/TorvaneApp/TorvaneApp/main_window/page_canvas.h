// What the main window's painted pages draw with. In the program it is the window's painter
// (SkinPageCanvas); tests put in a canvas of their own that records the calls. Coordinates are
// the painter's, after the page moved the origin to its own top-left corner. User-interface
// thread, for the span of one paint.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/skin/painter.h"

class PageCanvas {
 public:
  virtual ~PageCanvas() = default;
  // An image of the skin folder scaled into `rect`.
  virtual void DrawImage(const skin::RECT& rect, const std::string& image) = 0;
  // Rich-text markup over a base colour, in the default font.
  virtual void DrawRichText(const skin::RECT& rect, const std::string& markup, uint32_t base_argb,
                            skin::UINT style) = 0;
  virtual void DrawLine(skin::POINT from, skin::POINT to, int width, uint32_t argb,
                        skin::LineStyle style = skin::LineStyle::kSolid) = 0;
  // The outline of `rect`, inside it.
  virtual void DrawRect(const skin::RECT& rect, int width, uint32_t argb) = 0;
  virtual void DrawPolyline(const std::vector<skin::POINT>& points, int width, uint32_t argb) = 0;
};

// Draws through a painter (not owned) with the origin at `origin` (client coordinates) while it
// lives.
class SkinPageCanvas : public PageCanvas {
 public:
  SkinPageCanvas(skin::Painter* painter, const skin::RECT& origin) : painter_(painter), origin_(painter, origin) {}

  void DrawImage(const skin::RECT& rect, const std::string& image) override { painter_->DrawImage(rect, image); }
  void DrawRichText(const skin::RECT& rect, const std::string& markup, uint32_t base_argb, skin::UINT style) override {
    painter_->DrawRichText(rect, markup, base_argb, -1, style);
  }
  void DrawLine(skin::POINT from, skin::POINT to, int width, uint32_t argb, skin::LineStyle style) override {
    painter_->DrawLine(from, to, width, argb, style);
  }
  void DrawRect(const skin::RECT& rect, int width, uint32_t argb) override { painter_->DrawRect(rect, width, argb); }
  void DrawPolyline(const std::vector<skin::POINT>& points, int width, uint32_t argb) override {
    painter_->DrawPolyline(points, width, argb);
  }

 private:
  skin::Painter* painter_;
  skin::Painter::ScopedOrigin origin_;
};
