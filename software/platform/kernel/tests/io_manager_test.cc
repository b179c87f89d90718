/*
 * Tests the simulated I/O manager from plug-in to user-mode calls. SetUp plugs a register-file
 * board and loads the test driver on its node. Start hands the driver the board's resources and
 * enables its device interface, and os:: calls (SetupDi enumeration, CreateFile, DeviceIoControl,
 * completion ports, CancelIoEx) then reach the driver's dispatch routines. Record() is the test
 * driver's shared log, which the tests read after each call. TearDown removes a node that was
 * added but not yet removed, then fails on leftover reports. Later tests cover power requests, IRP
 * fault reports, loading a driver library by name, and a timer on the host clock.
 */
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/boards/register_file_board.h"
#include "platform/kernel/machine.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wdm.h"
#include "platform/os/completion_port.h"
#include "platform/os/device_io.h"
#include "platform/os/file.h"
#include "test_driver.h"

namespace kernel {
namespace {

using testing::CompleteParked;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kTestInterface;
using testing::Record;

// A machine with one register-file board driven by the test driver.
class IoManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TakeViolations();
    // The zero-size middle entry is skipped at start, which is why the second translated resource
    // maps to bar_bases[2].
    board_ = std::make_shared<boards::RegisterFileBoard>(
        std::vector<boards::Board::Bar>{{0x4000, false}, {0, false}, {0x100000, false}});
    node_ = machine_.bus().Plug(board_, "PCI\\VEN_1172&DEV_E001\\1");
    ASSERT_EQ(machine_.bus().LoadDriver(node_, "testdrv", &testing::TestDriverEntry), STATUS_SUCCESS);
  }
  void TearDown() override {
    // Removing only an added, not-yet-removed node covers tests that never started and avoids a
    // second removal.
    if (node_->added && !node_->removed) machine_.bus().Remove(node_);
    EXPECT_THAT(TakeViolations(), IsEmpty());
  }

  // Collects the path of each enabled interface of kTestInterface. Each detail is fetched in two
  // calls: a size query with no buffer, which must fail with ERROR_INSUFFICIENT_BUFFER, then the
  // real read. The loop ends when enumeration fails, which must leave ERROR_NO_MORE_ITEMS,
  // including when nothing is enabled.
  std::vector<std::string> InterfacePaths() {
    std::vector<std::string> paths;
    os::HDEVINFO list =
        os::SetupDiGetClassDevs(&kTestInterface, nullptr, nullptr, os::DIGCF_PRESENT | os::DIGCF_DEVICEINTERFACE);
    os::SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    for (os::DWORD i = 0; os::SetupDiEnumDeviceInterfaces(list, nullptr, &kTestInterface, i, &data); ++i) {
      os::DWORD size = 0;
      EXPECT_FALSE(os::SetupDiGetDeviceInterfaceDetail(list, &data, nullptr, 0, &size, nullptr));
      EXPECT_EQ(os::GetLastError(), os::ERROR_INSUFFICIENT_BUFFER);
      std::vector<char> storage(size);
      auto* detail = reinterpret_cast<os::SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
      // cbSize holds the size of the fixed structure, not the buffer size passed next.
      detail->cbSize = sizeof(*detail);
      EXPECT_TRUE(os::SetupDiGetDeviceInterfaceDetail(list, &data, detail, size, nullptr, nullptr));
      paths.push_back(detail->DevicePath);
    }
    EXPECT_EQ(os::GetLastError(), os::ERROR_NO_MORE_ITEMS);
    os::SetupDiDestroyDeviceInfoList(list);
    return paths;
  }

  os::HANDLE Open(bool overlapped) {
    auto paths = InterfacePaths();
    // Anything but exactly one enabled interface gives INVALID_HANDLE_VALUE, so callers check
    // IsValid.
    if (paths.size() != 1) return os::INVALID_HANDLE_VALUE;
    return os::CreateFile(paths[0], os::GENERIC_READ | os::GENERIC_WRITE, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE,
                          os::OPEN_EXISTING, overlapped ? os::FILE_FLAG_OVERLAPPED : 0);
  }

