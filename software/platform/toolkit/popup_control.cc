/*
 * Shows pop-up notices. Show lays out a copy of each item's markup on a 1x1 scratch surface,
 * appends their joined text to a process-wide lock-guarded log, works out the position, then gives
 * the copies to a NoticeUI held by a new NoticeWindow. On WM_CREATE the window hands the UI to its
 * paint manager and starts a close timer. The timer destroys the window, and OnFinalMessage
 * deletes the object, so nothing else owns it.
 */
#include "platform/toolkit/popup_control.h"

#include <cairo.h>

#include <algorithm>
#include <functional>

#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/base/thread_annotations.h"
#include "platform/skin/control.h"
#include "platform/skin/user.h"
#include "platform/skin/window_wnd.h"

namespace toolkit {
namespace {

using skin::LPARAM;
using skin::LRESULT;
using skin::UINT;
using skin::WPARAM;

constexpr skin::UINT_PTR kCloseTimer = 1;

struct NoticeLog {
  base::Lock mu;
  std::vector<std::string> texts GUARDED_BY(mu);
};

NoticeLog& TheLog() {
  // Never deleted, so the log outlives the other statics torn down at exit.
  static NoticeLog* log = new NoticeLog;
  return *log;
}

// Runs `measure` with a painter that only measures.
void WithMeasurer(const std::function<void(skin::Painter*)>& measure) {
  cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(scratch);
  {
    // Scoped so the painter is destroyed before the cairo context and surface it was made on.
    skin::Painter painter(cr, nullptr);
    measure(&painter);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(scratch);
}

// What a shown notice draws: its items, each arranged in its rectangle.
class NoticeUI : public skin::CControlUI {
 public:
  NoticeUI(std::vector<PopupMarkup> items, int alpha) : items_(std::move(items)), alpha_(alpha) {}

  void DoPaint(skin::Painter* painter, const RECT& dirty) override {
    skin::CControlUI::DoPaint(painter, dirty);
    if (painter == nullptr) return;
    cairo_t* cr = painter->cairo();
    // Below 255 the items paint into a group that is composited once at that alpha, so overlaps
    // fade as one image; a negative alpha counts as 0, and 128 paints at about half.
    const bool faded = alpha_ < 255;
    if (faded) cairo_push_group(cr);
    for (const PopupMarkup& item : items_) item.Paint(painter);
    if (faded) {
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, std::max(alpha_, 0) / 255.0);
    }
  }

 private:
  std::vector<PopupMarkup> items_;
  int alpha_;
};

// The notice's window; deletes itself once the window is gone.
class NoticeWindow : public skin::CWindowWnd {
 public:
  NoticeWindow(NoticeUI* content, int show_delay_ms) : content_(content), show_delay_ms_(show_delay_ms) {}
  ~NoticeWindow() override {
    // WM_CREATE nulls content_ after attaching it, so a non-null value here means this object
    // still owns it.
    if (content_ != nullptr) delete content_;  // never attached: the window was not made
  }

  std::string GetWindowClassName() const override { return kPopupNoticeClass; }

  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
    switch (message) {
      case skin::WM_CREATE:
        manager_.Init(hwnd_);
        manager_.AttachDialog(content_);
        content_ = nullptr;
        // A negative delay is treated as 0.
        skin::SetTimer(hwnd_, kCloseTimer, static_cast<UINT>(std::max(show_delay_ms_, 0)), nullptr);
        return 0;
      case skin::WM_TIMER:
        if (wparam == kCloseTimer) skin::DestroyWindow(hwnd_);
        return 0;
      case skin::WM_DESTROY:
        manager_.Init(nullptr);
        return 0;
      case skin::WM_KEYDOWN:
      case skin::WM_KEYUP:
        return 0;  // a notice takes no keys
      default:
        break;
    }
    LRESULT result = 0;
    if (manager_.MessageHandler(message, wparam, lparam, result)) return result;
    return skin::CWindowWnd::HandleMessage(message, wparam, lparam);
  }

  // Set by Show only while Create runs, so Show can tell whether a failed creation already deleted
  // this object.
  bool* finished = nullptr;

 protected:
  void OnFinalMessage(HWND /*window*/) override {
    if (finished != nullptr) *finished = true;
    delete this;
  }

