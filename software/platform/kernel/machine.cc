/*
 * Emulates a machine that runs kernel DPCs on one thread at DISPATCH_LEVEL and work items on
 * another at PASSIVE_LEVEL, plus, with a real clock, a timer thread. All of them share state under
 * the single dispatcher lock and are woken through condition variables bound to it. The newest
 * Machine becomes g_current, and the Ke and Ex entry points at the end reach its queues through
 * MachineAccess. With a manual clock, time moves only in Advance. WaitIdle and FlushDpcs wait on
 * progress_, which is broadcast whenever a DPC or work item finishes or a queue shrinks.
 */
#include "platform/kernel/machine.h"

#include <algorithm>
#include <chrono>

#include "platform/kernel/internal/dispatcher.h"
#include "platform/kernel/internal/io_manager.h"
#include "platform/kernel/internal/irp_state.h"
#include "platform/kernel/verifier.h"

namespace kernel {
namespace {

using internal::DispatcherLock;

// The machine the Ke and Ex calls use. Each new machine replaces it, and a destroyed one restores
// its predecessor if it is still current.
Machine* g_current GUARDED_BY(DispatcherLock()) = nullptr;

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr LONGLONG kUnixEpochAsSystemTime = 116444736000000000LL;

// Wall-clock time in 100 ns units since 1601; one second after the Unix epoch it gives
// 116444736000000000 + 10000000.
LONGLONG RealSystemTime() {
  auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochAsSystemTime + std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count() / 100;
}

// Set on a machine's own DPC and worker threads, so OnDpcThread and OnWorkerThread can refuse
// calls that would wait on themselves.
thread_local const Machine* t_dpc_thread_of = nullptr;
thread_local const Machine* t_worker_thread_of = nullptr;

}  // namespace

// The kernel calls below reach the machine's queues through this.
struct MachineAccess {
  static Machine* Current() {
    base::AutoLock lock(DispatcherLock());
    return g_current;
  }

  // Returns FALSE and leaves the arguments alone if the DPC is already queued. Sequences rise by
  // one per insertion, and since the DPC thread pops from the front, dpcs_ stays in sequence
  // order, which FlushDpcs relies on.
  static BOOLEAN QueueDpc(Machine* m, KDPC* dpc, PVOID arg1, PVOID arg2) EXCLUSIVE_LOCKS_REQUIRED(DispatcherLock()) {
    if (dpc->Inserted) return FALSE;
    dpc->Inserted = 1;
    dpc->Sequence = m->next_dpc_sequence_++;
    dpc->SystemArgument1 = arg1;
    dpc->SystemArgument2 = arg2;
    m->dpcs_.push_back(dpc);
    m->dpc_queued_.Signal();
    return TRUE;
  }

  // The DPC thread clears Inserted when it takes a DPC, so removing one that is running or has run
  // returns FALSE. The broadcast lets FlushDpcs and WaitIdle recheck once the queue has shrunk.
  static BOOLEAN DequeueDpc(Machine* m, KDPC* dpc) EXCLUSIVE_LOCKS_REQUIRED(DispatcherLock()) {
    if (!dpc->Inserted) return FALSE;
    auto it = std::find(m->dpcs_.begin(), m->dpcs_.end(), dpc);
    if (it != m->dpcs_.end()) m->dpcs_.erase(it);
    dpc->Inserted = 0;
    m->progress_.Broadcast();
    return TRUE;
  }

  // Waits until every DPC queued before the call has run: none with a sequence up to target is
  // queued or running, and a running_dpc_sequence_ of 0 means none is running. Example: with DPCs
  // 5 and 6 queued and next sequence 7, target is 6, and a DPC queued during the wait gets 7 and
  // is not waited for.
  static void FlushDpcs(Machine* m) {
    base::AutoLock lock(DispatcherLock());
    uint64_t target = m->next_dpc_sequence_ - 1;
    while (!((m->dpcs_.empty() || m->dpcs_.front()->Sequence > target) &&
             (m->running_dpc_sequence_ == 0 || m->running_dpc_sequence_ > target))) {
      m->progress_.Wait();
    }
  }

