// The one lock of the kernel stand-in's scheduling state (events, DPC and work queues, timers,
// the manual clock), the waits on dispatcher objects, and the per-thread state.
//
// Every waiter waits on a condition of its own kind (the machine's DPC, worker and timer threads
// and its idle waits have theirs, in machine.h; each object wait has its own), so a change wakes
// only those that wait for it: a driver call that sets an event nobody waits on wakes nothing.
#pragma once

#include "platform/base/lock.h"
#include "platform/kernel/wdm.h"

namespace kernel::internal {

// Taken for short updates only; never held while a DPC, a work item or driver code runs.
base::Lock& DispatcherLock();

// One thread waiting in KeWaitForSingleObject: registered for the wait's length.
class ObjectWait {
 public:
  ObjectWait(const void* object, bool on_manual_clock) EXCLUSIVE_LOCKS_REQUIRED(DispatcherLock());
  ~ObjectWait() EXCLUSIVE_LOCKS_REQUIRED(DispatcherLock());
  ObjectWait(const ObjectWait&) = delete;
  ObjectWait& operator=(const ObjectWait&) = delete;

  base::ConditionVariable& condition() { return condition_; }
  const void* object() const { return object_; }
  bool on_manual_clock() const { return on_manual_clock_; }

 private:
  const void* object_;
  const bool on_manual_clock_;
  base::ConditionVariable condition_;
};

// Wakes the waits on `object` (its signal state was set), or those whose time-out counts on the
// manual clock (it moved).
void WakeObjectWaits(const void* object) EXCLUSIVE_LOCKS_REQUIRED(DispatcherLock());
void WakeManualClockWaits() EXCLUSIVE_LOCKS_REQUIRED(DispatcherLock());

// Per-thread state.
void SetCurrentIrql(KIRQL irql);
int SpinLocksHeld();
void ResetSpinLocksHeld();

}  // namespace kernel::internal
