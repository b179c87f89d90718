/*
 * Gives Backend its default do-nothing pointer hook and null screen, and implements NullBackend,
 * which only sleeps on wake_ until Wake or the deadline. OffscreenBackend adds an in-memory Screen
 * for PNG snapshots.
 */
#include "platform/skin/backend.h"

#include "platform/skin/screen.h"

namespace skin {

Backend::~Backend() = default;

void Backend::PointerChanged(bool /*visible*/, POINT /*position*/) {}

Screen* Backend::GetScreen() { return nullptr; }

NullBackend::NullBackend(SIZE screen) : screen_(screen) {}

NullBackend::~NullBackend() = default;

void NullBackend::WaitForEvents(base::TimeTicks deadline, const base::TickClock* clock) {
  if (deadline.is_null()) {
    // A null deadline waits on wake_ with no limit.
    wake_.Wait();
    return;
  }
  // A null clock means the default tick clock.
  if (!clock) clock = base::DefaultTickClock::GetInstance();
  base::TimeDelta left = deadline - clock->NowTicks();
  // A deadline already past gives a zero wait instead of a negative one.
  if (left < base::TimeDelta()) left = base::TimeDelta();
  // The wait is measured on the given clock, so advancing a manual clock can end it.
  wake_.TimedWait(left, clock);
}

void NullBackend::Wake() { wake_.Signal(); }

void NullBackend::Present(HWND /*window*/) {}

SIZE NullBackend::ScreenSize() const { return screen_; }

OffscreenBackend::OffscreenBackend(SIZE screen) : NullBackend(screen), screen_(std::make_unique<Screen>(screen)) {}

OffscreenBackend::~OffscreenBackend() = default;

// Presenting only marks the screen dirty; no pixels are copied here.
void OffscreenBackend::Present(HWND /*window*/) { screen_->MarkDirty(); }

bool OffscreenBackend::SaveScreenPng(const std::string& path) { return screen_->SavePng(path); }

bool OffscreenBackend::SaveWindowPng(HWND window, const std::string& path) {
  return screen_->SaveWindowPng(window, path);
}

}  // namespace skin