  Machine machine_;
  std::shared_ptr<boards::RegisterFileBoard> board_;
  DeviceNode* node_ = nullptr;
};

TEST_F(IoManagerTest, StartHandsTheBoardsResourcesAndOnlyEnabledInterfacesEnumerate) {
  EXPECT_THAT(InterfacePaths(), IsEmpty());  // not started: registered, not enabled
  ASSERT_EQ(machine_.bus().Start(node_), STATUS_SUCCESS);
  auto paths = InterfacePaths();
  ASSERT_EQ(paths.size(), 1u);
  // The instance id appears with each backslash turned into '#', followed by the interface GUID in
  // braces.
  EXPECT_EQ(paths[0], "\\\\?\\PCI#VEN_1172&DEV_E001#1#{6B3C1F30-2A44-4E39-9C56-0D1E2F3A4B5C}");

  // Two memory BARs (the empty slot skipped) and the line interrupt, in both lists.
  auto& raw = Record().raw;
  auto& translated = Record().translated;
  ASSERT_EQ(raw.size(), 3u);
  ASSERT_EQ(translated.size(), 3u);
  EXPECT_EQ(translated[0].Type, CmResourceTypeMemory);
  EXPECT_EQ(static_cast<uint64_t>(translated[0].u.Memory.Start.QuadPart), node_->bar_bases[0]);
  EXPECT_EQ(translated[0].u.Memory.Length, 0x4000u);
  EXPECT_EQ(static_cast<uint64_t>(translated[1].u.Memory.Start.QuadPart), node_->bar_bases[2]);
  EXPECT_EQ(translated[1].u.Memory.Length, 0x100000u);
  // For BAR 2 the raw start and the translated start are equal.
  EXPECT_EQ(raw[1].u.Memory.Start.QuadPart, translated[1].u.Memory.Start.QuadPart);
  EXPECT_EQ(translated[2].Type, CmResourceTypeInterrupt);
  EXPECT_EQ(translated[2].u.Interrupt.Vector, node_->interrupt_vector);
  EXPECT_EQ(translated[2].ShareDisposition, CmResourceShareShared);

  // A stop disables the interface again, so enumeration is empty.
  ASSERT_EQ(machine_.bus().SendPnp(node_, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_THAT(InterfacePaths(), IsEmpty());
}

TEST_F(IoManagerTest, ControlRequestsMoveDataByTheirMethod) {
  ASSERT_EQ(machine_.bus().Start(node_), STATUS_SUCCESS);
  os::ScopedHandle file(Open(false));
  ASSERT_TRUE(file.IsValid());

  // Buffered: one system buffer; the driver's Information bytes come back, no more.
  uint8_t in[3] = {0x01, 0x02, 0x03};
  uint8_t out[8];
  memset(out, 0xEE, sizeof(out));
  os::DWORD returned = 0;
  // The driver answers with each input byte inverted (0x01 -> 0xFE) and Information 3, so bytes
  // 3..7 keep their 0xEE fill.
  ASSERT_TRUE(os::DeviceIoControl(file.get(), testing::kIoctlBuffered, in, 3, out, 8, &returned, nullptr));
  EXPECT_EQ(returned, 3u);
  EXPECT_THAT(std::vector<uint8_t>(out, out + 8), ElementsAre(0xFE, 0xFD, 0xFC, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE));
  EXPECT_FALSE(Record().last_control_had_mdl);

  // Direct: the driver writes the caller's own pages through the MDL.
  std::vector<uint8_t> data(10000, 0);
  uint8_t seed = 7;
  // The driver fills the caller's pages with i + seed: byte 9999 holds (9999 + 7) mod 256 = 22.
  ASSERT_TRUE(
      os::DeviceIoControl(file.get(), testing::kIoctlOutDirect, &seed, 1, data.data(), 10000, &returned, nullptr));
  EXPECT_EQ(returned, 10000u);
  EXPECT_TRUE(Record().last_control_had_mdl);
  EXPECT_EQ(data[0], 7);
  EXPECT_EQ(data[9999], static_cast<uint8_t>(9999 + 7));

  // Direct with no data buffer: no MDL at all.
  ASSERT_TRUE(os::DeviceIoControl(file.get(), testing::kIoctlOutDirect, &seed, 1, nullptr, 0, &returned, nullptr));
  EXPECT_FALSE(Record().last_control_had_mdl);

  // An unserved code fails with the driver's status mapped.
  EXPECT_FALSE(os::DeviceIoControl(file.get(), 0x222FFC, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(os::GetLastError(), 1u);  // ERROR_INVALID_FUNCTION

  // A register read reaches BAR 0 of the board: one 32-bit access.
  board_->Poke(0, 0x3FFC, 0xCAFEF00D);
  // Draining the access log after Poke means the count below sees only the driver's read; 0x3FFC
  // is the last 4-byte slot of the 0x4000-byte BAR 0.
  board_->TakeAccesses();
  uint32_t offset = 0x3FFC, value = 0;
  ASSERT_TRUE(os::DeviceIoControl(file.get(), testing::kIoctlReadRegister, &offset, 4, &value, 4, &returned, nullptr));
  EXPECT_EQ(value, 0xCAFEF00Du);
  auto accesses = board_->TakeAccesses();
  ASSERT_EQ(accesses.size(), 1u);
  EXPECT_EQ(accesses[0].offset, 0x3FFCu);
  EXPECT_EQ(accesses[0].width, 4);
}

TEST_F(IoManagerTest, OverlappedHandleCompletesOnItsPort) {
  ASSERT_EQ(machine_.bus().Start(node_), STATUS_SUCCESS);
  os::ScopedHandle file(Open(true));
  ASSERT_TRUE(file.IsValid());
  // The port is associated with key 1, which every packet below must carry.
  os::ScopedHandle port(os::CreateIoCompletionPort(file.get(), nullptr, 1, 1));
  ASSERT_NE(port.get(), nullptr);
  os::DWORD bytes = 0;
  os::ULONG_PTR key = 0;
  os::OVERLAPPED* done = nullptr;
  // Polls with a zero timeout, so an absent packet shows up at once instead of blocking.
  auto no_packet = [&] { return !os::GetQueuedCompletionStatus(port.get(), &bytes, &key, &done, 0); };

  // Pending, then completed: one packet.
  os::OVERLAPPED pending{};
  uint8_t out[4];
  EXPECT_FALSE(os::DeviceIoControl(file.get(), testing::kIoctlPend, nullptr, 0, out, 4, nullptr, &pending));
  EXPECT_EQ(os::GetLastError(), os::ERROR_IO_PENDING);
  EXPECT_TRUE(no_packet());
  // Completes the parked IRP with Information 2; only then does its packet appear.
  ASSERT_TRUE(CompleteParked(STATUS_SUCCESS, 2));
  ASSERT_TRUE(os::GetQueuedCompletionStatus(port.get(), &bytes, &key, &done, 0));
  EXPECT_EQ(done, &pending);
  EXPECT_EQ(bytes, 2u);
  EXPECT_EQ(key, 1u);
  EXPECT_TRUE(no_packet());

  // An event with its low bit set: completion without a packet.
  os::ScopedHandle event(os::CreateEvent(1, 0));
  os::OVERLAPPED quiet{};
  // Setting the low bit of hEvent asks for no port packet; the event is still signalled on
  // completion.
  quiet.hEvent = reinterpret_cast<os::HANDLE>(reinterpret_cast<uintptr_t>(event.get()) | 1);
  EXPECT_FALSE(os::DeviceIoControl(file.get(), testing::kIoctlPend, nullptr, 0, out, 4, nullptr, &quiet));
  ASSERT_TRUE(CompleteParked(STATUS_SUCCESS, 0));
  EXPECT_EQ(os::WaitForSingleObject(event.get(), 0), os::WAIT_OBJECT_0);
  EXPECT_TRUE(no_packet());

  // Success at once on an overlapped handle still queues its packet.
  os::OVERLAPPED at_once{};
  uint8_t in = 0x0F;
  os::DWORD returned = 0;
  EXPECT_TRUE(os::DeviceIoControl(file.get(), testing::kIoctlBuffered, &in, 1, out, 4, &returned, &at_once));
  ASSERT_TRUE(os::GetQueuedCompletionStatus(port.get(), &bytes, &key, &done, 0));
  EXPECT_EQ(done, &at_once);
  EXPECT_EQ(bytes, 1u);

  // A failure at once queues none.
  os::OVERLAPPED failed{};
  // The code is one the driver does not serve.
  EXPECT_FALSE(os::DeviceIoControl(file.get(), 0x222FFC, nullptr, 0, nullptr, 0, nullptr, &failed));
  EXPECT_EQ(os::GetLastError(), 1u);
  EXPECT_TRUE(no_packet());
}

TEST_F(IoManagerTest, CancelIoExRunsTheCancelRoutineUnderTheCancelLock) {
  ASSERT_EQ(machine_.bus().Start(node_), STATUS_SUCCESS);
  os::ScopedHandle file(Open(true));
  os::ScopedHandle event(os::CreateEvent(1, 0));
  os::OVERLAPPED ov{};
  ov.hEvent = event.get();
  uint8_t out[4];
  EXPECT_FALSE(os::DeviceIoControl(file.get(), testing::kIoctlPend, nullptr, 0, out, 4, nullptr, &ov));
  os::OVERLAPPED other{};
  // CancelIoEx matches requests by their OVERLAPPED record; an unused record matches nothing and
  // gives ERROR_NOT_FOUND.
  EXPECT_FALSE(os::CancelIoEx(file.get(), &other));  // nothing issued with that record
  EXPECT_EQ(os::GetLastError(), os::ERROR_NOT_FOUND);
  EXPECT_TRUE(os::CancelIoEx(file.get(), &ov));
  // The driver records whether its cancel routine ran at DISPATCH_LEVEL, which it does while
  // holding the cancel lock.
  EXPECT_TRUE(Record().cancel_ran_at_dispatch);
  os::DWORD bytes = 0;
  // Waiting on the cancelled request reports ERROR_OPERATION_ABORTED.
  EXPECT_FALSE(os::GetOverlappedResult(file.get(), &ov, &bytes, 1));
  EXPECT_EQ(os::GetLastError(), os::ERROR_OPERATION_ABORTED);
  // Nothing is parked any more, so completing a parked request fails.
  EXPECT_FALSE(CompleteParked(STATUS_SUCCESS, 0));
}

TEST_F(IoManagerTest, SleepAndWakeReachTheDriverAsSystemThenDeviceRequests) {
  ASSERT_EQ(machine_.bus().Start(node_), STATUS_SUCCESS);
  ASSERT_EQ(machine_.bus().SetSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);
  ASSERT_EQ(machine_.bus().SetSystemPower(PowerSystemWorking), STATUS_SUCCESS);
  // Going to sleep gives a system request, then a device request, and waking does the same; the
  // strings are the driver's own labels.
  EXPECT_THAT(Record().power, ElementsAre("S4", "D4", "S1", "D1"));
  // The bus driver below saw each of them passed down, in the same order.
  EXPECT_THAT(node_->power_log, ElementsAre("S4", "D4", "S1", "D1"));
}

TEST_F(IoManagerTest, EachIrpFaultIsReported) {
  ASSERT_EQ(machine_.bus().Start(node_), STATUS_SUCCESS);
  os::ScopedHandle file(Open(false));
  struct Row {
    os::DWORD code;
    const char* report;
  } rows[] = {
      {testing::kIoctlCompleteTwice, "IRP completed twice"},
      {testing::kIoctlPendUnmarked, "IRP pended without IoMarkIrpPending"},
  };
  for (const auto& row : rows) {
    os::DWORD returned;
    // The call's result is ignored; only the single report matters.
    os::DeviceIoControl(file.get(), row.code, nullptr, 0, nullptr, 0, &returned, nullptr);
    auto reports = TakeViolations();
    ASSERT_EQ(reports.size(), 1u) << row.report;
    EXPECT_EQ(reports[0], row.report);
  }
}

TEST(IoManagerStopTest, AnIrpAliveAtMachineStopIsReported) {
  TakeViolations();
  PIRP irp;
  {
    Machine machine;
    // The IRP outlives the Machine scope, so the machine's stop reports it; it is freed only after
    // the report is taken.
    irp = IoAllocateIrp(1, FALSE);  // not freed before the machine stops
  }
  auto reports = TakeViolations();
  EXPECT_THAT(reports, ElementsAre("IRP alive at machine stop"));
  IoFreeIrp(irp);
}

using IoManagerDeathTest = IoManagerTest;

TEST_F(IoManagerDeathTest, ADereferencedRegisterAddressFaults) {
  // The threadsafe style re-runs the test binary for the death check, which suits a fixture that
  // has started machine threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(machine_.bus().Start(node_), STATUS_SUCCESS);
  volatile ULONG* bar0 = Record().bar0;
  ASSERT_NE(bar0, nullptr);
  EXPECT_EQ(READ_REGISTER_ULONG(bar0), 0u);  // through the register call: fine
  // Reading the mapped register address directly, not through READ_REGISTER_ULONG, must kill the
  // process.
  EXPECT_DEATH((void)*bar0, "");
}

}  // namespace
}  // namespace kernel

namespace kernel {
namespace {

TEST(BusDriverLoadTest, ADriverLibraryIsLoadedByNameAndDrivenThroughItsStack) {
  TakeViolations();
  {
    Machine machine;
    auto board = std::make_shared<boards::RegisterFileBoard>(std::vector<boards::Board::Bar>{{0x1000, false}});
    DeviceNode* node = machine.bus().Plug(board, "PCI\\VEN_1172&DEV_E003\\1");
    // An unknown library name fails with STATUS_OBJECT_NAME_NOT_FOUND and leaves the node free for
    // the next load.
    EXPECT_EQ(machine.bus().LoadDriver(node, "nosuchdriver"), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(machine.bus().LoadDriver(node, "tvloadtest"), STATUS_SUCCESS);
    ASSERT_EQ(machine.bus().Start(node), STATUS_SUCCESS);
    // After start the loaded driver's device sits attached above the PDO, and removal detaches it.
    ASSERT_NE(node->pdo->AttachedDevice, nullptr);
    EXPECT_EQ(machine.bus().SendPnp(node, IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(machine.bus().Remove(node), STATUS_SUCCESS);
    EXPECT_EQ(node->pdo->AttachedDevice, nullptr);
  }
  // The machine is destroyed before this check, so reports raised at its stop are counted too.
  EXPECT_THAT(TakeViolations(), IsEmpty());
}

TEST(RealClockMachineTest, TimersFireOnTheHostClock) {
  TakeViolations();
  Machine::Options options;
  // Timers follow the host clock here, so no Advance call is needed for the DPC to fire.
  options.manual_clock = false;
  Machine machine(options);
  struct Fired {
    KEVENT event;
    static void Dpc(KDPC*, PVOID context, PVOID, PVOID) {
      KeSetEvent(&static_cast<Fired*>(context)->event, IO_NO_INCREMENT, FALSE);
    }
  } fired;
  KeInitializeEvent(&fired.event, NotificationEvent, FALSE);
  KDPC dpc;
  KTIMER timer;
  KeInitializeDpc(&dpc, &Fired::Dpc, &fired);
  KeInitializeTimer(&timer);
  LARGE_INTEGER due;
  due.QuadPart = -10000;  // 1 ms
  KeSetTimer(&timer, due, &dpc);
  // Waits with no timeout until the timer's DPC sets the event.
  EXPECT_EQ(KeWaitForSingleObject(&fired.event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  // At least the 1 ms due time (10000 units of 100 ns) has passed on the machine's clock.
  EXPECT_GE(machine.InterruptTime(), 10000u);
  EXPECT_THAT(TakeViolations(), IsEmpty());
}

}  // namespace
}  // namespace kernel