  // Interrupt time in 100 ns units: manual_now_ with a manual clock, otherwise steady time since
  // construction, so it starts near 0.
  static ULONGLONG Now(const Machine* m) EXCLUSIVE_LOCKS_REQUIRED(DispatcherLock()) {
    if (m->manual_clock_) return m->manual_now_;
    auto elapsed = std::chrono::steady_clock::now() - m->start_steady_;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
  }

  // System time at interrupt time 0: the configured start for a manual clock, otherwise the wall
  // clock at construction.
  static LONGLONG SystemTimeBias(const Machine* m) {
    return m->manual_clock_ ? m->start_system_time_ : m->start_system_real_;
  }

  static void RemoveTimer(Machine* m, KTIMER* timer) EXCLUSIVE_LOCKS_REQUIRED(DispatcherLock()) {
    auto it = std::find(m->timers_.begin(), m->timers_.end(), timer);
    if (it != m->timers_.end()) m->timers_.erase(it);
  }

  // A negative due time is relative, in 100 ns units. Any other due time is an absolute system
  // time, turned into interrupt time and clamped to now. Example: with now at 1000, due -500 gives
  // 1500, while an absolute time 200 past the bias gives 1000 and fires at the next check. Period
  // is in milliseconds, and negatives become 0. Returns whether the timer was already set, and
  // resets its signal state.
  static BOOLEAN SetTimer(Machine* m, KTIMER* timer, LARGE_INTEGER due, LONG period, KDPC* dpc) {
    base::AutoLock lock(DispatcherLock());
    BOOLEAN was_set = timer->Header.Inserted;
    RemoveTimer(m, timer);
    ULONGLONG now = Now(m);
    ULONGLONG due_at;
    if (due.QuadPart < 0) {
      due_at = now + static_cast<ULONGLONG>(-due.QuadPart);
    } else {
      LONGLONG relative = due.QuadPart - SystemTimeBias(m);
      due_at = relative > static_cast<LONGLONG>(now) ? static_cast<ULONGLONG>(relative) : now;
    }
    timer->DueTime = due_at;
    timer->Period = period < 0 ? 0 : period;
    timer->Dpc = dpc;
    timer->Sequence = m->next_timer_sequence_++;
    timer->Header.Inserted = 1;
    timer->Header.SignalState = 0;
    m->timers_.push_back(timer);
    // Wakes the timer thread so it recomputes its wait, since this timer may now be due first.
    m->timers_changed_.Signal();
    return was_set;
  }

  // Leaves the signal state, and any DPC the timer has already queued, as they are.
  static BOOLEAN CancelTimer(Machine* m, KTIMER* timer) {
    base::AutoLock lock(DispatcherLock());
    BOOLEAN was_set = timer->Header.Inserted;
    RemoveTimer(m, timer);
    timer->Header.Inserted = 0;
    return was_set;
  }

  // The set timer due first (by due time, then by when it was set), or null.
  static KTIMER* NextTimer(Machine* m) EXCLUSIVE_LOCKS_REQUIRED(DispatcherLock()) {
    KTIMER* next = nullptr;
    for (KTIMER* t : m->timers_) {
      if (next == nullptr || t->DueTime < next->DueTime ||
          (t->DueTime == next->DueTime && t->Sequence < next->Sequence)) {
        next = t;
      }
    }
    return next;
  }

