/*
 * Keeps one ARGB image surface for each window and composes them into one screen surface.
 * WindowSurface hands out each window's surface and makes it again when the size changes. Compose
 * reads window records from the calling thread's queue and frees the surfaces of windows that are
 * gone. It then orders the shown windows and repaints the screen only when a paint marked it dirty
 * or the placement changed. The pixel reads and PNG saves of the whole screen call Compose first;
 * those for one window read that window's surface.
 */
#include "platform/skin/screen.h"

#include <cairo.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/skin/internal/thread_queue.h"

namespace skin {

// Cairo ARGB32 keeps premultiplied pixels in native 32-bit words, so reading a uint32_t gives
// 0xAARRGGBB. For a partly transparent pixel each channel is divided back by alpha with rounding:
// with a=0x80, a stored 0x40 gives (0x40*255+64)/128 = 0x80.
uint32_t SurfacePixel(cairo_surface_t* surface, int x, int y) {
  if (surface == nullptr || x < 0 || y < 0 || x >= cairo_image_surface_get_width(surface) ||
      y >= cairo_image_surface_get_height(surface)) {
    return 0;
  }
  // Flushing lets pending drawing reach the memory before it is read directly.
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
  // For a new window operator[] adds a null entry, which the steps below fill in.
  cairo_surface_t*& surface = windows_[window];
  // A surface of the wrong size is thrown away; the new one made below starts empty, so the window
  // must paint again.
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
  // Without a queue on this thread no window has a rectangle.
  return queue != nullptr && queue->ScreenRect(window, rect);
}

cairo_surface_t* Screen::Compose() {
  internal::ThreadQueue* queue = internal::ThreadQueue::Current();
  std::map<HWND, internal::WindowRecord> records;
  if (queue != nullptr) {
    for (HWND hwnd : queue->Windows()) {
      internal::WindowRecord record;
      if (queue->Snapshot(hwnd, &record)) records[hwnd] = std::move(record);
    }
  }
  // Frees the surfaces of windows that no longer have a record.
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (records.count(it->first) != 0) {
      ++it;
      continue;
    }
    cairo_surface_destroy(it->second);  // the window is gone
    it = windows_.erase(it);
  }

  // Top-level windows in stacking order (top-most ones last); each is followed by its shown
  // children, which lie over it whatever their own order and are clipped to it.
  struct Shown {
    bool topmost;
    uint64_t z;
    HWND hwnd;
    // Windows that are not top-most sort first, then by ascending z. Top-most windows therefore
    // come last and are drawn over all the others.
    bool operator<(const Shown& o) const { return topmost != o.topmost ? !topmost : z < o.z; }
  };
  auto shown = [](const internal::WindowRecord& r) { return r.visible && !r.iconic && !r.message_only; };
  std::vector<Shown> tops;
  std::map<HWND, std::vector<Shown>> children;
  // A pop-up owned by a top-most window is top-most too, so a dialog lies over its owner.
  auto topmost = [&records](const internal::WindowRecord& record) {
    const internal::WindowRecord* at = &record;
    // The depth limit ends the walk even if the owner links form a loop.
    for (int depth = 0; at != nullptr && depth < 64; ++depth) {
      if ((at->ex_style & WS_EX_TOPMOST) != 0) return true;
      // A child's parent is not an owner, so the walk stops at a child or at a window with no
      // parent.
      if ((at->style & WS_CHILD) != 0 || at->parent == nullptr) return false;
      auto owner = records.find(at->parent);
      at = owner != records.end() ? &owner->second : nullptr;
    }
    return false;
  };
  for (auto& [hwnd, record] : records) {
    if (!shown(record)) continue;
    // A child is filed under its parent but is placed only when the parent itself is placed, so
    // children of hidden windows are never drawn.
    if ((record.style & WS_CHILD) == 0) {
      tops.push_back({topmost(record), record.z, hwnd});
    } else if (record.parent != nullptr) {
      children[record.parent].push_back({false, record.z, hwnd});
    }
  }
  std::sort(tops.begin(), tops.end());
  struct Placed {
    HWND hwnd;
    RECT rect;
    RECT clip;
  };
  std::vector<Placed> order;
  std::function<void(HWND, const RECT&)> place = [&](HWND hwnd, const RECT& limit) {
    RECT rect;
    // The queue is never null here: without it the records are empty, so no top-level window calls
    // place.
    if (!queue->ScreenRect(hwnd, &rect)) return;
    // The clip is the window's rectangle cut by its parent's clip, so a grandchild never spills
    // outside any of its ancestors.
    RECT clip{std::max(rect.left, limit.left), std::max(rect.top, limit.top), std::min(rect.right, limit.right),
              std::min(rect.bottom, limit.bottom)};
    // A window with no visible area is skipped, and so are all of its children.
    if (clip.right <= clip.left || clip.bottom <= clip.top) return;
    order.push_back({hwnd, rect, clip});
    auto it = children.find(hwnd);
    if (it == children.end()) return;
    std::sort(it->second.begin(), it->second.end());
    for (const Shown& child : it->second) place(child.hwnd, clip);
  };
  const RECT whole{0, 0, size_.cx, size_.cy};
  for (const Shown& s : tops) place(s.hwnd, whole);

  // Windows shown, hidden, moved or gone change the screen without painting anything.
  std::vector<int64_t> layout;
  // Nine numbers per placed window; comparing them with the last composition finds windows shown,
  // hidden or moved.
  for (const Placed& p : order) {
    layout.insert(layout.end(), {reinterpret_cast<intptr_t>(p.hwnd), p.rect.left, p.rect.top, p.rect.right,
                                 p.rect.bottom, p.clip.left, p.clip.top, p.clip.right, p.clip.bottom});
  }
  // With nothing painted and the same layout, the generation stays the same, so callers see that
  // nothing changed.
  if (!dirty_ && layout == layout_) return screen_;
  dirty_ = false;
  ++generation_;
  layout_ = std::move(layout);
  cairo_t* cr = cairo_create(screen_);
  // Black shows wherever no window covers the screen.
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  for (const Placed& p : order) {
    auto it = windows_.find(p.hwnd);
    if (it == windows_.end()) continue;  // not painted yet
    cairo_save(cr);
    cairo_rectangle(cr, p.clip.left, p.clip.top, p.clip.right - p.clip.left, p.clip.bottom - p.clip.top);
    cairo_clip(cr);
    // Each surface is drawn at its window's screen top-left and cut by the clip set just above.
    cairo_set_source_surface(cr, it->second, p.rect.left, p.rect.top);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  // Flushing lets SurfacePixel and the SDL upload read the pixel memory directly.
  cairo_surface_flush(screen_);
  return screen_;
}

uint32_t Screen::PixelAt(int x, int y) { return SurfacePixel(Compose(), x, y); }

// Reads the window's own surface as last painted, without composing.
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

// Null when the thread has no queue.
Screen* CurrentThreadScreen() {
  internal::ThreadQueue* queue = internal::ThreadQueue::Current();
  return queue != nullptr ? queue->backend()->GetScreen() : nullptr;
}

}  // namespace skin
