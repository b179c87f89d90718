// The one lock of the kernel stand-in's scheduling state (events, DPC and work queues, timers,
// the manual clock) and the condition every waiter waits on; and the per-thread state.
#pragma once

#include "platform/base/lock.h"
#include "platform/kernel/wdm.h"

namespace kernel::internal {

// Taken for short updates only; never held while a DPC, a work item or driver code runs.
base::Lock& DispatcherLock();
// Broadcast after every change a waiter may wait for.
base::ConditionVariable& DispatcherCondition();

// Per-thread state.
void SetCurrentIrql(KIRQL irql);
int SpinLocksHeld();
void ResetSpinLocksHeld();

}  // namespace kernel::internal
