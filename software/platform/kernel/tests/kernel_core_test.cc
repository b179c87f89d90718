/*
 * Tests the simulated kernel core: the DPC queue, timers on the machine's manual clock, system
 * time and the performance counter, work items, events, spin locks, verifier reports, device
 * registry keys and debug output. Gate and WorkerGate park the machine's DPC thread or worker
 * thread inside a callback, so later items stay queued while a test inspects or misuses them, then
 * release it. Recorder logs the names of callbacks in the order they ran and keeps the IRQL each
 * one saw. Most tests use the KernelCoreTest fixture, which fails on leftover reports; the fault
 * tests build their own Machine and take the reports row by row.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/kernel/machine.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wdm.h"
#include "platform/os/debug_output.h"

namespace kernel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// 10000 units of 100 ns make 1 ms; negative due times are relative.
constexpr LONGLONG kMs = 10000;  // 100 ns units

class KernelCoreTest : public ::testing::Test {
 protected:
  void SetUp() override { TakeViolations(); }
  void TearDown() override { EXPECT_THAT(TakeViolations(), IsEmpty()); }

  Machine machine_;
};

// A DPC that holds the DPC thread until released, so later DPCs stay queued.
struct Gate {
  std::atomic<bool> entered{false};
  std::atomic<bool> open{false};
  KDPC dpc;

  Gate() { KeInitializeDpc(&dpc, &Gate::Run, this); }
  // Returns only once the DPC thread has entered Run and is spinning. Open must be called before
  // the Gate goes out of scope, because Run keeps reading it.
  void Close() {
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    while (!entered.load()) std::this_thread::yield();
  }
  void Open() { open.store(true); }
  static void Run(KDPC*, PVOID context, PVOID, PVOID) {
    auto* gate = static_cast<Gate*>(context);
    gate->entered.store(true);
    while (!gate->open.load()) std::this_thread::yield();
  }
};

// The same for the worker thread.
struct WorkerGate {
  std::atomic<bool> entered{false};
  std::atomic<bool> open{false};
  WORK_QUEUE_ITEM item;

  WorkerGate() { ExInitializeWorkItem(&item, &WorkerGate::Run, this); }
  // Same as Gate::Close, for the worker thread.
  void Close() {
    ExQueueWorkItem(&item, DelayedWorkQueue);
    while (!entered.load()) std::this_thread::yield();
  }
  void Open() { open.store(true); }
  static void Run(PVOID context) {
    auto* gate = static_cast<WorkerGate*>(context);
    gate->entered.store(true);
    while (!gate->open.load()) std::this_thread::yield();
  }
};

struct Recorder {
  std::vector<std::string>* log;
  std::string name;
  // 0xFF marks a callback that never ran.
  KIRQL irql = 0xFF;
  static void Dpc(KDPC*, PVOID context, PVOID, PVOID) {
    auto* r = static_cast<Recorder*>(context);
    r->log->push_back(r->name);
    r->irql = KeGetCurrentIrql();
  }
  static void Work(PVOID context) {
    auto* r = static_cast<Recorder*>(context);
    r->log->push_back(r->name);
    r->irql = KeGetCurrentIrql();
  }
};

TEST_F(KernelCoreTest, DpcsRunOnceInQueueOrderAndFlushWaitsForThem) {
  std::vector<std::string> log;
  Recorder a{&log, "a"}, b{&log, "b"}, c{&log, "c"};
  KDPC da, db, dc;
  KeInitializeDpc(&da, &Recorder::Dpc, &a);
  KeInitializeDpc(&db, &Recorder::Dpc, &b);
  KeInitializeDpc(&dc, &Recorder::Dpc, &c);

  Gate gate;
  // With the DPC thread held, the DPCs below stay queued, so the double insert and the removal act
  // on queued entries.
  gate.Close();
  EXPECT_TRUE(KeInsertQueueDpc(&db, nullptr, nullptr));
  EXPECT_TRUE(KeInsertQueueDpc(&da, nullptr, nullptr));
  // Inserting a DPC that is already queued returns FALSE and does not queue it a second time.
  EXPECT_FALSE(KeInsertQueueDpc(&db, nullptr, nullptr));  // already queued
  EXPECT_TRUE(KeInsertQueueDpc(&dc, nullptr, nullptr));
  // dc is taken off the queue before it can run, so it never appears in the log.
  EXPECT_TRUE(KeRemoveQueueDpc(&dc));
  EXPECT_FALSE(KeRemoveQueueDpc(&dc));
  gate.Open();
  KeFlushQueuedDpcs();
  // The flush returned only after the DPCs queued before it ran; none ran twice.
  EXPECT_THAT(log, ElementsAre("b", "a"));
  EXPECT_EQ(a.irql, DISPATCH_LEVEL);
}

TEST_F(KernelCoreTest, PeriodicTimerFiresOncePerPeriodAndCancelStopsIt) {
  std::vector<std::string> log;
  Recorder r{&log, "tick"};
  KDPC dpc;
  KTIMER timer;
  KeInitializeDpc(&dpc, &Recorder::Dpc, &r);
  KeInitializeTimer(&timer);
  LARGE_INTEGER due;
  due.QuadPart = -20 * kMs;
  // Due in 20 ms with a 20 ms period; FALSE because the timer was not already set.
  EXPECT_FALSE(KeSetTimerEx(&timer, due, 20, &dpc));

  // It fires at 20, 40, 60, 80 and 100 ms: five ticks. The next one is due at 120, so the extra 10
  // ms adds none.
  machine_.Advance(100 * kMs);
  EXPECT_EQ(log.size(), 5u);
  machine_.Advance(10 * kMs);  // half a period: nothing
  EXPECT_EQ(log.size(), 5u);

  // TRUE because the timer was set; the second cancel finds it already cancelled.
  EXPECT_TRUE(KeCancelTimer(&timer));
  EXPECT_FALSE(KeCancelTimer(&timer));
  machine_.Advance(100 * kMs);
  EXPECT_EQ(log.size(), 5u);
}

TEST_F(KernelCoreTest, TimersDueTogetherFireInTheOrderTheyWereSet) {
  std::vector<std::string> log;
  Recorder first{&log, "first"}, second{&log, "second"}, later{&log, "later"};
  KDPC d1, d2, d3;
  KTIMER t1, t2, t3;
  KeInitializeDpc(&d1, &Recorder::Dpc, &first);
  KeInitializeDpc(&d2, &Recorder::Dpc, &second);
  KeInitializeDpc(&d3, &Recorder::Dpc, &later);
  KeInitializeTimer(&t1);
  KeInitializeTimer(&t2);
  KeInitializeTimer(&t3);
  LARGE_INTEGER due;
  due.QuadPart = -30 * kMs;
  // t3 is set first but is due last; t1 and t2, due together at 10 ms, fire in the order they were
  // set.
  KeSetTimer(&t3, due, &d3);
  due.QuadPart = -10 * kMs;
  KeSetTimer(&t1, due, &d1);
  KeSetTimer(&t2, due, &d2);
  machine_.Advance(50 * kMs);
  EXPECT_THAT(log, ElementsAre("first", "second", "later"));
  // An expired timer stays signalled.
  EXPECT_TRUE(KeReadStateTimer(&t1));
}

TEST_F(KernelCoreTest, ClockTimesAndPerformanceCounter) {
  LARGE_INTEGER start, later, frequency;
  KeQuerySystemTime(&start);
  machine_.SetPerformanceFrequency(1000000);
  LARGE_INTEGER c0 = KeQueryPerformanceCounter(&frequency);
  machine_.Advance(250 * kMs);
  KeQuerySystemTime(&later);
  LARGE_INTEGER c1 = KeQueryPerformanceCounter(nullptr);
  EXPECT_EQ(later.QuadPart - start.QuadPart, 250 * kMs);
  EXPECT_EQ(frequency.QuadPart, 1000000);
  // At 1 MHz, 250 ms is 0.25 s * 1000000 = 250000 counts.
  EXPECT_EQ(c1.QuadPart - c0.QuadPart, 250000);

  // A zero frequency makes the counter read 0 as well.
  machine_.SetPerformanceFrequency(0);
  EXPECT_EQ(KeQueryPerformanceCounter(&frequency).QuadPart, 0);
  EXPECT_EQ(frequency.QuadPart, 0);
}

TEST_F(KernelCoreTest, WorkItemsRunAtPassiveLevelInOrder) {
  std::vector<std::string> log;
  Recorder a{&log, "a"}, b{&log, "b"};
  WORK_QUEUE_ITEM wa, wb;
  ExInitializeWorkItem(&wa, &Recorder::Work, &a);
  ExInitializeWorkItem(&wb, &Recorder::Work, &b);
  // Queued from a DPC, as drivers do.
  struct Queuer {
    WORK_QUEUE_ITEM* items[2];
    static void Dpc(KDPC*, PVOID context, PVOID, PVOID) {
      for (auto* item : static_cast<Queuer*>(context)->items) ExQueueWorkItem(item, DelayedWorkQueue);
    }
  } queuer{{&wa, &wb}};
  KDPC dpc;
  KeInitializeDpc(&dpc, &Queuer::Dpc, &queuer);
  KeInsertQueueDpc(&dpc, nullptr, nullptr);
  // Waits for the DPC and for the work items it queued.
  machine_.WaitIdle();
  EXPECT_THAT(log, ElementsAre("a", "b"));
  EXPECT_EQ(a.irql, PASSIVE_LEVEL);
}

TEST_F(KernelCoreTest, EventsWakeWaitersAndTimedWaitsEndOnTheManualClock) {
  KEVENT sync;
  KeInitializeEvent(&sync, SynchronizationEvent, FALSE);
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  // A zero timeout on an unsignalled event returns STATUS_TIMEOUT at once.
  EXPECT_EQ(KeWaitForSingleObject(&sync, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  // KeSetEvent returns the previous state, 0 here.
  EXPECT_EQ(KeSetEvent(&sync, IO_NO_INCREMENT, FALSE), 0);
  EXPECT_EQ(KeWaitForSingleObject(&sync, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(KeReadStateEvent(&sync), 0);  // a synchronization event resets on a satisfied wait

  KEVENT never;
  KeInitializeEvent(&never, NotificationEvent, FALSE);
  std::atomic<NTSTATUS> result{STATUS_PENDING};
  std::thread waiter([&] {
    LARGE_INTEGER timeout;
    timeout.QuadPart = -10 * kMs;
    result = KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout);
  });
  while (result.load() == STATUS_PENDING) machine_.Advance(1 * kMs);
  waiter.join();
  EXPECT_EQ(result.load(), STATUS_TIMEOUT);

  KEVENT notification;
  KeInitializeEvent(&notification, NotificationEvent, FALSE);
  std::thread setter([&] { KeSetEvent(&notification, IO_NO_INCREMENT, FALSE); });
  EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  setter.join();
  EXPECT_EQ(KeReadStateEvent(&notification), 1);  // stays signalled
}

// A driver call sets an event that nothing waits on: neither the machine's DPC and worker
// threads nor a thread waiting on another object wake for it; each still wakes for its own.
TEST_F(KernelCoreTest, SettingAnEventWakesOnlyWhatWaitsOnIt) {
  KEVENT busy, other;
  KeInitializeEvent(&busy, NotificationEvent, FALSE);
  KeInitializeEvent(&other, NotificationEvent, FALSE);
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    EXPECT_EQ(KeWaitForSingleObject(&other, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    woke = true;
  });
  // 200 set/clear cycles with 100 µs pauses give a wrongly woken thread time to show up.
  for (int i = 0; i < 200; ++i) {
    KeSetEvent(&busy, IO_NO_INCREMENT, FALSE);
    KeClearEvent(&busy);
    std::this_thread::sleep_for(std::chrono::microseconds(100));  // room for a thread to wake
  }
  std::vector<std::string> log;
  Recorder dpc_recorder{&log, "dpc"}, work_recorder{&log, "work"};
  KDPC dpc;
  KeInitializeDpc(&dpc, &Recorder::Dpc, &dpc_recorder);
  WORK_QUEUE_ITEM item;
  ExInitializeWorkItem(&item, &Recorder::Work, &work_recorder);
  KeInsertQueueDpc(&dpc, nullptr, nullptr);
  machine_.WaitIdle();
  ExQueueWorkItem(&item, DelayedWorkQueue);
  machine_.WaitIdle();
  EXPECT_THAT(log, ElementsAre("dpc", "work"));
  // The DPC and worker threads were woken only for their own work.
  EXPECT_EQ(machine_.needless_wakeups(), 0u);
  // The waiter on other stays asleep until other itself is set.
  EXPECT_FALSE(woke.load());
  KeSetEvent(&other, IO_NO_INCREMENT, FALSE);
  waiter.join();
  EXPECT_TRUE(woke.load());
}

TEST_F(KernelCoreTest, SpinLockRaisesToDispatchAndRestores) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
  EXPECT_EQ(old, PASSIVE_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  std::atomic<bool> other_has_it{false};
  // This thread spins until the main thread releases the lock; it is joined only after that
  // release.
  std::thread other([&] {
    KIRQL o;
    KeAcquireSpinLock(&lock, &o);
    other_has_it = true;
    KeReleaseSpinLock(&lock, o);
  });
  KeReleaseSpinLock(&lock, old);
  other.join();
  EXPECT_TRUE(other_has_it.load());
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

// Each row breaks one rule the real system punishes; the report names it.
TEST(KernelChecksTest, EachFaultIsReported) {
  Machine machine;
  // Drops any reports raised while the machine started, before the rows run.
  TakeViolations();
  struct Row {
    const char* report;
    std::function<void()> fault;
  };
  KEVENT signalled;
  KeInitializeEvent(&signalled, NotificationEvent, TRUE);
  Row rows[] = {
      {"wait at DISPATCH_LEVEL",
       [&] {
         KIRQL old;
         KeRaiseIrql(DISPATCH_LEVEL, &old);
         KeWaitForSingleObject(&signalled, Executive, KernelMode, FALSE, nullptr);
         KeLowerIrql(old);
       }},
      {"spin lock taken twice",
       [&] {
         KSPIN_LOCK lock = 0;
         KIRQL old, again;
         KeAcquireSpinLock(&lock, &old);
         KeAcquireSpinLock(&lock, &again);
         KeReleaseSpinLock(&lock, old);
       }},
      {"spin lock still held below DISPATCH_LEVEL",
       [&] {
         KSPIN_LOCK lock = 0;
         KIRQL old;
         KeAcquireSpinLock(&lock, &old);
         // Lowering to PASSIVE_LEVEL while the lock is held raises the report; the IRQL is then
         // raised again so the lock can still be released.
         KeLowerIrql(PASSIVE_LEVEL);
         KeRaiseIrql(DISPATCH_LEVEL, &old);
         KeReleaseSpinLockFromDpcLevel(&lock);
         KeLowerIrql(PASSIVE_LEVEL);
       }},
      {"queued DPC freed with a pool block",
       [&] {
         Gate gate;
         gate.Close();
         auto* dpc = static_cast<KDPC*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KDPC), 0x74736554));
         KeInitializeDpc(dpc, nullptr, nullptr);
         KeInsertQueueDpc(dpc, nullptr, nullptr);
         ExFreePool(dpc);
         gate.Open();
         KeFlushQueuedDpcs();
       }},
      {"set timer freed with a pool block",
       [&] {
         auto* timer = static_cast<KTIMER*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KTIMER), 0x74736554));
         KeInitializeTimer(timer);
         LARGE_INTEGER due;
         due.QuadPart = -kMs;
         // Due in 1 ms; the 2 ms advance below would reach it.
         KeSetTimer(timer, due, nullptr);
         ExFreePool(timer);
         machine.Advance(2 * kMs);
       }},
      {"queued work item freed with a pool block",
       [&] {
         WorkerGate gate;
         gate.Close();
         auto* item = static_cast<WORK_QUEUE_ITEM*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(WORK_QUEUE_ITEM), 0));
         ExInitializeWorkItem(
             item, [](PVOID) {}, nullptr);
         ExQueueWorkItem(item, DelayedWorkQueue);
         ExFreePool(item);
         gate.Open();
         machine.WaitIdle();
       }},
      {"work item queued while still queued",
       [&] {
         WORK_QUEUE_ITEM item;
         WorkerGate gate;
         gate.Close();
         ExInitializeWorkItem(
             &item, [](PVOID) {}, nullptr);
         ExQueueWorkItem(&item, DelayedWorkQueue);
         ExQueueWorkItem(&item, DelayedWorkQueue);
         gate.Open();
         machine.WaitIdle();
       }},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.report);
    row.fault();
    auto reports = TakeViolations();
    ASSERT_EQ(reports.size(), 1u) << (reports.empty() ? "" : reports[0]);
    // The report only has to contain the row's text, so it may add detail.
    EXPECT_NE(reports[0].find(row.report), std::string::npos) << reports[0];
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  }
}

TEST_F(KernelCoreTest, DeviceKeyQueryGivesPartialInformation) {
  machine_.device_keys().SetDword("PCI\\board0", "Debug", 6);
  HANDLE key = machine_.device_keys().Open("PCI\\board0");
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"Debug");

  // 272 bytes cover the partial-information header plus the data, aligned for its ULONG fields.
  alignas(8) UCHAR buffer[272] = {};
  ULONG result = 0;
  ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof(buffer), &result), STATUS_SUCCESS);
  auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
  // 16 = the 12-byte header (TitleIndex, Type, DataLength) + 4 bytes of DWORD data.
  EXPECT_EQ(result, 16u);
  EXPECT_EQ(info->Type, static_cast<ULONG>(REG_DWORD));
  EXPECT_EQ(info->DataLength, 4u);
  EXPECT_THAT(std::vector<UCHAR>(info->Data, info->Data + 4), ElementsAre(6, 0, 0, 0));

  // A value changed meanwhile is seen at the next query; names ignore case.
  machine_.device_keys().SetDword("PCI\\board0", "DEBUG", 1);
  ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof(buffer), &result), STATUS_SUCCESS);
  EXPECT_EQ(info->Data[0], 1);

  struct Case {
    const char16_t* value;
    ULONG length;
    NTSTATUS status;
  } cases[] = {
      {u"Missing", 272, STATUS_OBJECT_NAME_NOT_FOUND},
      {u"Debug", 8, STATUS_BUFFER_TOO_SMALL},
      {u"Debug", 14, STATUS_BUFFER_OVERFLOW},
      {u"Debug", 16, STATUS_SUCCESS},
  };
  for (const auto& c : cases) {
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, c.value);
    EXPECT_EQ(ZwQueryValueKey(key, &n, KeyValuePartialInformation, buffer, c.length, &result), c.status) << c.length;
  }
  EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
  // A closed handle gives STATUS_INVALID_HANDLE.
  EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof(buffer), &result),
            STATUS_INVALID_HANDLE);
}

TEST(KernelDbgPrintTest, WritesTheFormattedTextToTheDebuggerOutput) {
  os::ScopedDebugOutputCapture capture;
  // %ws takes a UTF-16 string and %I64d a 64-bit value: 1 << 40 prints as 1099511627776.
  DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "Interface: %ws, size=%I64d\n", u"\\??\\PCI#1", 1LL << 40);
  EXPECT_THAT(capture.texts(), ElementsAre("Interface: \\??\\PCI#1, size=1099511627776\n"));
}

}  // namespace
}  // namespace kernel

namespace kernel {
namespace {

TEST(KernelChecksTest, QueuedWorkOfADeletedDeviceIsReported) {
  Machine machine;
  TakeViolations();
  struct Extension {
    KDPC dpc;
  };
  PDEVICE_OBJECT device = nullptr;
  // The extension holds the DPC, so deleting the device frees the DPC while it is queued.
  ASSERT_EQ(IoCreateDevice(nullptr, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device),
            STATUS_SUCCESS);
  auto* ext = static_cast<Extension*>(device->DeviceExtension);
  KeInitializeDpc(
      &ext->dpc, [](KDPC*, PVOID, PVOID, PVOID) {}, nullptr);
  PIO_WORKITEM item = IoAllocateWorkItem(device);
  std::atomic<bool> ran{false};

  Gate dpcs;
  WorkerGate worker;
  // Both machine threads are held so the DPC and the work item are still queued when the device is
  // deleted.
  dpcs.Close();
  worker.Close();
  KeInsertQueueDpc(&ext->dpc, nullptr, nullptr);
  IoQueueWorkItem(
      item, [](PDEVICE_OBJECT, PVOID context) { static_cast<std::atomic<bool>*>(context)->store(true); },
      DelayedWorkQueue, &ran);
  IoDeleteDevice(device);
  auto reports = TakeViolations();
  // The two reports come in this order: the queued DPC first, then the queued work item.
  EXPECT_THAT(reports,
              ElementsAre("queued DPC freed with a deleted device", "work item of a deleted device still queued"));
  // The queued item keeps the device's memory until it ran.
  dpcs.Open();
  worker.Open();
  machine.WaitIdle();
  EXPECT_TRUE(ran.load());
  // The work item is freed only after it has run.
  IoFreeWorkItem(item);
  EXPECT_THAT(TakeViolations(), IsEmpty());
}

}  // namespace
}  // namespace kernel
