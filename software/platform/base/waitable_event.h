// Events that threads wait on: manual or automatic reset, timed waits, wait-any.
//
// Any thread may `Signal`, `Reset`, `Wait` or `TimedWait` concurrently. An auto-reset event
// releases exactly one waiter per `Signal` (or stays signalled until one comes). The event must
// outlive every wait on it.
// Timed waits read a `TickClock`: with a manual clock (tests) the deadline passes only when the
// clock is advanced, so a 5 s time-out is tested without sleeping.
#pragma once

#include <cstddef>
#include <list>

#include "platform/base/lock.h"
#include "platform/base/thread_annotations.h"
#include "platform/base/time.h"

namespace base {

namespace internal {
// The one lock of every event: a wait on several events then needs no lock ordering, and a manual
// clock can wake every waiter at once.
Lock& EventLock();
}  // namespace internal

class WaitableEvent {
 public:
  WaitableEvent(bool manual_reset, bool initially_signaled);
  ~WaitableEvent();
  WaitableEvent(const WaitableEvent&) = delete;
  WaitableEvent& operator=(const WaitableEvent&) = delete;

  void Signal();
  void Reset();
  // True when signalled; an auto-reset event is reset by this test.
  bool IsSignaled();
  void Wait();
  // True when the event was signalled within `max_time`, false on time-out.
  bool TimedWait(TimeDelta max_time, const TickClock* clock = nullptr);

  // Result of `WaitAny` when the time-out passed.
  static constexpr size_t kTimeout = static_cast<size_t>(-1);
  // Most events one `WaitAny` takes.
  static constexpr size_t kMaxWaitObjects = 64;
  // Waits until one of `count` (1 to 64) events is signalled and returns its index: the lowest
  // index among those signalled at the time (an auto-reset event found is reset). With
  // `TimeDelta::Max()` it waits forever. `kTimeout` when the time passes; `kTimeout` at once
  // for a count of 0 or above 64.
  static size_t WaitAny(WaitableEvent** events, size_t count, TimeDelta max_time, const TickClock* clock = nullptr);
  // WaitAny without a time-out.
  static size_t WaitMany(WaitableEvent** events, size_t count);

  struct Waiter;

 private:
  // Takes a released or timed-out waiter off the lists of all its events.
  static void Detach(Waiter* waiter) EXCLUSIVE_LOCKS_REQUIRED(internal::EventLock());

  const bool manual_reset_;
  bool signaled_ GUARDED_BY(internal::EventLock());
  std::list<Waiter*> waiters_ GUARDED_BY(internal::EventLock());
};

}  // namespace base
