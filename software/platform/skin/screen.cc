#include "platform/skin/screen.h"

#include <cairo.h>

#include <algorithm>
#include <vector>

#include "platform/skin/internal/thread_queue.h"

namespace skin {
namespace {

uint32_t SurfacePixel(cairo_surface_t* surface, int x, int y) {
  if (surface == nullptr || x < 0 || y < 0 || x >= cairo_image_surface_get_width(surface) ||
      y >= cairo_image_surface_get_height(surface)) {
    return 0;
  }
  cairo_surface_flush(surface);
  const unsigned char* row =
      cairo_image_surface_get_data(surface) + static_cast<ptrdiff_t>(y) * cairo_image_surface_get_stride(surface);
  const uint32_t premultiplied = reinterpret_cast<const uint32_t*>(row)[x];
  const uint32_t a = premultiplied >> 24;
  if (a == 0 || a == 0xFF) return premultiplied;
  auto unmultiply = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
  return (a << 24) | (unmultiply((premultiplied >> 16) & 0xFF) << 16) | (unmultiply((premultiplied >> 8) & 0xFF) << 8) |
         unmultiply(premultiplied & 0xFF);
}

}  // namespace

Screen::Screen(SIZE size)
    : size_(size),
      screen_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max<int>(size.cx, 1), std::max<int>(size.cy, 1))) {}

Screen::~Screen() {
  for (auto& [hwnd, surface] : windows_) cairo_surface_destroy(surface);
  cairo_surface_destroy(screen_);
}

cairo_surface_t* Screen::WindowSurface(HWND window) {
  RECT rect;
  if (!GetWindowRectOf(window, &rect)) return nullptr;
  const int w = std::max<int>(rect.right - rect.left, 1);
  const int h = std::max<int>(rect.bottom - rect.top, 1);
  cairo_surface_t*& surface = windows_[window];
  if (surface != nullptr &&
      (cairo_image_surface_get_width(surface) != w || cairo_image_surface_get_height(surface) != h)) {
    cairo_surface_destroy(surface);
    surface = nullptr;
  }
  if (surface == nullptr) surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  return surface;
}

bool Screen::GetWindowRectOf(HWND window, RECT* rect) {
  internal::ThreadQueue* queue = internal::ThreadQueue::Current();
  return queue != nullptr && queue->ScreenRect(window, rect);
}

cairo_surface_t* Screen::Compose() {
  struct Shown {
    bool topmost;
    uint64_t z;
    HWND hwnd;
    bool operator<(const Shown& o) const { return topmost != o.topmost ? !topmost : z < o.z; }
  };
  std::vector<Shown> shown;
  internal::ThreadQueue* queue = internal::ThreadQueue::Current();
  std::map<HWND, cairo_surface_t*> alive;
  for (auto& [hwnd, surface] : windows_) {
    internal::WindowRecord record;
    if (queue == nullptr || !queue->Snapshot(hwnd, &record)) {
      cairo_surface_destroy(surface);  // the window is gone
      continue;
    }
    alive[hwnd] = surface;
    if (record.visible && !record.iconic && !record.message_only) {
      shown.push_back({(record.ex_style & WS_EX_TOPMOST) != 0, record.z, hwnd});
    }
  }
  windows_.swap(alive);
  std::sort(shown.begin(), shown.end());
  // Windows shown, hidden, moved or gone change the screen without painting anything.
  std::vector<int64_t> layout;
  for (const Shown& s : shown) {
    RECT rect;
    queue->ScreenRect(s.hwnd, &rect);
    layout.insert(layout.end(), {reinterpret_cast<intptr_t>(s.hwnd), rect.left, rect.top, rect.right, rect.bottom});
  }
  if (!dirty_ && layout == layout_) return screen_;
  dirty_ = false;
  ++generation_;
  layout_ = std::move(layout);
  cairo_t* cr = cairo_create(screen_);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  for (const Shown& s : shown) {
    RECT rect;
    if (!queue->ScreenRect(s.hwnd, &rect)) continue;
    cairo_set_source_surface(cr, windows_[s.hwnd], rect.left, rect.top);
    cairo_paint(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(screen_);
  return screen_;
}

uint32_t Screen::PixelAt(int x, int y) { return SurfacePixel(Compose(), x, y); }

uint32_t Screen::WindowPixelAt(HWND window, int x, int y) {
  auto it = windows_.find(window);
  return SurfacePixel(it == windows_.end() ? nullptr : it->second, x, y);
}

bool Screen::SavePng(const std::string& path) {
  return cairo_surface_write_to_png(Compose(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

bool Screen::SaveWindowPng(HWND window, const std::string& path) {
  auto it = windows_.find(window);
  return it != windows_.end() && cairo_surface_write_to_png(it->second, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace skin
