// The screen of a drawing back end: each window of the back end's thread paints into its own
// surface, and the screen composes the shown ones in stacking order (top-most windows, such
// as notices, above all others) at their screen rectangles into one surface of the screen's
// size. A shown child window is composed right after its parent, over it and clipped to it;
// a child of a hidden window is not shown. Owner thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/skin/user_types.h"

typedef struct _cairo_surface cairo_surface_t;

namespace skin {

class Screen {
 public:
  explicit Screen(SIZE size);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  SIZE size() const { return size_; }

  // The surface `window` paints into, made or remade (cleared) at the window's size.
  cairo_surface_t* WindowSurface(HWND window);
  // A window painted: the next `Compose` redraws.
  void MarkDirty() { dirty_ = true; }
  bool IsDirty() const { return dirty_; }

  // The composed screen (owned by the screen); up to date with every window's last paint.
  cairo_surface_t* Compose();
  // Counts the compositions that changed something: a shown screen older than this is stale.
  uint64_t generation() const { return generation_; }
  // One pixel of the composed screen or of a window's surface, 0xAARRGGBB (0 outside).
  uint32_t PixelAt(int x, int y);
  uint32_t WindowPixelAt(HWND window, int x, int y);

  // PNG snapshots; false when the window has no surface or the file cannot be written.
  bool SavePng(const std::string& path);
  bool SaveWindowPng(HWND window, const std::string& path);

 private:
  static bool GetWindowRectOf(HWND window, RECT* rect);

  const SIZE size_;
  cairo_surface_t* screen_;
  std::map<HWND, cairo_surface_t*> windows_;
  std::vector<int64_t> layout_;  // the shown windows and their places at the last composition
  bool dirty_ = true;
  uint64_t generation_ = 0;
};

// One pixel of a composed screen or a window's surface, 0xAARRGGBB (0 outside, or without a
// surface).
uint32_t SurfacePixel(cairo_surface_t* surface, int x, int y);

// The screen of the calling thread's back end; null when the thread draws nowhere (no queue,
// or the null back end).
Screen* CurrentThreadScreen();

}  // namespace skin
