#include "platform/skin/backend.h"

namespace skin {

Backend::~Backend() = default;

void Backend::PointerChanged(bool /*visible*/, POINT /*position*/) {}

NullBackend::NullBackend(SIZE screen) : screen_(screen) {}

NullBackend::~NullBackend() = default;

void NullBackend::WaitForEvents(base::TimeTicks deadline, const base::TickClock* clock) {
  if (deadline.is_null()) {
    wake_.Wait();
    return;
  }
  if (!clock) clock = base::DefaultTickClock::GetInstance();
  base::TimeDelta left = deadline - clock->NowTicks();
  if (left < base::TimeDelta()) left = base::TimeDelta();
  wake_.TimedWait(left, clock);
}

void NullBackend::Wake() { wake_.Signal(); }

void NullBackend::Present(HWND /*window*/) {}

SIZE NullBackend::ScreenSize() const { return screen_; }

}  // namespace skin
