/*
 * Checks the waitable event's manual and auto-reset behaviour, wakeups across threads, the index
 * and count rules of WaitAny, and timed waits on both a manual test clock and the real clock. It
 * then checks the plain lock, the recursive lock and the cancellation flag across threads. Each
 * test builds its own events and threads and joins every thread before it returns, so no thread
 * outlives the locals it uses.
 */
#include "platform/base/waitable_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/base/cancellation_flag.h"
#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/base/platform_thread.h"

namespace base {
namespace {

TEST(WaitableEventTest, ManualAndAutoReset) {
  // The arguments are manual reset and initially signalled, as the checks below bear out; a zero
  // TimedWait reports the current state.
  WaitableEvent manual(true, false);
  EXPECT_FALSE(manual.IsSignaled());
  manual.Signal();
  EXPECT_TRUE(manual.IsSignaled());
  EXPECT_TRUE(manual.TimedWait(TimeDelta()));  // stays signalled
  manual.Reset();
  EXPECT_FALSE(manual.TimedWait(TimeDelta()));

  // Starts signalled, so the first zero wait succeeds and, being auto-reset, clears the event for
  // the second.
  WaitableEvent automatic(false, true);
  EXPECT_TRUE(automatic.TimedWait(TimeDelta()));
  EXPECT_FALSE(automatic.TimedWait(TimeDelta()));  // consumed by the first wait
}

TEST(WaitableEventTest, SignalFromAnotherThreadWakesWaiter) {
  // ready is auto-reset and done is manual; the store to value comes before done.Signal, so the
  // main thread must see 42 once done.Wait returns.
  WaitableEvent ready(false, false);
  WaitableEvent done(true, false);
  std::atomic<int> value{0};
  std::thread t([&] {
    ready.Wait();
    value = 42;
    done.Signal();
  });
  ready.Signal();
  // Waiting on done rather than joining checks that the signal alone wakes this thread; join then
  // reclaims the worker.
  done.Wait();
  EXPECT_EQ(42, value.load());
  t.join();
}

TEST(WaitableEventTest, AutoResetReleasesOneWaiterPerSignal) {
  // Auto-reset: each Wait that wakes consumes the signal, so one Signal frees at most one of the
  // two waiters, and the 1 ms sleep gives the woken one time to count.
  WaitableEvent ev(false, false);
  std::atomic<int> woken{0};
  std::thread a([&] {
    ev.Wait();
    ++woken;
  });
  std::thread b([&] {
    ev.Wait();
    ++woken;
  });
  // Signals do not add up (a signalled event stays signalled once), so signal until both woke.
  while (woken.load() < 2) {
    ev.Signal();
    PlatformThread::Sleep(TimeDelta::FromMilliseconds(1));
  }
  a.join();
  b.join();
  EXPECT_EQ(2, woken.load());
}

TEST(WaitableEventTest, WaitAnyPicksLowestSignalledIndex) {
  // e0 and e1 are auto-reset, e2 is manual.
  WaitableEvent e0(false, false), e1(false, false), e2(true, false);
  WaitableEvent* events[] = {&e0, &e1, &e2};
  e2.Signal();
  e1.Signal();
  // Both e1 and e2 are signalled; the lowest index, 1, wins, and e1's signal is consumed.
  EXPECT_EQ(1u, WaitableEvent::WaitAny(events, 3, TimeDelta()));
  EXPECT_EQ(2u, WaitableEvent::WaitAny(events, 3, TimeDelta()));  // e1 auto-reset, e2 manual
  EXPECT_EQ(2u, WaitableEvent::WaitAny(events, 3, TimeDelta()));
  e2.Reset();
  EXPECT_EQ(WaitableEvent::kTimeout, WaitableEvent::WaitAny(events, 3, TimeDelta()));
  // A count of 0 or of 65 returns kTimeout even with an unbounded wait, so the count must lie from
  // 1 to 64.
  EXPECT_EQ(WaitableEvent::kTimeout, WaitableEvent::WaitAny(events, 0, TimeDelta::Max()));
  EXPECT_EQ(WaitableEvent::kTimeout, WaitableEvent::WaitAny(events, 65, TimeDelta::Max()));
}

TEST(WaitableEventTest, WaitAnyOverSixtyFourWakesOnTheSignalledOne) {
  std::vector<std::unique_ptr<WaitableEvent>> owned;
  std::vector<WaitableEvent*> events;
  // 64 events, the largest count the test above allows; only the last is signalled, after a delay,
  // so the waiter is probably blocked when it fires.
  for (int i = 0; i < 64; ++i) {
    owned.push_back(std::make_unique<WaitableEvent>(false, false));
    events.push_back(owned.back().get());
  }
  std::thread signaller([&] {
    PlatformThread::Sleep(TimeDelta::FromMilliseconds(5));
    events[63]->Signal();
  });
  EXPECT_EQ(63u, WaitableEvent::WaitAny(events.data(), events.size(), TimeDelta::Max()));
  signaller.join();
  // The events are auto-reset, so the wake consumed the signal.
  EXPECT_FALSE(events[63]->IsSignaled());
}

TEST(WaitableEventTest, TimedWaitOnManualClockTimesOutOnlyWhenAdvanced) {
  // The clock starts at a non-null time; the waiter's 5 s deadline counts from whenever it reads
  // this clock.
  SimpleTestTickClock clock;
  const TimeTicks start = clock.NowTicks();
  WaitableEvent ev(false, false);
  WaitableEvent* events[] = {&ev};
  std::atomic<size_t> result{0};
  std::atomic<bool> finished{false};
  std::thread waiter([&] {
    result = WaitableEvent::WaitAny(events, 1, TimeDelta::FromSeconds(5), &clock);
    finished = true;
  });
  // The waiter reads its deadline at some point after `start`, so it cannot end before 5 s of
  // fake time have passed. How much fake time passes before it runs depends on the scheduler:
  // the clock moves on until it has ended, and only a real-time bound keeps a waiter that never
  // ends from hanging the run.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!finished.load() && std::chrono::steady_clock::now() < give_up) {
    // Each step moves fake time 250 ms, so at least 20 steps pass before the deadline can come;
    // Advance wakes the waiter to check again.
    clock.Advance(TimeDelta::FromMilliseconds(250));
    PlatformThread::Sleep(TimeDelta::FromMilliseconds(1));
    if (clock.NowTicks() - start < TimeDelta::FromSeconds(5)) {
      EXPECT_FALSE(finished.load());
    }
  }
  EXPECT_TRUE(finished.load()) << "the wait did not end as the clock moved on";
  // Signalling lets join return even when the wait never ended.
  if (!finished.load()) ev.Signal();
  waiter.join();
  EXPECT_EQ(WaitableEvent::kTimeout, result.load());
  EXPECT_GE(clock.NowTicks() - start, TimeDelta::FromSeconds(5));
}

TEST(WaitableEventTest, TimedWaitOnRealClockTimesOut) {
  WaitableEvent ev(true, false);
  EXPECT_FALSE(ev.TimedWait(TimeDelta::FromMilliseconds(5)));
}

TEST(LockTest, GuardsCounterAcrossThreads) {
  Lock lock;
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 10000; ++i) {
      // Every one of the 20000 increments runs under the lock; without it the two threads'
      // read-modify-write steps could lose counts.
      AutoLock guard(lock);
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(20000, counter);
  // Try takes the free lock; a Try from another thread must then fail while this thread holds it.
  EXPECT_TRUE(lock.Try());
  std::thread([&] { EXPECT_FALSE(lock.Try()); }).join();
  lock.Release();
}

TEST(LockTest, RecursiveLockIsHeldUntilItsLastRelease) {
  RecursiveLock lock;
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 10000; ++i) {
      AutoRecursiveLock outer(lock);
      // The same thread takes the lock a second time; it must not block on itself.
      AutoRecursiveLock inner(lock);
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(20000, counter);

  // With checks on, the capture counts the lines AssertAcquired writes: none while one Acquire is
  // open, one from the other thread, and a second after the last Release.
  logging::ScopedLogCapture capture;
  logging::SetCheckState(true);
  lock.Acquire();
  lock.Acquire();
  lock.Release();
  lock.AssertAcquired();  // one Acquire is still open
  std::thread([&] { lock.AssertAcquired(); }).join();
  EXPECT_EQ(1u, capture.lines().size());
  lock.Release();
  lock.AssertAcquired();
  logging::SetCheckState(false);
  EXPECT_EQ(2u, capture.lines().size());
}

TEST(CancellationFlagTest, SetIsSeenByOtherThread) {
  CancellationFlag flag;
  EXPECT_FALSE(flag.IsSet());
  // The join orders the other thread's Set before the read below.
  std::thread([&] { flag.Set(); }).join();
  EXPECT_TRUE(flag.IsSet());
}

}  // namespace
}  // namespace base
