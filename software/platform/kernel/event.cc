// Events and waits. Every signal state lives under the dispatcher lock; each wait waits on its
// own condition, woken when its object is signalled or, for a time-out on the manual clock,
// when that clock moves.

#include <chrono>

#include "platform/kernel/internal/dispatcher.h"
#include "platform/kernel/verifier.h"

namespace kernel::internal {
// Both helpers need the dispatcher lock held, as KeWaitForSingleObject holds it when calling them.
bool MachineDeadline(LONGLONG timeout, ULONGLONG* deadline, bool* manual,
                     std::chrono::steady_clock::time_point* steady_deadline) EXCLUSIVE_LOCKS_REQUIRED(DispatcherLock());
bool MachineDeadlinePassed(ULONGLONG deadline) EXCLUSIVE_LOCKS_REQUIRED(DispatcherLock());
}  // namespace kernel::internal

using kernel::internal::DispatcherLock;

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  base::AutoLock lock(DispatcherLock());
  // The wait reads Header.Type to decide whether a satisfied wait resets the event.
  event->Header.Type = static_cast<UCHAR>(type);
  event->Header.Inserted = 0;
  event->Header.SignalState = state ? 1 : 0;
}

LONG KeSetEvent(PKEVENT event, KPRIORITY, BOOLEAN) {
  base::AutoLock lock(DispatcherLock());
  LONG previous = event->Header.SignalState;
  event->Header.SignalState = 1;
  // Waits on this header are woken while the dispatcher lock is still held, so none misses the
  // signal.
  kernel::internal::WakeObjectWaits(&event->Header);
  return previous;
}

void KeClearEvent(PKEVENT event) {
  base::AutoLock lock(DispatcherLock());
  event->Header.SignalState = 0;
}

// Same effect as KeClearEvent, but returns the state before the reset.
LONG KeResetEvent(PKEVENT event) {
  base::AutoLock lock(DispatcherLock());
  LONG previous = event->Header.SignalState;
  event->Header.SignalState = 0;
  return previous;
}

LONG KeReadStateEvent(PKEVENT event) {
  base::AutoLock lock(DispatcherLock());
  return event->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout) {
  // A zero time-out is a poll and allowed at any IRQL; any other wait there is reported and still
  // carried out.
  if (KeGetCurrentIrql() >= DISPATCH_LEVEL && (timeout == nullptr || timeout->QuadPart != 0)) {
    kernel::ReportViolation("wait at DISPATCH_LEVEL or above");
  }
  auto* header = static_cast<DISPATCHER_HEADER*>(object);
  // Synchronization events and timers reset when a wait is satisfied.
  bool auto_reset = header->Type == SynchronizationEvent || header->Type == 9;
  base::AutoLock lock(DispatcherLock());
  ULONGLONG deadline = 0;
  bool manual = false;
  std::chrono::steady_clock::time_point steady_deadline;
  // timed is true only when the machine turns the time-out into a deadline; manual then says it
  // counts on the machine's manual clock.
  bool timed =
      timeout != nullptr && kernel::internal::MachineDeadline(timeout->QuadPart, &deadline, &manual, &steady_deadline);
  if (timeout != nullptr && !timed) {
    // No machine: the time-out counts on the host's clock.
    LONGLONG relative = timeout->QuadPart < 0 ? -timeout->QuadPart : 0;
    steady_deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(relative * 100);
  }
  // Registered on the manual clock only for a manual-clock deadline, so moving that clock wakes
  // this wait.
  kernel::internal::ObjectWait wait(header, timeout != nullptr && timed && manual);
  for (;;) {
    // The signal is checked before any time-out, so a signalled object satisfies even a zero
    // time-out; an auto-reset object is cleared so only one waiter is satisfied.
    if (header->SignalState != 0) {
      if (auto_reset) header->SignalState = 0;
      return STATUS_SUCCESS;
    }
    if (timeout != nullptr) {
      if (timed && manual) {
        if (kernel::internal::MachineDeadlinePassed(deadline)) return STATUS_TIMEOUT;
        // No host-time bound: only a signal or a move of the manual clock wakes this wait, after
        // which the loop checks again.
        wait.condition().Wait();
      } else {
        if (std::chrono::steady_clock::now() >= steady_deadline) return STATUS_TIMEOUT;
        // Wakes at the host deadline at the latest; the loop then checks the signal once more
        // before timing out.
        wait.condition().WaitUntil(steady_deadline);
      }
    } else {
      wait.condition().Wait();
    }
  }
}
