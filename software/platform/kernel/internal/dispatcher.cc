/*
 * Keeps each thread's IRQL and spin-lock count, one process-wide dispatcher lock, a list of object
 * waits, and spin locks built on atomic words that record which thread owns them. The IRQL and
 * spin-lock calls check the usual ordering rules and report a broken rule through ReportViolation
 * instead of halting, then mostly carry on. Each ObjectWait adds itself to the shared list while
 * DispatcherLock is held and removes itself when destroyed. The wake functions signal only the
 * matching waits' own conditions.
 */
#include "platform/kernel/internal/dispatcher.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/kernel/verifier.h"

namespace kernel::internal {
namespace {

// Every new thread starts at PASSIVE_LEVEL; SetCurrentIrql lets a thread's level be set directly.
thread_local KIRQL t_irql = PASSIVE_LEVEL;
// Counts the spin locks this thread holds; KeLowerIrql checks it before going below
// DISPATCH_LEVEL.
thread_local int t_spin_locks_held = 0;
// Its address names the thread in a spin lock's word.
thread_local char t_token = 0;

// Each thread has its own t_token, so the address is different for each live thread and never 0,
// and 0 in a lock word can mean free.
ULONG_PTR OwnerToken() { return reinterpret_cast<ULONG_PTR>(&t_token); }

}  // namespace

base::Lock& DispatcherLock() {
  // Allocated on first use and never destroyed.
  static base::Lock* lock = new base::Lock;
  return *lock;
}

namespace {

// The object waits in progress.
std::vector<ObjectWait*>& ObjectWaits() EXCLUSIVE_LOCKS_REQUIRED(DispatcherLock()) {
  static auto* waits = new std::vector<ObjectWait*>;
  return *waits;
}

}  // namespace

ObjectWait::ObjectWait(const void* object, bool on_manual_clock)
    : object_(object), on_manual_clock_(on_manual_clock), condition_(&DispatcherLock()) {
  // The constructor runs under DispatcherLock, so a wake issued after registration always sees
  // this wait.
  ObjectWaits().push_back(this);
}

ObjectWait::~ObjectWait() { std::erase(ObjectWaits(), this); }

void WakeObjectWaits(const void* object) {
  for (ObjectWait* wait : ObjectWaits()) {
    // Only waits on this object are signalled; a woken waiter still has to recheck what it waits
    // for.
    if (wait->object() == object) wait->condition().Signal();
  }
}

void WakeManualClockWaits() {
  for (ObjectWait* wait : ObjectWaits()) {
    if (wait->on_manual_clock()) wait->condition().Signal();
  }
}

void SetCurrentIrql(KIRQL irql) { t_irql = irql; }
int SpinLocksHeld() { return t_spin_locks_held; }
void ResetSpinLocksHeld() { t_spin_locks_held = 0; }

namespace {

void TakeSpinLock(PKSPIN_LOCK lock) {
  std::atomic_ref<ULONG_PTR> word(*lock);
  ULONG_PTR me = OwnerToken();
  // A relaxed read is enough here, since only this thread ever stores its own token.
  if (word.load(std::memory_order_relaxed) == me) {
    ReportViolation("spin lock taken twice on one thread");
    return;  // the real system would spin for ever
  }
  for (int spins = 0;; ++spins) {
    ULONG_PTR expected = 0;
    // A failed exchange overwrites expected, so it is reset to 0 on each pass; the weak form may
    // also fail spuriously and simply loops again.
    if (word.compare_exchange_weak(expected, me, std::memory_order_acquire, std::memory_order_relaxed)) break;
    // The first 65 attempts spin without pause; after that each failed attempt yields the thread.
    if (spins > 64) std::this_thread::yield();
  }
  // Counted only once the lock is held; the taken-twice path returns without counting.
  ++t_spin_locks_held;
}

void DropSpinLock(PKSPIN_LOCK lock) {
  std::atomic_ref<ULONG_PTR> word(*lock);
  if (word.load(std::memory_order_relaxed) != OwnerToken()) {
    ReportViolation("spin lock released by a thread that does not hold it");
    return;
  }
  // The release store pairs with the acquire exchange in TakeSpinLock.
  word.store(0, std::memory_order_release);
  --t_spin_locks_held;
}

}  // namespace
}  // namespace kernel::internal

using kernel::ReportViolation;

KIRQL KeGetCurrentIrql() { return kernel::internal::t_irql; }

void KeRaiseIrql(KIRQL new_irql, PKIRQL old_irql) {
  KIRQL old = kernel::internal::t_irql;
  // The level is still set to new_irql after the report.
  if (new_irql < old) ReportViolation("KeRaiseIrql to a lower level");
  if (old_irql != nullptr) *old_irql = old;
  kernel::internal::t_irql = new_irql;
}

void KeLowerIrql(KIRQL new_irql) {
  if (new_irql > kernel::internal::t_irql) ReportViolation("KeLowerIrql to a higher level");
  if (new_irql < DISPATCH_LEVEL && kernel::internal::t_spin_locks_held > 0) {
    ReportViolation("spin lock still held below DISPATCH_LEVEL");
  }
  kernel::internal::t_irql = new_irql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  return old;
}

void KeInitializeSpinLock(PKSPIN_LOCK lock) { *lock = 0; }

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL old_irql) {
  if (kernel::internal::t_irql > DISPATCH_LEVEL) ReportViolation("KeAcquireSpinLock above DISPATCH_LEVEL");
  KIRQL old = kernel::internal::t_irql;
  // A caller already at DISPATCH_LEVEL stays there. From PASSIVE_LEVEL, old is PASSIVE_LEVEL, the
  // level becomes DISPATCH_LEVEL, and the later release restores PASSIVE_LEVEL.
  if (old < DISPATCH_LEVEL) kernel::internal::t_irql = DISPATCH_LEVEL;
  *old_irql = old;
  kernel::internal::TakeSpinLock(lock);
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL new_irql) {
  // The lock is dropped before lowering; otherwise KeLowerIrql would still count it and report a
  // lock held below DISPATCH_LEVEL.
  kernel::internal::DropSpinLock(lock);
  KeLowerIrql(new_irql);
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
  if (kernel::internal::t_irql < DISPATCH_LEVEL) ReportViolation("KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL");
  // Leaves the IRQL unchanged.
  kernel::internal::TakeSpinLock(lock);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) { kernel::internal::DropSpinLock(lock); }
