#include "driver/common/framework.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/common/dma_request.h"
#include "driver/common/framework_internal.h"
#include "driver/tvdaqdrv/tvdaq_hw.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/base/waitable_event.h"
#include "platform/boards/register_file_board.h"
#include "platform/kernel/machine.h"
#include "platform/kernel/verifier.h"
#include "platform/os/debug_output.h"
#include "platform/os/device_io.h"
#include "platform/os/file.h"
#include "torvane/device/driver_tables.h"

namespace driver {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr LONGLONG kMs = 10000;

// The stub hardware layer: BAR slots from the translated resources, a DMA "engine" that takes
// the request at the head and finishes it when the test says so.
struct StubHw {
  PIRP current;
  LONG resets;
  volatile LONG finish;
};

NTSTATUS g_init_status = STATUS_SUCCESS;

StubHw* Stub(DEVICE_EXTENSION* ext) { return static_cast<StubHw*>(ext->Hw); }

NTSTATUS StubHwInit(DEVICE_EXTENSION* ext, PIRP irp) {
  PCM_RESOURCE_LIST list = IoGetCurrentIrpStackLocation(irp)->Parameters.StartDevice.AllocatedResourcesTranslated;
  ULONG slot = 0;
  auto& partial = list->List[0].PartialResourceList;
  for (ULONG i = 0; i < partial.Count && slot < MAX_PCI_BARS; ++i) {
    auto& d = partial.PartialDescriptors[i];
    if (d.Type != CmResourceTypeMemory) continue;
    ext->Mem[slot].Address = MmMapIoSpace(d.u.Memory.Start, d.u.Memory.Length, MmNonCached);
    ext->Mem[slot].Mapped = 1;
    ext->Mem[slot].Length = d.u.Memory.Length;
    ++slot;
  }
  return g_init_status;
}

NTSTATUS StubHwStop(DEVICE_EXTENSION* ext) {
  // Quiesces the board: interrupts off (a register write), only while BAR 0 is mapped.
  if (ext->Mem[0].Address != nullptr) {
    WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(static_cast<UCHAR*>(ext->Mem[0].Address) + 0x50), 0);
  }
  return STATUS_SUCCESS;
}

// Where a test parks the removal's thread: at the end of the stop sequence, before the removal
// waits for the I/O count.
std::function<void()> g_park_cleanup;

void StubHwCleanup(DEVICE_EXTENSION* ext) {
  for (auto& slot : ext->Mem) {
    if (slot.Address != nullptr && slot.Mapped) MmUnmapIoSpace(slot.Address, slot.Length);
    slot = BarSlot{};
  }
  if (g_park_cleanup) g_park_cleanup();
}

void ReleaseEngine(DEVICE_EXTENSION* ext) {
  Stub(ext)->current = nullptr;
  DmaReleaseDevice(ext);
}

bool StubDmaCheckIrp(DEVICE_EXTENSION* ext, PIRP irp) {
  StubHw* hw = Stub(ext);
  if (hw->current == nullptr) {
    // The engine holds an I/O and a hardware-use reference while a transfer runs.
    if (!DmaHoldDevice(ext)) return DmaRefused(ext, irp);
    hw->current = irp;
    return false;
  }
  if (hw->current != irp || InterlockedExchange(&hw->finish, 0) == 0) return false;
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = MmGetMdlByteCount(irp->MdlAddress);
  ReleaseEngine(ext);
  return true;
}

void StubDmaCleanupIrp(DEVICE_EXTENSION* ext, PIRP irp, bool reset) {
  if (Stub(ext)->current != irp) return;
  if (reset) Stub(ext)->resets++;
  ReleaseEngine(ext);
}

// A thread parked at one of the hooks below until the test lets it go.
struct Parking {
  base::WaitableEvent parked{true, false};
  base::WaitableEvent go{true, false};
  std::function<void()> Hook() {
    return [this] {
      parked.Signal();
      go.Wait();
    };
  }
};

// Where a test parks the control thread: past the stop-lock check, before the request is queued.
std::function<void()> g_park_control;

NTSTATUS StubCtrlDma(DEVICE_EXTENSION* ext, PIRP irp) {
  if (g_park_control) g_park_control();
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->Parameters.DeviceIoControl.InputBufferLength != sizeof(DmaRequest) || irp->MdlAddress == nullptr) {
    irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_PARAMETER;
  }
  DmaRequest request;
  memcpy(&request, irp->AssociatedIrp.SystemBuffer, sizeof(request));
  SetDeadline(irp, request.Timeout);
  irp->IoStatus.Information = 0;
  NTSTATUS status = IrpMarkPending(ext, irp);
  if (status == STATUS_PENDING) RunQueue(ext);
  return status;
}