  // At or after the timer's due time `now`.
  static void ExpireTimer(Machine* m, KTIMER* timer, ULONGLONG now) EXCLUSIVE_LOCKS_REQUIRED(DispatcherLock()) {
    RemoveTimer(m, timer);
    if (timer->Period > 0) {
      // Milliseconds to 100 ns units. Example: 5 ms is 50000, so a due time of 1000 moves to
      // 51000; if now is already 200000, the next due time is 250000, skipping missed periods
      // instead of firing a burst.
      ULONGLONG period = static_cast<ULONGLONG>(timer->Period) * 10000;
      timer->DueTime += period;
      if (timer->DueTime <= now) timer->DueTime = now + period;  // a real clock fell behind
      timer->Sequence = m->next_timer_sequence_++;
      m->timers_.push_back(timer);
    } else {
      timer->Header.Inserted = 0;
    }
    // Periodic timers stay inserted, while one-shot timers are marked unset before waiters are
    // woken.
    timer->Header.SignalState = 1;
    if (timer->Dpc != nullptr) {
      LARGE_INTEGER system_time;
      system_time.QuadPart = SystemTimeBias(m) + static_cast<LONGLONG>(now);
      // The DPC receives the system time at expiry, split into its low and high 32 bits.
      QueueDpc(m, timer->Dpc, reinterpret_cast<PVOID>(static_cast<uintptr_t>(system_time.u.LowPart)),
               reinterpret_cast<PVOID>(static_cast<uintptr_t>(static_cast<ULONG>(system_time.u.HighPart))));
    }
    internal::WakeObjectWaits(&timer->Header);
  }

  // A non-null Flink marks the item as queued. It points to itself here and is cleared when the
  // worker takes the item or by ExInitializeWorkItem. Returns false for an item that is still
  // queued.
  static bool QueueWork(Machine* m, WORK_QUEUE_ITEM* item) {
    base::AutoLock lock(DispatcherLock());
    if (item->List.Flink != nullptr) return false;
    item->List.Flink = &item->List;
    m->work_.push_back(item);
    m->work_queued_.Signal();
    return true;
  }

