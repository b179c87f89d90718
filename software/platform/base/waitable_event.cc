/*
 * Implements events under one process-wide lock. A waiting thread puts a stack Waiter on the list
 * of each event it waits for and on a global list, then sleeps on the waiter's own condition
 * variable. Signal records which event fired and takes the waiter off every list, so it is
 * released at most once. An auto-reset event with waiters hands its signal over without becoming
 * signalled.
 */
#include "platform/base/waitable_event.h"

#include <algorithm>

#include "platform/base/logging.h"

namespace base {

namespace internal {
Lock& EventLock() {
  // Allocated once and never freed, so it is never destroyed.
  static Lock* lock = new Lock;
  return *lock;
}
}  // namespace internal

namespace {
// Every waiter now waiting, for a manual clock's wake-up.
std::list<WaitableEvent::Waiter*>& AllWaiters() EXCLUSIVE_LOCKS_REQUIRED(internal::EventLock()) {
  static auto* l = new std::list<WaitableEvent::Waiter*>;
  return *l;
}
}  // namespace

struct WaitableEvent::Waiter {
  ConditionVariable cv{&internal::EventLock()};
  WaitableEvent** events = nullptr;
  size_t count = 0;
  size_t fired GUARDED_BY(internal::EventLock()) = kTimeout;  // index of the event that released it
};

namespace internal {
void WakeAllEventWaiters() {
  AutoLock lock(internal::EventLock());
  for (WaitableEvent::Waiter* w : AllWaiters()) w->cv.Signal();
}
}  // namespace internal

void WaitableEvent::Detach(Waiter* w) {
  // std::list::remove drops every occurrence, so an event listed twice in the array loses both
  // entries.
  for (size_t i = 0; i < w->count; ++i) w->events[i]->waiters_.remove(w);
}

WaitableEvent::WaitableEvent(bool manual_reset, bool initially_signaled)
    : manual_reset_(manual_reset), signaled_(initially_signaled) {}

WaitableEvent::~WaitableEvent() {
  AutoLock lock(internal::EventLock());
  DEBUG_CHECK(waiters_.empty());
}

void WaitableEvent::Signal() {
  AutoLock lock(internal::EventLock());
  auto release = [this](Waiter* w) EXCLUSIVE_LOCKS_REQUIRED(internal::EventLock()) {
    for (size_t i = 0; i < w->count; ++i) {
      if (w->events[i] == this) {
        w->fired = i;
        break;
      }
    }
    Detach(w);
    w->cv.Signal();
  };
  // A manual-reset event stays signalled and releases every current waiter; each release detaches
  // the front waiter, so the loop ends.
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
  AutoLock lock(internal::EventLock());
  signaled_ = false;
}

bool WaitableEvent::IsSignaled() {
  AutoLock lock(internal::EventLock());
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

  AutoLock lock(internal::EventLock());
  for (size_t i = 0; i < count; ++i) {
    if (events[i]->signaled_) {
      if (!events[i]->manual_reset_) events[i]->signaled_ = false;
      return i;
    }
  }
  // A zero or negative time-out only polls.
  if (!forever && max_time <= TimeDelta()) return kTimeout;

  Waiter w;
  w.events = events;
  w.count = count;
  for (size_t i = 0; i < count; ++i) events[i]->waiters_.push_back(&w);
  AllWaiters().push_back(&w);
  for (;;) {
    // Rechecked after every wake, so spurious wake-ups only loop; Signal writes fired under the
    // same lock.
    if (w.fired != kTimeout) break;
    if (forever) {
      w.cv.Wait();
      continue;
    }
    TimeTicks now = clock->NowTicks();
    if (now >= deadline) {
      // Detaching while holding the lock Signal takes means no Signal can pick this waiter once
      // the time-out is decided.
      Detach(&w);
      break;
    }
    if (clock->IsManual()) {
      w.cv.Wait();  // woken when the clock moves
    } else {
      w.cv.TimedWait(deadline - now);
    }
  }
  AllWaiters().remove(&w);
  return w.fired;
}

}  // namespace base
