// The machine the drivers run on: its clock, its DPC thread (DISPATCH_LEVEL, queue order), its
// worker thread (PASSIVE_LEVEL, the delayed work queue), its timers and its device keys.
//
// One machine at a time per process: the kernel calls of wdm.h act on the current one (the one
// most recently made and not yet destroyed). Made and destroyed on one thread (a test's or the
// program's); every other member may be called from any thread.
//
// User-mode handles of its devices (os/device_io.h) must be closed before the machine stops:
// closing one sends its cleanup and close requests to the driver.
//
// Clock: a manual clock (tests) moves only through `Advance`, which fires every timer that falls
// due on the way in due order and returns when the DPC and work queues are idle; a real clock
// (running programs) follows the host's clocks and a timer thread fires the timers.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "platform/base/lock.h"
#include "platform/base/time.h"
#include "platform/kernel/bus.h"
#include "platform/kernel/device_keys.h"
#include "platform/kernel/physical_memory.h"
#include "platform/kernel/wdm.h"

namespace kernel {

namespace internal {
class IoManager;
base::Lock& DispatcherLock();  // internal/dispatcher.h
}  // namespace internal

class Machine {
 public:
  struct Options {
    bool manual_clock = true;
    // System time at start on a manual clock, 100 ns since 1601 (2026-01-01 00:00 UTC).
    LONGLONG start_system_time = 134116992000000000LL;
    // What KeQueryPerformanceCounter reports as its frequency.
    LONGLONG performance_frequency = 3579545;
  };

  Machine();
  explicit Machine(const Options& options);
  // Removes the devices still present, then stops the threads after the queues ran empty; a
  // timer still set is cancelled; an IRP still alive is reported.
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The current machine, or null.
  static Machine* Current();

  bool manual_clock() const { return manual_clock_; }
  // 100 ns units since the machine started.
  ULONGLONG InterruptTime() const;
  // 100 ns units since 1601.
  LONGLONG SystemTime() const;
  LONGLONG performance_frequency() const;
  void SetPerformanceFrequency(LONGLONG frequency);

  // Manual clock only: moves the clock by `delta` (100 ns units or a TimeDelta), firing due
  // timers in order, and returns once the DPC and work queues are idle.
  void Advance(LONGLONG delta_100ns);
  void Advance(base::TimeDelta delta) { Advance(delta.InMicroseconds() * 10); }

  // Returns once no DPC and no work item is queued or running.
  void WaitIdle();

  DeviceKeys& device_keys() { return device_keys_; }
  PhysicalMemory& physical_memory() { return *physical_memory_; }
  // Boards, their device nodes and the Plug and Play and power requests to their drivers.
  Bus& bus() { return *bus_; }
  internal::IoManager& io_manager() { return *io_manager_; }

  // The map registers a DMA adapter gets (default 256).
  ULONG map_registers() const { return map_registers_.load(); }
  void set_map_registers(ULONG count) { map_registers_.store(count); }

  // Whether the calling thread is the machine's DPC or worker thread.
  bool OnDpcThread() const;
  bool OnWorkerThread() const;

  // How often the DPC or worker thread woke and found nothing to do and no reason to stop: each
  // is a wake-up that nothing needed.
  uint64_t needless_wakeups() const;

 private:
  friend struct MachineAccess;

  void DpcThreadMain();
  void WorkerThreadMain();
  void TimerThreadMain();

  const bool manual_clock_;
  const LONGLONG start_system_time_;
  DeviceKeys device_keys_;
  // The real clock's origin.
  const std::chrono::steady_clock::time_point start_steady_;
  const LONGLONG start_system_real_;
  Machine* const previous_;
  std::atomic<ULONG> map_registers_{256};
  std::unique_ptr<PhysicalMemory> physical_memory_;
  std::unique_ptr<internal::IoManager> io_manager_;
  std::unique_ptr<Bus> bus_;

  // The scheduling state, under the dispatcher lock (internal/dispatcher.h).
  LONGLONG performance_frequency_ GUARDED_BY(::kernel::internal::DispatcherLock());
  ULONGLONG manual_now_ GUARDED_BY(::kernel::internal::DispatcherLock()) = 0;  // manual clock's interrupt time
  bool stopping_ GUARDED_BY(::kernel::internal::DispatcherLock()) = false;
  std::deque<KDPC*> dpcs_ GUARDED_BY(::kernel::internal::DispatcherLock());
  uint64_t next_dpc_sequence_ GUARDED_BY(::kernel::internal::DispatcherLock()) = 1;
  uint64_t running_dpc_sequence_ GUARDED_BY(::kernel::internal::DispatcherLock()) = 0;  // 0 when no DPC runs
  std::deque<WORK_QUEUE_ITEM*> work_ GUARDED_BY(::kernel::internal::DispatcherLock());
  bool work_running_ GUARDED_BY(::kernel::internal::DispatcherLock()) = false;
  std::vector<KTIMER*> timers_ GUARDED_BY(::kernel::internal::DispatcherLock());
  uint64_t next_timer_sequence_ GUARDED_BY(::kernel::internal::DispatcherLock()) = 1;
  uint64_t needless_wakeups_ GUARDED_BY(::kernel::internal::DispatcherLock()) = 0;

  // What each of the machine's waiters waits on (all under the dispatcher lock): a DPC queued,
  // a work item queued, the timers changed, and DPCs or work items done or taken out (WaitIdle,
  // KeFlushQueuedDpcs). Stopping wakes the threads.
  base::ConditionVariable dpc_queued_ GUARDED_BY(::kernel::internal::DispatcherLock());
  base::ConditionVariable work_queued_ GUARDED_BY(::kernel::internal::DispatcherLock());
  base::ConditionVariable timers_changed_ GUARDED_BY(::kernel::internal::DispatcherLock());
  base::ConditionVariable progress_ GUARDED_BY(::kernel::internal::DispatcherLock());

  std::thread dpc_thread_;
  std::thread worker_thread_;
  std::thread timer_thread_;
};

}  // namespace kernel