  // Called for freed memory: every queued DPC, set timer or queued work item whose address lies in
  // [block, block + size) is removed and reported. The reports are made after the dispatcher lock
  // is released.
  static void CheckFreed(Machine* m, const void* block, size_t size, const char* what) {
    auto inside = [&](const void* p) {
      auto b = reinterpret_cast<uintptr_t>(block);
      auto a = reinterpret_cast<uintptr_t>(p);
      return a >= b && a < b + size;
    };
    std::vector<std::string> reports;
    {
      base::AutoLock lock(DispatcherLock());
      // Taken out as well, so the machine never reaches the freed memory.
      std::erase_if(m->dpcs_, [&](KDPC* dpc) {
        if (inside(dpc)) reports.push_back(std::string("queued DPC freed with ") + what);
        return inside(dpc);
      });
      std::erase_if(m->timers_, [&](KTIMER* timer) {
        if (inside(timer)) reports.push_back(std::string("set timer freed with ") + what);
        return inside(timer);
      });
      std::erase_if(m->work_, [&](WORK_QUEUE_ITEM* item) {
        if (inside(item)) reports.push_back(std::string("queued work item freed with ") + what);
        return inside(item);
      });
      // The queues shrank, so waiters in WaitIdle and FlushDpcs recheck.
      if (!reports.empty()) m->progress_.Broadcast();
    }
    for (auto& report : reports) ReportViolation(report);
  }
};

Machine::Machine() : Machine(Options()) {}

// previous_ is read before this machine becomes current. The DPC and worker threads start before
// the I/O manager and bus exist, and the timer thread starts only with a real clock; the bus gets
// WaitIdle as a callback.
Machine::Machine(const Options& options)
    : manual_clock_(options.manual_clock),
      start_system_time_(options.start_system_time),
      start_steady_(std::chrono::steady_clock::now()),
      start_system_real_(RealSystemTime()),
      previous_(MachineAccess::Current()),
      performance_frequency_(options.performance_frequency),
      dpc_queued_(&DispatcherLock()),
      work_queued_(&DispatcherLock()),
      timers_changed_(&DispatcherLock()),
      progress_(&DispatcherLock()) {
  {
    base::AutoLock lock(DispatcherLock());
    g_current = this;
  }
  dpc_thread_ = std::thread([this] { DpcThreadMain(); });
  worker_thread_ = std::thread([this] { WorkerThreadMain(); });
  if (!manual_clock_) timer_thread_ = std::thread([this] { TimerThreadMain(); });
  physical_memory_ = std::make_unique<PhysicalMemory>();
  io_manager_ = std::make_unique<internal::IoManager>();
  bus_ = std::make_unique<Bus>(physical_memory_.get(), io_manager_.get(), [this] { WaitIdle(); });
}

// The bus goes first and the work it queued is drained; then live IRPs are checked and the I/O
// manager restores the previous device provider. Timers are cleared so none fires during shutdown.
// The threads then see stopping_, and the DPC and worker threads run whatever is still queued
// before they exit.
Machine::~Machine() {
  bus_.reset();
  WaitIdle();
  if (internal::LiveIrpCount() > 0) ReportViolation("IRP alive at machine stop");
  io_manager_.reset();
  {
    base::AutoLock lock(DispatcherLock());
    for (KTIMER* timer : timers_) timer->Header.Inserted = 0;
    timers_.clear();
    stopping_ = true;
    dpc_queued_.Broadcast();
    work_queued_.Broadcast();
    timers_changed_.Broadcast();
  }
  dpc_thread_.join();
  worker_thread_.join();
  if (timer_thread_.joinable()) timer_thread_.join();
  size_t open_keys = device_keys_.OpenHandleCount();
  if (open_keys > 0) ReportViolation("device key handle not closed at machine stop");
  base::AutoLock lock(DispatcherLock());
  // Restored only if no newer machine has taken over.
  if (g_current == this) g_current = previous_;
}

Machine* Machine::Current() { return MachineAccess::Current(); }

ULONGLONG Machine::InterruptTime() const {
  base::AutoLock lock(DispatcherLock());
  return MachineAccess::Now(this);
}

LONGLONG Machine::SystemTime() const {
  base::AutoLock lock(DispatcherLock());
  return MachineAccess::SystemTimeBias(this) + static_cast<LONGLONG>(MachineAccess::Now(this));
}

LONGLONG Machine::performance_frequency() const {
  base::AutoLock lock(DispatcherLock());
  return performance_frequency_;
}

void Machine::SetPerformanceFrequency(LONGLONG frequency) {
  base::AutoLock lock(DispatcherLock());
  performance_frequency_ = frequency;
}

bool Machine::OnDpcThread() const { return t_dpc_thread_of == this; }
bool Machine::OnWorkerThread() const { return t_worker_thread_of == this; }

uint64_t Machine::needless_wakeups() const {
  base::AutoLock lock(DispatcherLock());
  return needless_wakeups_;
}

// Works only with a manual clock and never from the machine's own threads, since it calls
// WaitIdle; a negative delta counts as 0. Timers due up to the target fire one at a time in due
// order. The clock steps to each due time first and the queues drain after each, so DPCs and work
// items see the right time and may set further timers. Example: from 0 with delta 100 and timers
// due at 30 and 60, the clock goes to 30, then 60, then 100.
void Machine::Advance(LONGLONG delta_100ns) {
  if (!manual_clock_) {
    ReportViolation("Advance on a real clock");
    return;
  }
  if (OnDpcThread() || OnWorkerThread()) {
    ReportViolation("Advance from the machine's own thread");
    return;
  }
  ULONGLONG target;
  {
    base::AutoLock lock(DispatcherLock());
    target = manual_now_ + static_cast<ULONGLONG>(delta_100ns < 0 ? 0 : delta_100ns);
  }
  for (;;) {
    {
      base::AutoLock lock(DispatcherLock());
      KTIMER* next = MachineAccess::NextTimer(this);
      if (next == nullptr || next->DueTime > target) {
        manual_now_ = target;
        internal::WakeManualClockWaits();
        break;
      }
      // A timer already due at the current time fires without moving the clock.
      if (next->DueTime > manual_now_) {
        manual_now_ = next->DueTime;
        internal::WakeManualClockWaits();
      }
      MachineAccess::ExpireTimer(this, next, manual_now_);
    }
    WaitIdle();
  }
  WaitIdle();
}

// Idle means no DPC or work item is queued or running; set timers do not count.
void Machine::WaitIdle() {
  if (OnDpcThread() || OnWorkerThread()) {
    ReportViolation("WaitIdle from the machine's own thread");
    return;
  }
  base::AutoLock lock(DispatcherLock());
  while (!(dpcs_.empty() && running_dpc_sequence_ == 0 && work_.empty() && !work_running_)) {
    progress_.Wait();
  }
}

// Holds the dispatcher lock except while a routine runs. On stop it keeps running DPCs until the
// queue is empty.
void Machine::DpcThreadMain() {
  t_dpc_thread_of = this;
  internal::SetCurrentIrql(DISPATCH_LEVEL);
  base::AutoLock lock(DispatcherLock());
  for (;;) {
    while (!stopping_ && dpcs_.empty()) {
      dpc_queued_.Wait();
      // Counts wakeups that found nothing to do.
      if (!stopping_ && dpcs_.empty()) ++needless_wakeups_;
    }
    if (dpcs_.empty()) break;
    KDPC* dpc = dpcs_.front();
    dpcs_.pop_front();
    // Cleared before the routine runs, so the routine can queue the DPC again.
    dpc->Inserted = 0;
    running_dpc_sequence_ = dpc->Sequence;
    // The fields are copied under the lock because the routine may requeue or free the DPC.
    PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
    PVOID context = dpc->DeferredContext;
    PVOID arg1 = dpc->SystemArgument1;
    PVOID arg2 = dpc->SystemArgument2;
    {
      base::AutoUnlock unlock(DispatcherLock());
      if (routine != nullptr) routine(dpc, context, arg1, arg2);
      if (KeGetCurrentIrql() != DISPATCH_LEVEL) ReportViolation("DPC returned at another level");
      if (internal::SpinLocksHeld() > 0) ReportViolation("DPC returned holding a spin lock");
      // IRQL and the spin-lock count are reset, so one faulty DPC does not affect the next.
      internal::SetCurrentIrql(DISPATCH_LEVEL);
      internal::ResetSpinLocksHeld();
    }
    running_dpc_sequence_ = 0;
    progress_.Broadcast();
  }
}

// Follows the DPC thread's pattern at PASSIVE_LEVEL; work_running_ covers the time the routine
// runs, so WaitIdle counts it.
void Machine::WorkerThreadMain() {
  t_worker_thread_of = this;
  internal::SetCurrentIrql(PASSIVE_LEVEL);
  base::AutoLock lock(DispatcherLock());
  for (;;) {
    while (!stopping_ && work_.empty()) {
      work_queued_.Wait();
      if (!stopping_ && work_.empty()) ++needless_wakeups_;
    }
    if (work_.empty()) break;
    WORK_QUEUE_ITEM* item = work_.front();
    work_.pop_front();
    item->List.Flink = nullptr;  // the routine may queue it again or free it
    work_running_ = true;
    PWORKER_THREAD_ROUTINE routine = item->WorkerRoutine;
    PVOID parameter = item->Parameter;
    {
      base::AutoUnlock unlock(DispatcherLock());
      if (routine != nullptr) routine(parameter);
      if (KeGetCurrentIrql() != PASSIVE_LEVEL) ReportViolation("work item returned above PASSIVE_LEVEL");
      if (internal::SpinLocksHeld() > 0) ReportViolation("work item returned holding a spin lock");
      internal::SetCurrentIrql(PASSIVE_LEVEL);
      internal::ResetSpinLocksHeld();
    }
    work_running_ = false;
    progress_.Broadcast();
  }
}

// Expires overdue timers one at a time, otherwise sleeps until the earliest due time, turned back
// into a steady_clock instant from start_steady_. A signal from SetTimer wakes it early to
// recompute, and it returns as soon as stopping_ is set.
void Machine::TimerThreadMain() {
  base::AutoLock lock(DispatcherLock());
  while (!stopping_) {
    KTIMER* next = MachineAccess::NextTimer(this);
    if (next == nullptr) {
      timers_changed_.Wait();
      continue;
    }
    ULONGLONG now = MachineAccess::Now(this);
    if (next->DueTime <= now) {
      MachineAccess::ExpireTimer(this, next, now);
      continue;
    }
    timers_changed_.WaitUntil(start_steady_ + std::chrono::nanoseconds(next->DueTime * 100));
  }
}

// Does nothing when no machine is current or the block is null.
void CheckFreedMemory(const void* block, size_t size, const char* what) {
  Machine* machine = Machine::Current();
  if (machine != nullptr && block != nullptr) MachineAccess::CheckFreed(machine, block, size, what);
}

// The interrupt time a timed wait ends at (for event.cc); 0 when there is no machine.
namespace internal {
// Turns a wait timeout into an interrupt-time deadline and a matching steady_clock deadline. A
// negative timeout is relative in 100 ns units, any other is an absolute system time, and a past
// absolute time gives a deadline of now. Example: with now at 1000, timeout -300 gives 1300.
// Returns false without touching the outputs when no machine is current.
bool MachineDeadline(LONGLONG timeout, ULONGLONG* deadline, bool* manual,
                     std::chrono::steady_clock::time_point* steady_deadline)
    EXCLUSIVE_LOCKS_REQUIRED(DispatcherLock()) {
  Machine* m = g_current;
  if (m == nullptr) return false;
  ULONGLONG now = MachineAccess::Now(m);
  LONGLONG relative =
      timeout < 0 ? -timeout : timeout - (MachineAccess::SystemTimeBias(m) + static_cast<LONGLONG>(now));
  if (relative < 0) relative = 0;
  *deadline = now + static_cast<ULONGLONG>(relative);
  *manual = m->manual_clock();
  *steady_deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(relative * 100);
  return true;
}

// With no machine, every deadline counts as passed.
bool MachineDeadlinePassed(ULONGLONG deadline) EXCLUSIVE_LOCKS_REQUIRED(DispatcherLock()) {
  Machine* m = g_current;
  return m == nullptr || MachineAccess::Now(m) >= deadline;
}
}  // namespace internal

}  // namespace kernel