// The acquisition driver's own description, on the stub hardware.
const DriverDescription kDesc = [] {
  DriverDescription desc = driver::daq::kDescription;
  desc.HardwareSize = sizeof(StubHw);
  desc.Hw = {&StubHwInit,  nullptr,          &StubHwStop,        &StubHwCleanup, nullptr,
             &StubCtrlDma, &StubDmaCheckIrp, &StubDmaCleanupIrp, nullptr};
  return desc;
}();

NTSTATUS StubDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  return FrameworkDriverEntry(driver, &kDesc, "Dec 14 2026", "20:00:00");
}

class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel::TakeViolations();
    g_init_status = STATUS_SUCCESS;
    board_ = std::make_shared<boards::RegisterFileBoard>(
        std::vector<boards::Board::Bar>{{0x10000, false}, {0x1000, false}, {0x1000, false}});
    node_ = machine_.bus().Plug(board_, "PCI\\VEN_1172&DEV_E001\\7");
    ASSERT_EQ(machine_.bus().LoadDriver(node_, "stub", &StubDriverEntry), STATUS_SUCCESS);
  }
  void TearDown() override {
    file_.Reset(nullptr);
    if (node_->added && !node_->removed) machine_.bus().Remove(node_);
    EXPECT_THAT(kernel::TakeViolations(), IsEmpty());
  }

  DEVICE_EXTENSION* Ext() { return ExtensionOf(node_->pdo->AttachedDevice); }

  size_t Interfaces() {
    os::HDEVINFO list =
        os::SetupDiGetClassDevs(&kDesc.InterfaceGuid, nullptr, nullptr, os::DIGCF_PRESENT | os::DIGCF_DEVICEINTERFACE);
    os::SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    size_t count = 0;
    while (os::SetupDiEnumDeviceInterfaces(list, nullptr, &kDesc.InterfaceGuid, static_cast<os::DWORD>(count), &data)) {
      ++count;
    }
    os::SetupDiDestroyDeviceInfoList(list);
    return count;
  }

  void Start() {
    ASSERT_EQ(machine_.bus().Start(node_), STATUS_SUCCESS);
    os::HDEVINFO list =
        os::SetupDiGetClassDevs(&kDesc.InterfaceGuid, nullptr, nullptr, os::DIGCF_PRESENT | os::DIGCF_DEVICEINTERFACE);
    os::SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    ASSERT_TRUE(os::SetupDiEnumDeviceInterfaces(list, nullptr, &kDesc.InterfaceGuid, 0, &data));
    char storage[512];
    auto* detail = reinterpret_cast<os::SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage);
    detail->cbSize = sizeof(*detail);
    ASSERT_TRUE(os::SetupDiGetDeviceInterfaceDetail(list, &data, detail, sizeof(storage), nullptr, nullptr));
    os::SetupDiDestroyDeviceInfoList(list);
    file_.Reset(os::CreateFile(detail->DevicePath, os::GENERIC_READ | os::GENERIC_WRITE, 0, os::OPEN_EXISTING,
                               os::FILE_FLAG_OVERLAPPED));
    ASSERT_TRUE(file_.IsValid());
  }

  // A register request; the Win32 error (0 for success).
  os::DWORD Register(bool write, RegisterAccess access, void* data, os::DWORD size, os::DWORD in_size = 12) {
    os::OVERLAPPED ov{};
    os::DWORD bytes = 0;
    if (os::DeviceIoControl(file_.get(), write ? tvdaq::IOCTL_WRITE : tvdaq::IOCTL_READ, &access, in_size, data, size,
                            &bytes, &ov)) {
      return 0;
    }
    return os::GetLastError();
  }

  // Starts a DMA request; its record tells when it ends.
  struct Dma {
    os::OVERLAPPED ov{};
    std::vector<uint8_t> data = std::vector<uint8_t>(4096);
  };
  void StartDma(Dma* dma, uint32_t timeout_ms) {
    DmaRequest request{timeout_ms, 0};
    EXPECT_FALSE(os::DeviceIoControl(file_.get(), tvdaq::IOCTL_DMA_READ, &request, 8, dma->data.data(), 4096, nullptr,
                                     &dma->ov));
    EXPECT_EQ(os::GetLastError(), os::ERROR_IO_PENDING);
  }
  // A DMA request sent on a thread of its own, so its dispatch may park (g_park_control).
  std::thread SendDma(Dma* dma) {
    return std::thread([this, dma] {
      DmaRequest request{10000, 0};
      os::DeviceIoControl(file_.get(), tvdaq::IOCTL_DMA_READ, &request, 8, dma->data.data(), 4096, nullptr, &dma->ov);
    });
  }
  // The result of a finished request: 0, or its Win32 error; ERROR_IO_INCOMPLETE while under way.
  os::DWORD Result(Dma* dma) {
    os::DWORD bytes;
    return os::GetOverlappedResult(file_.get(), &dma->ov, &bytes, 0) ? 0 : os::GetLastError();
  }

  kernel::Machine machine_;
  std::shared_ptr<boards::RegisterFileBoard> board_;
  kernel::DeviceNode* node_ = nullptr;
  os::ScopedHandle file_;
};

