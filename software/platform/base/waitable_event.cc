#include "platform/base/waitable_event.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/base/logging.h"

namespace base {

// All events share one lock: a wait on several events then needs no lock ordering, and a manual
// clock can wake every waiter at once.
namespace {
std::mutex& EventLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::list<WaitableEvent::Waiter*>& AllWaiters() {
  static auto* l = new std::list<WaitableEvent::Waiter*>;
  return *l;
}
}  // namespace

struct WaitableEvent::Waiter {
  std::condition_variable cv;
  WaitableEvent** events = nullptr;
  size_t count = 0;
  size_t fired = kTimeout;  // index of the event that released this waiter
};

namespace internal {
void WakeAllEventWaiters() {
  std::lock_guard<std::mutex> lock(EventLock());
  for (WaitableEvent::Waiter* w : AllWaiters()) w->cv.notify_one();
}
}  // namespace internal

namespace {
void Detach(WaitableEvent::Waiter* w, std::list<WaitableEvent::Waiter*>* (*list_of)(WaitableEvent*)) {
  for (size_t i = 0; i < w->count; ++i) list_of(w->events[i])->remove(w);
}
}  // namespace

WaitableEvent::WaitableEvent(bool manual_reset, bool initially_signaled)
    : manual_reset_(manual_reset), signaled_(initially_signaled) {}

WaitableEvent::~WaitableEvent() {
  std::lock_guard<std::mutex> lock(EventLock());
  DEBUG_CHECK(waiters_.empty());
}

void WaitableEvent::Signal() {
  std::lock_guard<std::mutex> lock(EventLock());
  auto list_of = [](WaitableEvent* e) { return &e->waiters_; };
  auto release = [&](Waiter* w) {
    for (size_t i = 0; i < w->count; ++i) {
      if (w->events[i] == this) {
        w->fired = i;
        break;
      }
    }
    Detach(w, list_of);
    w->cv.notify_one();
  };
  if (manual_reset_) {
    signaled_ = true;
    while (!waiters_.empty()) release(waiters_.front());
    return;
  }
  if (waiters_.empty()) {
    signaled_ = true;
    return;
  }
  release(waiters_.front());  // hand the signal straight to the first waiter
}

void WaitableEvent::Reset() {
  std::lock_guard<std::mutex> lock(EventLock());
  signaled_ = false;
}

bool WaitableEvent::IsSignaled() {
  std::lock_guard<std::mutex> lock(EventLock());
  bool was = signaled_;
  if (!manual_reset_) signaled_ = false;
  return was;
}

void WaitableEvent::Wait() {
  WaitableEvent* self = this;
  WaitAny(&self, 1, TimeDelta::Max());
}

bool WaitableEvent::TimedWait(TimeDelta max_time, const TickClock* clock) {
  WaitableEvent* self = this;
  return WaitAny(&self, 1, max_time, clock) == 0;
}

size_t WaitableEvent::WaitMany(WaitableEvent** events, size_t count) {
  return WaitAny(events, count, TimeDelta::Max());
}

size_t WaitableEvent::WaitAny(WaitableEvent** events, size_t count, TimeDelta max_time, const TickClock* clock) {
  if (count == 0 || count > kMaxWaitObjects) return kTimeout;
  if (!clock) clock = DefaultTickClock::GetInstance();
  const bool forever = max_time.is_max();
  const TimeTicks deadline = forever ? TimeTicks() : clock->NowTicks() + max_time;

  std::unique_lock<std::mutex> lock(EventLock());
  for (size_t i = 0; i < count; ++i) {
    if (events[i]->signaled_) {
      if (!events[i]->manual_reset_) events[i]->signaled_ = false;
      return i;
    }
  }
  if (!forever && max_time <= TimeDelta()) return kTimeout;

  Waiter w;
  w.events = events;
  w.count = count;
  for (size_t i = 0; i < count; ++i) events[i]->waiters_.push_back(&w);
  AllWaiters().push_back(&w);
  auto list_of = [](WaitableEvent* e) { return &e->waiters_; };
  for (;;) {
    if (w.fired != kTimeout) break;
    if (forever) {
      w.cv.wait(lock);
      continue;
    }
    TimeTicks now = clock->NowTicks();
    if (now >= deadline) {
      Detach(&w, list_of);
      break;
    }
    if (clock->IsManual()) {
      w.cv.wait(lock);  // woken when the clock moves
    } else {
      w.cv.wait_for(lock, std::chrono::microseconds((deadline - now).InMicroseconds()));
    }
  }
  AllWaiters().remove(&w);
  return w.fired;
}

}  // namespace base