using kernel::Machine;
using kernel::MachineAccess;
using kernel::ReportViolation;

// Zeroing leaves Inserted at 0, so the DPC starts unqueued.
void KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
  memset(dpc, 0, sizeof(*dpc));
  dpc->DeferredRoutine = routine;
  dpc->DeferredContext = context;
}

BOOLEAN KeInsertQueueDpc(PKDPC dpc, PVOID system_argument1, PVOID system_argument2) {
  // The lock is taken here because QueueDpc requires it held.
  base::AutoLock lock(kernel::internal::DispatcherLock());
  Machine* m = kernel::g_current;
  if (m == nullptr) {
    ReportViolation("KeInsertQueueDpc without a machine");
    return FALSE;
  }
  return MachineAccess::QueueDpc(m, dpc, system_argument1, system_argument2);
}

BOOLEAN KeRemoveQueueDpc(PKDPC dpc) {
  base::AutoLock lock(kernel::internal::DispatcherLock());
  Machine* m = kernel::g_current;
  return m != nullptr ? MachineAccess::DequeueDpc(m, dpc) : FALSE;
}

void KeFlushQueuedDpcs() {
  Machine* m = Machine::Current();
  if (m == nullptr) return;
  // Refused on the DPC thread as well, since the flush would wait for itself.
  if (KeGetCurrentIrql() != PASSIVE_LEVEL || m->OnDpcThread()) {
    ReportViolation("KeFlushQueuedDpcs above PASSIVE_LEVEL");
    return;
  }
  MachineAccess::FlushDpcs(m);
}