TEST_F(FrameworkTest, StartOpensTheDeviceAndStopClosesIt) {
  os::ScopedDebugOutputCapture capture;
  Start();
  EXPECT_EQ(Interfaces(), 1u);
  EXPECT_EQ(Ext()->Stopped, 0);
  EXPECT_EQ(Ext()->PnpState, kStarted);
  EXPECT_EQ(Ext()->DevicePowerState, PowerDeviceD0);
  EXPECT_EQ(capture.Matching("TvDaq : INF : TvDaqStartDevice<").size(), 1u);
  // The bus interface reads the board's configuration space.
  ASSERT_TRUE(Ext()->HasBusInterface);
  uint32_t ids = 0;
  EXPECT_EQ(Ext()->BusInterface.GetBusData(Ext()->BusInterface.Context, PCI_WHICHSPACE_CONFIG, &ids, 0, 4), 4u);
  EXPECT_EQ(ids, 0xE0011172u);
  // The timer runs: its first tick re-reads Debug at once.
  machine_.device_keys().SetDword(node_->instance, "Debug", 1);
  machine_.Advance(20 * kMs);
  EXPECT_EQ(Ext()->Debug, 1u);

  ASSERT_EQ(machine_.bus().SendPnp(node_, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(Interfaces(), 0u);
  EXPECT_EQ(Ext()->Stopped, 1);
  EXPECT_EQ(Ext()->Mem[0].Address, nullptr);
}

TEST_F(FrameworkTest, FailedHardwareStartLeavesTheDeviceStopped) {
  os::ScopedDebugOutputCapture capture;
  g_init_status = STATUS_DEVICE_CONFIGURATION_ERROR;
  EXPECT_EQ(machine_.bus().Start(node_), STATUS_DEVICE_CONFIGURATION_ERROR);
  EXPECT_EQ(Interfaces(), 0u);
  EXPECT_EQ(Ext()->Stopped, 1);
  EXPECT_EQ(Ext()->Mem[0].Address, nullptr);  // the stop sequence unmapped what was mapped
  EXPECT_EQ(capture.Matching("TvDaqHwInit failed: status=0xc0000182(STATUS_DEVICE_CONFIGURATION_ERROR)").size(), 1u);
}

TEST_F(FrameworkTest, SurpriseRemovalThenRemovalStopsTwiceTouchingTheBoardOnce) {
  Start();
  file_.Reset(nullptr);
  board_->TakeAccesses();
  ASSERT_EQ(machine_.bus().Remove(node_, /*surprise=*/true), STATUS_SUCCESS);
  auto accesses = board_->TakeAccesses();
  ASSERT_EQ(accesses.size(), 1u);  // the first stop's quiesce; the second touches nothing
  EXPECT_EQ(accesses[0].offset, 0x50u);
}

TEST_F(FrameworkTest, QueryAndCancelRestoreTheState) {
  Start();
  struct Row {
    UCHAR query;
    UCHAR cancel;
    ULONG pending;
  } rows[] = {{IRP_MN_QUERY_STOP_DEVICE, IRP_MN_CANCEL_STOP_DEVICE, kStopPending},
              {IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_CANCEL_REMOVE_DEVICE, kRemovePending}};
  for (const auto& row : rows) {
    ASSERT_EQ(machine_.bus().SendPnp(node_, row.query), STATUS_SUCCESS);
    EXPECT_EQ(Ext()->PnpState, row.pending);
    uint32_t value;
    EXPECT_EQ(Register(false, {2, 0, 0x4000}, &value, 4), 0u);  // still served while a query is pending
    ASSERT_EQ(machine_.bus().SendPnp(node_, row.cancel), STATUS_SUCCESS);
    EXPECT_EQ(Ext()->PnpState, kStarted);
  }
}

// One row per check, in the order they are made; each names the line that must refuse it.
// The timer's work, DPCs and dispatch routines take an I/O reference (which checks the Plug and
// Play state) while Plug and Play changes that state: here a reference is taken and held across
// the start, the way the timer's work holds one while the start completes. The signals between the
// two threads are relaxed on purpose: only the framework may order the check and the change, so
// ThreadSanitizer reports them if it does not.
TEST_F(FrameworkTest, AnIoReferenceTakenWhileTheStateChangesIsOrderedWithTheChange) {
  ASSERT_EQ(machine_.bus().AddDevice(node_), STATUS_SUCCESS);
  std::atomic<bool> taken{false};
  std::atomic<bool> started{false};
  auto wait_for = [](const std::atomic<bool>& flag) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!flag.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    return flag.load(std::memory_order_relaxed);
  };
  DEVICE_EXTENSION* ext = Ext();
  std::thread holder([&] {
    EXPECT_TRUE(IoIncrement(ext));
    taken.store(true, std::memory_order_relaxed);
    EXPECT_TRUE(wait_for(started));
    IoDecrement(ext);
  });
  EXPECT_TRUE(wait_for(taken));
  Start();
  started.store(true, std::memory_order_relaxed);
  holder.join();
}

TEST_F(FrameworkTest, RegisterRequestChecksRunInOrder) {
  Start();
  board_->Poke(0, 0xFFFC, 0x11223344);
  uint8_t data[32] = {};
  struct Row {
    const char* what;
    RegisterAccess access;
    os::DWORD size;
    os::DWORD in_size;
    bool link_error;
    const char* line;  // empty: served
  } rows[] = {
      {"link error", {2, 0, 0x4000}, 4, 12, true, "PCI-E LinkError, operation aborted"},
      {"input of 11 bytes", {2, 0, 0x4000}, 4, 11, false, "Invalid parameter(s): InBuffer=0x"},
      {"no data", {2, 0, 0x4000}, 0, 12, false, "Invalid parameter(s): OutBuffer=0x"},
      {"Id 6", {2, 6, 0x4000}, 4, 12, false, "Invalid parameter: Id(6) >= MAX_PCI_BARS(6)"},
      {"unmapped slot", {2, 4, 0}, 4, 12, false, "Invalid MEM-ID: id=4"},
      {"BAR0 0x3FFC", {2, 0, 0x3FFC}, 4, 12, false, "Invalid parameter(s): access denied"},
      {"Mode 3", {3, 0, 0x4000}, 4, 12, false, "Invalid parameter: rw.Mode=3"},
      {"3 bytes at 16 bits", {1, 0, 0x4000}, 3, 12, false, "Invalid parameter(s): rw.Size=3, align=2"},
      {"no wrap-around", {2, 2, 0xFFFFFFF0}, 32, 12, false, "rw.Addr=0xfffffff0, rw.Size=0x00000020(32)"},
      {"past the BAR", {2, 2, 0xFF0}, 32, 12, false, "rw.Addr=0x00000ff0, rw.Size=0x00000020(32), Mem[2].Length=4096"},
      {"last 4 bytes", {2, 0, 0xFFFC}, 4, 12, false, ""},
      {"unaligned address", {2, 0, 0x4001}, 4, 12, false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    os::ScopedDebugOutputCapture capture;
    Ext()->LinkError = row.link_error;
    os::DWORD error = Register(false, row.access, row.size ? data : nullptr, row.size, row.in_size);
    Ext()->LinkError = 0;
    auto errors = capture.Matching(" : ERR : TvDaqCtrlRW<");
    if (*row.line == '\0') {
      EXPECT_EQ(error, 0u);
      EXPECT_THAT(errors, IsEmpty());
    } else {
      EXPECT_EQ(error, 87u);  // STATUS_INVALID_PARAMETER
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find(row.line), std::string::npos) << errors[0];
    }
  }
  uint32_t value;
  ASSERT_EQ(Register(false, {2, 0, 0xFFFC}, &value, 4), 0u);
  EXPECT_EQ(value, 0x11223344u);
  // 16-bit writes: one board access per item.
  uint16_t words[2] = {0xAAAA, 0xBBBB};
  board_->TakeAccesses();
  ASSERT_EQ(Register(true, {1, 2, 0x100}, words, 4), 0u);
  auto accesses = board_->TakeAccesses();
  ASSERT_EQ(accesses.size(), 2u);
  EXPECT_EQ(accesses[1].offset, 0x102u);
  EXPECT_EQ(accesses[1].width, 2);
}

TEST_F(FrameworkTest, QueuedRequestsEndByCancelTimeoutOrStop) {
  Start();
  Dma running, waiting, late, zero;
  StartDma(&running, 10000);
  StartDma(&waiting, 10000);
  EXPECT_EQ(Stub(Ext())->current != nullptr, true);

  // Cancelling the waiting one leaves the running one alone.
  ASSERT_TRUE(os::CancelIoEx(file_.get(), &waiting.ov));
  EXPECT_EQ(Result(&waiting), os::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(Result(&running), os::ERROR_IO_INCOMPLETE);
  EXPECT_EQ(Stub(Ext())->resets, 0);

  // Cancelling the running one cleans the engine up with a reset.
  ASSERT_TRUE(os::CancelIoEx(file_.get(), &running.ov));
  EXPECT_EQ(Result(&running), os::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(Stub(Ext())->resets, 1);

  // A deadline that passes while queued: time-out within one tick; Timeout 0 at the next tick.
  Dma blocker;
  StartDma(&blocker, 100000);
  StartDma(&late, 30);
  StartDma(&zero, 0);
  machine_.Advance(20 * kMs);
  EXPECT_EQ(Result(&zero), 121u);  // ERROR_SEM_TIMEOUT
  EXPECT_EQ(Result(&late), os::ERROR_IO_INCOMPLETE);
  machine_.Advance(20 * kMs);
  EXPECT_EQ(Result(&late), 121u);

  // A transfer that finishes completes with its bytes.
  InterlockedExchange(&Stub(Ext())->finish, 1);
  machine_.Advance(20 * kMs);
  os::DWORD bytes = 0;
  EXPECT_TRUE(os::GetOverlappedResult(file_.get(), &blocker.ov, &bytes, 0));
  EXPECT_EQ(bytes, 4096u);

  // Stopping cancels what is queued; requests while stopped are refused.
  Dma first, second;
  StartDma(&first, 10000);
  StartDma(&second, 10000);
  ASSERT_EQ(machine_.bus().SendPnp(node_, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(Result(&first), os::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(Result(&second), os::ERROR_OPERATION_ABORTED);
  uint32_t value;
  EXPECT_EQ(Register(false, {2, 0, 0x4000}, &value, 4), 22u);  // STATUS_INVALID_DEVICE_STATE
}

TEST_F(FrameworkTest, ARequestThatArrivesWhileTheDeviceStopsFailsAndTheStopEnds) {
  Start();
  Parking parking;
  g_park_control = parking.Hook();
  Dma dma;
  std::thread control = SendDma(&dma);
  parking.parked.Wait();
  std::future<NTSTATUS> stop =
      std::async(std::launch::async, [&] { return machine_.bus().SendPnp(node_, IRP_MN_STOP_DEVICE); });
  // The stop has emptied the queue and waits for the parked request's hold on the device.
  while (InterlockedCompareExchange(&Ext()->Stopped, 1, 1) == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  parking.go.Signal();
  control.join();
  g_park_control = nullptr;
  if (stop.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the stop waits for a request queued after it";
    os::CancelIoEx(file_.get(), &dma.ov);
  }
  EXPECT_EQ(STATUS_SUCCESS, stop.get());
  EXPECT_EQ(22u, Result(&dma)) << "STATUS_INVALID_DEVICE_STATE";
}

// A request inside its dispatch when the removal begins reaches the queue once the device is
// marked removed but not yet stopped: its transfer is refused the device's reference, so the
// request fails and holds nothing, and the removal still counts every request inside the driver.
TEST_F(FrameworkTest, ARemovalWaitsForEveryRequestInsideTheDriver) {
  Start();
  DEVICE_EXTENSION* ext = Ext();
  Parking control_parking, marked, stopped;
  g_park_control = control_parking.Hook();
  Dma dma;
  std::thread control = SendDma(&dma);
  control_parking.parked.Wait();
  // A second request inside the driver: it holds its reference until it returns.
  EXPECT_TRUE(IoIncrement(ext));

  internal::SetRemovalMarkedHookForTesting(marked.Hook());
  g_park_cleanup = stopped.Hook();
  NTSTATUS removed = STATUS_PENDING;
  std::thread remover([&] { removed = machine_.bus().Remove(node_); });
  marked.parked.Wait();
  control_parking.go.Signal();
  control.join();
  EXPECT_EQ(RtlNtStatusToDosError(STATUS_NO_SUCH_DEVICE), Result(&dma)) << "the refused transfer fails its request";
  file_.Reset(nullptr);

  marked.go.Signal();
  stopped.parked.Wait();
  // The removal waits until this count falls to 0: the device's own reference, the removal's, and
  // the second request's.
  EXPECT_EQ(3, InterlockedCompareExchange(&ext->IoCount, 0, 0));
  IoDecrement(ext);  // the second request returns
  stopped.go.Signal();
  remover.join();
  EXPECT_EQ(STATUS_SUCCESS, removed);
  internal::SetRemovalMarkedHookForTesting(nullptr);
  g_park_cleanup = nullptr;
  g_park_control = nullptr;
}

TEST_F(FrameworkTest, UnservedCodesAreInvalidRequests) {
  Start();
  for (os::DWORD code : {tvdaq::IOCTL_LISTEN, tvdaq::IOCTL_FPGA_UPDATE, tvdaq::IOCTL_FPGA_UPDATE_QUERY_PROGRESS}) {
    uint8_t buffer[64];
    os::OVERLAPPED ov{};
    EXPECT_FALSE(os::DeviceIoControl(file_.get(), code, buffer, 4, buffer, 64, nullptr, &ov));
    EXPECT_EQ(os::GetLastError(), 1u) << code;  // STATUS_INVALID_DEVICE_REQUEST
  }
}

TEST_F(FrameworkTest, DebugChangeIsSeenOnceWithinFiveSeconds) {
  Start();
  machine_.Advance(20 * kMs);  // the first tick's read
  os::ScopedDebugOutputCapture capture;
  machine_.device_keys().SetDword(node_->instance, "Debug", 4);
  machine_.Advance(5000 * kMs);
  machine_.Advance(5000 * kMs);
  EXPECT_EQ(capture.Matching("TvDaq : INF : TvDaqDbgChk<").size(), 1u);
  EXPECT_EQ(capture.Matching("debug=4").size(), 1u);
}

// Holds the machine's DPC thread (or worker) until opened, so what is queued behind stays queued.
struct Gate {
  std::atomic<bool> entered{false};
  std::atomic<bool> open{false};
  KDPC dpc;
  WORK_QUEUE_ITEM item;
  static void Hold(Gate* gate) {
    gate->entered = true;
    while (!gate->open) std::this_thread::yield();
  }
  void CloseDpcs() {
    KeInitializeDpc(
        &dpc, [](KDPC*, PVOID g, PVOID, PVOID) { Hold(static_cast<Gate*>(g)); }, this);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    while (!entered) std::this_thread::yield();
  }
  void CloseWork() {
    ExInitializeWorkItem(
        &item, [](PVOID g) { Hold(static_cast<Gate*>(g)); }, this);
    ExQueueWorkItem(&item, DelayedWorkQueue);
    while (!entered) std::this_thread::yield();
  }
};

TEST_F(FrameworkTest, RemovalWithWorkAndDpcQueuedLeavesNothingBehind) {
  machine_.device_keys().SetDword(node_->instance, "Debug", 1);
  Start();
  file_.Reset(nullptr);
  DEVICE_EXTENSION* ext = Ext();
  Gate worker, dpcs;
  worker.CloseWork();
  // The timer's DPC queues the Debug re-read behind the held worker...
  KeInsertQueueDpc(&ext->TimerDpc, nullptr, nullptr);
  while (__atomic_load_n(&ext->DbgChkQueued, __ATOMIC_SEQ_CST) == 0) std::this_thread::yield();
  // ...and is queued once more behind the held DPC thread.
  dpcs.CloseDpcs();
  KeInsertQueueDpc(&ext->TimerDpc, nullptr, nullptr);

  os::ScopedDebugOutputCapture capture;
  NTSTATUS removed = STATUS_PENDING;
  std::thread remover([&] { removed = machine_.bus().Remove(node_); });
  // Removal waits for the work item's reference; both queues are let go once it does.
  while (capture.Matching("TvDaqWaitForSafeRemove<").empty()) std::this_thread::yield();
  worker.open = true;
  dpcs.open = true;
  remover.join();
  EXPECT_EQ(removed, STATUS_SUCCESS);
  EXPECT_EQ(capture.Matching("TvDaqDpcForTimer<").size(), 1u);  // "Device has been removed"
  machine_.WaitIdle();
}

TEST_F(FrameworkTest, PowerFollowsTheSystemAndADmaRequestInD3AsksForD0) {
  Start();
  ASSERT_EQ(machine_.bus().SetSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);
  EXPECT_EQ(Ext()->DevicePowerState, PowerDeviceD3);
  EXPECT_EQ(Ext()->SystemPowerState, PowerSystemSleeping3);
  EXPECT_THAT(node_->power_log, ElementsAre("S4", "D4"));

  Dma dma;
  StartDma(&dma, 10000);
  machine_.WaitIdle();
  EXPECT_EQ(Ext()->DevicePowerState, PowerDeviceD0);  // the queued request asked for it
  ASSERT_EQ(machine_.bus().SetSystemPower(PowerSystemWorking), STATUS_SUCCESS);
  EXPECT_EQ(Ext()->SystemPowerState, PowerSystemWorking);
  ASSERT_TRUE(os::CancelIoEx(file_.get(), &dma.ov));
}

TEST_F(FrameworkTest, PowerBeforeStartIsPassedDownUntouched) {
  ASSERT_EQ(machine_.bus().AddDevice(node_), STATUS_SUCCESS);
  EXPECT_EQ(machine_.bus().SetSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);
  EXPECT_THAT(node_->power_log, ElementsAre("S4"));  // no device request made of it
  EXPECT_EQ(Ext()->SystemPowerState, PowerSystemWorking);
  EXPECT_EQ(Ext()->DevicePowerState, PowerDeviceD3);
}

}  // namespace
}  // namespace driver

namespace driver {
namespace {

// A power request sent straight to the top of a node's stack; Wait gives its final status.
class PowerRequest {
 public:
  PowerRequest(PDEVICE_OBJECT pdo, UCHAR minor, POWER_STATE_TYPE type, POWER_STATE state)
      : top_(IoGetAttachedDeviceReference(pdo)) {
    KeInitializeEvent(&event_, NotificationEvent, FALSE);
    irp_ = IoBuildSynchronousFsdRequest(IRP_MJ_POWER, top_, nullptr, 0, nullptr, &event_, &iosb_);
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp_);
    stack->MinorFunction = minor;
    stack->Parameters.Power.Type = type;
    stack->Parameters.Power.State = state;
  }
  // At `irql`; whether the dispatch answered STATUS_PENDING.
  bool Send(KIRQL irql = PASSIVE_LEVEL) {
    KIRQL old;
    KeRaiseIrql(irql, &old);
    const bool pending = IoCallDriver(top_, irp_) == STATUS_PENDING;
    KeLowerIrql(old);
    return pending;
  }
  NTSTATUS Wait() {
    KeWaitForSingleObject(&event_, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(top_);
    return iosb_.Status;
  }

 private:
  PDEVICE_OBJECT top_;
  KEVENT event_;
  IO_STATUS_BLOCK iosb_{};
  PIRP irp_;
};

// A device power request sent straight to the stack at the given level; its final status.
NTSTATUS SendDevicePower(PDEVICE_OBJECT pdo, UCHAR minor, DEVICE_POWER_STATE state, KIRQL irql,
                         bool* returned_pending) {
  POWER_STATE power;
  power.DeviceState = state;
  PowerRequest request(pdo, minor, DevicePowerState, power);
  *returned_pending = request.Send(irql);
  return request.Wait();
}

TEST_F(FrameworkTest, TheRequestedSystemStateIsRecordedAtDispatch) {
  Start();
  // The worker that sends the device request is held, so the system request is still under way.
  base::WaitableEvent release(true, false);
  WORK_QUEUE_ITEM hold;
  ExInitializeWorkItem(
      &hold, [](PVOID event) { static_cast<base::WaitableEvent*>(event)->Wait(); }, &release);
  ExQueueWorkItem(&hold, DelayedWorkQueue);
  POWER_STATE sleep;
  sleep.SystemState = PowerSystemSleeping3;
  PowerRequest request(node_->pdo, IRP_MN_SET_POWER, SystemPowerState, sleep);
  EXPECT_TRUE(request.Send());
  EXPECT_EQ(PowerSystemSleeping3, Ext()->SystemPowerState);
  EXPECT_EQ(PowerDeviceD0, Ext()->DevicePowerState) << "the device request has not run yet";
  release.Signal();
  EXPECT_EQ(STATUS_SUCCESS, request.Wait());
  EXPECT_EQ(PowerDeviceD3, Ext()->DevicePowerState);
}

TEST_F(FrameworkTest, DevicePowerQueryIsGrantedAndASetAtDispatchEndsOnTheWorker) {
  Start();
  bool pending = false;
  EXPECT_EQ(SendDevicePower(node_->pdo, IRP_MN_QUERY_POWER, PowerDeviceD3, PASSIVE_LEVEL, &pending), STATUS_SUCCESS);
  EXPECT_EQ(Ext()->DevicePowerState, PowerDeviceD0);

  os::ScopedDebugOutputCapture capture;
  Ext()->Debug = kDebugTrace;
  EXPECT_EQ(SendDevicePower(node_->pdo, IRP_MN_SET_POWER, PowerDeviceD3, DISPATCH_LEVEL, &pending), STATUS_SUCCESS);
  EXPECT_TRUE(pending);
  EXPECT_EQ(Ext()->DevicePowerState, PowerDeviceD3);
  EXPECT_EQ(capture.Matching("TvDaqPowerDownWork<").size(), 2u);  // "***" and the new state
  EXPECT_THAT(node_->power_log, ElementsAre("D4"));
}

}  // namespace
}  // namespace driver

namespace driver {
namespace {

// A create, read, write or system-control request sent straight to the stack; its status.
NTSTATUS SendMajor(PDEVICE_OBJECT pdo, UCHAR major) {
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  uint8_t buffer[16];
  PIRP irp = IoBuildSynchronousFsdRequest(major, top, buffer, sizeof(buffer), nullptr, &event, &iosb);
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  if (IoCallDriver(top, irp) == STATUS_PENDING) KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(top);
  return iosb.Status;
}

TEST_F(FrameworkTest, CreateAndCloseWorkInAnyStateAndReadIsNotImplemented) {
  ASSERT_EQ(machine_.bus().AddDevice(node_), STATUS_SUCCESS);
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(SendMajor(node_->pdo, IRP_MJ_CREATE), STATUS_SUCCESS);
    EXPECT_EQ(SendMajor(node_->pdo, IRP_MJ_CLEANUP), STATUS_SUCCESS);
    EXPECT_EQ(SendMajor(node_->pdo, IRP_MJ_CLOSE), STATUS_SUCCESS);
    EXPECT_EQ(SendMajor(node_->pdo, IRP_MJ_READ), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(SendMajor(node_->pdo, IRP_MJ_WRITE), STATUS_NOT_IMPLEMENTED);
    // Passed down to the bus driver, which keeps the status it found.
    EXPECT_EQ(SendMajor(node_->pdo, IRP_MJ_SYSTEM_CONTROL), STATUS_NOT_SUPPORTED);
    if (step == 0) {
      ASSERT_EQ(machine_.bus().Start(node_), STATUS_SUCCESS);
    } else if (step == 1) {
      ASSERT_EQ(machine_.bus().SendPnp(node_, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    }
  }
}

}  // namespace
}  // namespace driver

namespace driver {
namespace {

DriverDescription g_strict_desc;

NTSTATUS StrictDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  return FrameworkDriverEntry(driver, &g_strict_desc, "Dec 14 2026", "20:00:00");
}

TEST(FrameworkAddDeviceTest, ZeroPerformanceFrequencyFailsOnlyWhereTheDriverSaysSo) {
  kernel::TakeViolations();
  g_strict_desc = kDesc;
  g_strict_desc.Prefix = "TvDsp";
  g_strict_desc.ZeroPerfFreqFails = true;
  struct Row {
    const char* name;
    PDRIVER_INITIALIZE entry;
    NTSTATUS status;
  } rows[] = {{"lenient", &StubDriverEntry, STATUS_SUCCESS},
              {"strict", &StrictDriverEntry, STATUS_DEVICE_CONFIGURATION_ERROR}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    kernel::Machine machine;
    machine.SetPerformanceFrequency(0);
    auto board = std::make_shared<boards::RegisterFileBoard>(std::vector<boards::Board::Bar>{{0x1000, false}});
    kernel::DeviceNode* node = machine.bus().Plug(board, "PCI\\VEN_1172&DEV_E001\\9");
    ASSERT_EQ(machine.bus().LoadDriver(node, row.name, row.entry), STATUS_SUCCESS);
    os::ScopedDebugOutputCapture capture;
    EXPECT_EQ(machine.bus().AddDevice(node), row.status);
    if (!NT_SUCCESS(row.status)) {
      EXPECT_EQ(capture.Matching("TvDsp : ERR : TvDspAddDevice<").size(), 1u);
      EXPECT_EQ(node->pdo->AttachedDevice, nullptr);  // everything undone
    }
  }
  EXPECT_THAT(kernel::TakeViolations(), IsEmpty());
}

}  // namespace
}  // namespace driver
