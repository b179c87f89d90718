// Drawing tests: windows on the off-screen back end, their pixels, and what the drawing
// libraries need under the sanitizers. Include only from GoogleTest tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "platform/skin/backend.h"
#include "platform/skin/screen.h"
#include "platform/skin/test_driver.h"

// The drawing libraries are not built for ThreadSanitizer and their font caches would drown it
// in reports about code that is not ours: drawing tests run in the other passes only.
#if defined(__SANITIZE_THREAD__)
#define SKIP_DRAWING_UNDER_TSAN() GTEST_SKIP() << "drawing is not tested under ThreadSanitizer"
#else
#define SKIP_DRAWING_UNDER_TSAN() (void)0
#endif

namespace skin::testing {

struct Rgb {
  int r, g, b, a;
};

inline Rgb Split(uint32_t argb) {
  return {static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF), static_cast<int>(argb & 0xFF),
          static_cast<int>(argb >> 24)};
}

inline bool IsWhite(uint32_t argb) {
  Rgb c = Split(argb);
  return c.r > 200 && c.g > 200 && c.b > 200;
}
inline bool IsRed(uint32_t argb) {
  Rgb c = Split(argb);
  return c.r > 160 && c.g < 90 && c.b < 90;
}
inline bool IsGreen(uint32_t argb) {
  Rgb c = Split(argb);
  return c.g > 160 && c.r < 90 && c.b < 90;
}

// Pixels of `screen` inside `rect` that `test` accepts.
template <typename Test>
int CountPixels(Screen* screen, const RECT& rect, Test test) {
  // One composition for the whole count: composing walks every window.
  cairo_surface_t* composed = screen->Compose();
  int n = 0;
  for (LONG y = rect.top; y < rect.bottom; ++y) {
    for (LONG x = rect.left; x < rect.right; ++x) n += test(SurfacePixel(composed, x, y)) ? 1 : 0;
  }
  return n;
}

// Pixels accepted in the band `margin` pixels wide around `rect` (not inside it).
template <typename Test>
int CountAround(Screen* screen, const RECT& rect, int margin, Test test) {
  RECT outer{rect.left - margin, rect.top - margin, rect.right + margin, rect.bottom + margin};
  return CountPixels(screen, outer, test) - CountPixels(screen, rect, test);
}

// A thread driven on the fake clock whose windows draw off-screen.
class DrawingDriver {
 public:
  DrawingDriver() : backend_(std::make_shared<OffscreenBackend>()), driver_(backend_) {}
  TestDriver& driver() { return driver_; }
  OffscreenBackend* backend() { return backend_.get(); }
  Screen* screen() { return backend_->GetScreen(); }

 private:
  std::shared_ptr<OffscreenBackend> backend_;
  TestDriver driver_;
};

}  // namespace skin::testing