void KeInitializeTimer(PKTIMER timer) { KeInitializeTimerEx(timer, NotificationTimer); }

void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type) {
  memset(timer, 0, sizeof(*timer));
  timer->Header.Type = static_cast<UCHAR>(8 + type);
}

BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER due_time, LONG period, PKDPC dpc) {
  Machine* m = Machine::Current();
  if (m == nullptr) {
    ReportViolation("KeSetTimerEx without a machine");
    return FALSE;
  }
  return MachineAccess::SetTimer(m, timer, due_time, period, dpc);
}

// Period 0 makes a one-shot timer.
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER due_time, PKDPC dpc) { return KeSetTimerEx(timer, due_time, 0, dpc); }

BOOLEAN KeCancelTimer(PKTIMER timer) {
  Machine* m = Machine::Current();
  return m != nullptr ? MachineAccess::CancelTimer(m, timer) : FALSE;
}

// SignalState is set at expiry and cleared by the next KeSetTimer or KeSetTimerEx, not by
// KeCancelTimer.
BOOLEAN KeReadStateTimer(PKTIMER timer) {
  base::AutoLock lock(kernel::internal::DispatcherLock());
  return timer->Header.SignalState != 0;
}

void ExInitializeWorkItem(PWORK_QUEUE_ITEM item, PWORKER_THREAD_ROUTINE routine, PVOID parameter) {
  item->List.Flink = nullptr;
  item->List.Blink = nullptr;
  item->WorkerRoutine = routine;
  item->Parameter = parameter;
}

