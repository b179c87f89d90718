// The wake-ups of manual clocks (SimpleTestTickClock, time.h): whoever waits by such a clock
// (a message pump) registers a hook that runs whenever one moves. Thread-safe.
#pragma once

namespace base::internal {

// Called whenever a manual clock moves; wakes the waiters that depend on one.
void NotifyManualClockMoved();
// Registers a wake-up hook run by `NotifyManualClockMoved` (used by message pumps).
int AddManualClockHook(void (*hook)(void*), void* arg);
void RemoveManualClockHook(int id);

}  // namespace base::internal