 private:
  skin::CPaintManagerUI manager_;
  NoticeUI* content_;  // until it is attached to manager_, which then owns it
  int show_delay_ms_;
};

}  // namespace

CXTPPopupItem::CXTPPopupItem(const RECT& rect, const std::string& markup) : rect_(rect), markup_(markup) {
  parsed_.Parse(markup_);
}

void CXTPPopupItem::FitToContent() {
  WithMeasurer([this](skin::Painter* measurer) {
    SIZE size = parsed_.Measure(measurer, rect_.right - rect_.left);
    rect_.right = rect_.left + std::min<skin::LONG>(size.cx, rect_.right - rect_.left);
    rect_.bottom = rect_.top + size.cy;
  });
}

CXTPPopupControl::CXTPPopupControl() = default;
CXTPPopupControl::~CXTPPopupControl() = default;

CXTPPopupItem* CXTPPopupControl::AddItem(CXTPPopupItem* item) {
  if (item == nullptr) return nullptr;
  items_.emplace_back(item);
  return item;
}

HWND CXTPPopupControl::Show(HWND parent) {
  if (items_.empty()) return nullptr;
  SIZE size = size_;
  std::vector<PopupMarkup> shown;
  std::string text;
  WithMeasurer([&](skin::Painter* measurer) {
    for (const auto& item : items_) {
      PopupMarkup markup = item->GetMarkup();
      markup.Arrange(measurer, item->GetRect());
      shown.push_back(std::move(markup));
      // Only when no usable size was set does the pop-up grow to the items' furthest right and
      // bottom edges: with size_ 0x0, items ending at (200,80) and (150,120) give 200x120.
      if (size_.cx <= 0 || size_.cy <= 0) {
        size.cx = std::max(size.cx, item->GetRect().right);
        size.cy = std::max(size.cy, item->GetRect().bottom);
      }
      text += (text.empty() ? "" : "\n") + shown.back().Text();
    }
  });
  {
    NoticeLog& log = TheLog();
    base::AutoLock lock(log.mu);
    log.texts.push_back(text);
  }
  const RECT screen{0, 0, skin::GetSystemMetrics(skin::SM_CXSCREEN), skin::GetSystemMetrics(skin::SM_CYSCREEN)};
  RECT area = screen;
  // Only centred placement uses area; the corner placements always use the screen.
  if (parent != nullptr) skin::GetWindowRect(parent, &area);
  int x = screen.right - size.cx;
  int y = screen.bottom - size.cy;
  if (location_ == xtpPopupLocationTopLeft) x = y = 0;
  if (location_ == xtpPopupLocationCenter) {
    x = (area.left + area.right - size.cx) / 2;
    y = (area.top + area.bottom - size.cy) / 2;
  }
  // Keeps the notice on screen: 300 wide centred over a parent spanning 1800 to 2000 on a 1920
  // screen gives 1750, clamped to 1620; a notice wider than the screen sits at 0.
  x = std::max<int>(0, std::min<int>(x, screen.right - size.cx));
  y = std::max<int>(0, std::min<int>(y, screen.bottom - size.cy));

  auto* window = new NoticeWindow(new NoticeUI(std::move(shown), alpha_), show_delay_ms_);
  bool finished = false;
  window->finished = &finished;
  HWND hwnd =
      window->Create(parent, "", skin::WS_POPUP, skin::WS_EX_TOPMOST | skin::WS_EX_TOOLWINDOW | skin::WS_EX_NOACTIVATE,
                     x, y, size.cx, size.cy);
  if (hwnd == nullptr) {
    // If the window already ran OnFinalMessage, it deleted itself and must not be deleted again.
    if (!finished) delete window;
    LOG(ERROR) << "pop-up notice window cannot be made";
    return nullptr;
  }
  // finished is a local about to go out of scope, so later messages must not write to it.
  window->finished = nullptr;
  skin::ShowWindow(hwnd, skin::SW_SHOWNOACTIVATE);
  return hwnd;
}

std::vector<std::string> GetPopupNoticeLog() {
  NoticeLog& log = TheLog();
  base::AutoLock lock(log.mu);
  return log.texts;
}

void ClearPopupNoticeLog() {
  NoticeLog& log = TheLog();
  base::AutoLock lock(log.mu);
  log.texts.clear();
}

}  // namespace toolkit