// The queue type is ignored; every item runs on the machine's single worker thread, in queue
// order.
void ExQueueWorkItem(PWORK_QUEUE_ITEM item, WORK_QUEUE_TYPE) {
  Machine* m = Machine::Current();
  if (m == nullptr) {
    ReportViolation("ExQueueWorkItem without a machine");
    return;
  }
  if (!MachineAccess::QueueWork(m, item)) ReportViolation("work item queued while still queued");
}

void KeQuerySystemTime(PLARGE_INTEGER current_time) {
  Machine* m = Machine::Current();
  // Without a machine, this is the real wall-clock time.
  current_time->QuadPart = m != nullptr ? m->SystemTime() : kernel::RealSystemTime();
}

ULONGLONG KeQueryInterruptTime() {
  Machine* m = Machine::Current();
  return m != nullptr ? m->InterruptTime() : 0;
}

// The counter is interrupt time scaled to the frequency: 25000000 (2.5 s) at 1000000 Hz gives
// 2500000. The 128-bit product keeps a large time times a large frequency from overflowing. With
// no machine or a frequency of 0 or less, the counter is 0.
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER performance_frequency) {
  LARGE_INTEGER counter;
  counter.QuadPart = 0;
  Machine* m = Machine::Current();
  LONGLONG frequency = m != nullptr ? m->performance_frequency() : 0;
  if (m != nullptr && frequency > 0) {
    counter.QuadPart = static_cast<LONGLONG>(static_cast<__int128>(m->InterruptTime()) * frequency / 10000000);
  }
  if (performance_frequency != nullptr) performance_frequency->QuadPart = frequency;
  return counter;
}

// With a manual clock, time moves only through Advance, so the stall returns at once; otherwise it
// busy-waits on the steady clock.
void KeStallExecutionProcessor(ULONG microseconds) {
  Machine* m = Machine::Current();
  if (m != nullptr && m->manual_clock()) return;
  auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
  while (std::chrono::steady_clock::now() < until) {
  }
}
