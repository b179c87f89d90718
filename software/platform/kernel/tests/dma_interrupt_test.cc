/*
 * Tests a simulated machine with one register-file board on its bus, through the DMA adapter and
 * interrupt paths. The BoardPathTest fixture plugs the board and builds its device node before
 * each test, and fails any test that leaves verifier reports behind. Adapter asks the node's PDO
 * for a 32-bit scatter-gather bus-master adapter. Collected::Execute copies each list element's
 * physical address and length, so a test can compare them with the page placement and read the
 * same bytes back through the board. The interrupt tests connect Isr records as service routines
 * and count the calls and the IRQL each one ran at.
 */
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/boards/register_file_board.h"
#include "platform/kernel/internal/interrupts.h"
#include "platform/kernel/machine.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wdm.h"

namespace kernel {
namespace {

using ::testing::IsEmpty;

class BoardPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears reports left by earlier tests, so the check in TearDown judges only this test.
    TakeViolations();
    board_ = std::make_shared<boards::RegisterFileBoard>(std::vector<boards::Board::Bar>{{0x1000, false}});
    // Plug returns the node whose pdo, interrupt vector and interrupt IRQL the tests use below.
    node_ = machine_.bus().Plug(board_, "PCI\\VEN_1172&DEV_E002\\1");
  }
  // Any report that the test did not take itself fails it here.
  void TearDown() override { EXPECT_THAT(TakeViolations(), IsEmpty()); }

  // map_registers receives the adapter's map-register count: 256 by default, or the machine's
  // limit when set_map_registers lowers it.
  PDMA_ADAPTER Adapter(ULONG* map_registers) {
    DEVICE_DESCRIPTION d{};
    d.Master = TRUE;
    d.ScatterGather = TRUE;
    d.Dma32BitAddresses = TRUE;
    d.InterfaceType = PCIBus;
    d.MaximumLength = 0xFFFFFFFF;
    return IoGetDmaAdapter(node_->pdo, &d, map_registers);
  }

  Machine machine_;
  std::shared_ptr<boards::RegisterFileBoard> board_;
  DeviceNode* node_ = nullptr;
};

struct Collected {
  std::vector<std::pair<uint64_t, ULONG>> elements;
  PSCATTER_GATHER_LIST list = nullptr;
  // Runs as the adapter's list routine, with the Collected record as its context. It keeps the
  // list pointer so PutScatterGatherList can return the list, and it copies the elements so the
  // checks never read the list after that.
  static void Execute(PDEVICE_OBJECT, PIRP, PSCATTER_GATHER_LIST list, PVOID context) {
    auto* c = static_cast<Collected*>(context);
    c->list = list;
    for (ULONG i = 0; i < list->NumberOfElements; ++i) {
      c->elements.emplace_back(list->Elements[i].Address.QuadPart, list->Elements[i].Length);
    }
  }
};

// Each row: where the transfer starts in a page, its size, and how its pages were placed.
TEST_F(BoardPathTest, ScatterGatherListsFollowThePagePlacement) {
  // Worked example for the scattered row at offset 0x100 and 20000 bytes: the first page holds
  // 0x1000 - 0x100 = 0xF00 bytes, three full pages follow, and 20000 - 0x3F00 = 0xF20 bytes are
  // left for the fifth element. The last row crosses a page boundary after 1 byte, so its two
  // bytes need two elements. Contiguous pages merge into one element, and reversed placement puts
  // the second page below the first.
  struct Row {
    ULONG offset;
    ULONG size;
    PhysicalMemory::PagePolicy policy;
    std::vector<ULONG> lengths;  // of the elements
    bool ascending;              // each element starts one page after the last one's start
  } rows[] = {
      {0, 3 * PAGE_SIZE, PhysicalMemory::PagePolicy::kContiguous, {3 * PAGE_SIZE}, true},
      {0x100, 20000, PhysicalMemory::PagePolicy::kContiguous, {20000}, true},
      {0x100, 20000, PhysicalMemory::PagePolicy::kScattered, {0xF00, 0x1000, 0x1000, 0x1000, 0xF20}, true},
      {0, 2 * PAGE_SIZE, PhysicalMemory::PagePolicy::kReversed, {PAGE_SIZE, PAGE_SIZE}, false},
      {0xFFF, 2, PhysicalMemory::PagePolicy::kScattered, {1, 1}, true},
  };
  ULONG map_registers = 0;
  PDMA_ADAPTER adapter = Adapter(&map_registers);
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(map_registers, 256u);
  // Page-aligned, so an element's in-page offset equals row.offset; 8 pages cover the largest row,
  // 0x100 + 20000 bytes.
  void* memory = aligned_alloc(PAGE_SIZE, 8 * PAGE_SIZE);
  for (const auto& row : rows) {
    // Each row's placement policy takes effect before its MDL is built and its pages are locked.
    machine_.physical_memory().set_page_policy(row.policy);
    char* start = static_cast<char*>(memory) + row.offset;
    PMDL mdl = IoAllocateMdl(start, row.size, FALSE, FALSE, nullptr);
    MmProbeAndLockPages(mdl, KernelMode, IoWriteAccess);
    Collected collected;
    KIRQL old;
    // GetScatterGatherList is called at DISPATCH_LEVEL. Its final FALSE (WriteToDevice) makes this
    // a transfer into memory, which matches the IoWriteAccess probe.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    NTSTATUS status = adapter->DmaOperations->GetScatterGatherList(adapter, node_->pdo, mdl, start, row.size,
                                                                   &Collected::Execute, &collected, FALSE);
    KeLowerIrql(old);
    ASSERT_EQ(status, STATUS_SUCCESS);
    ASSERT_NE(collected.list, nullptr);  // delivered before the call returned
    std::vector<ULONG> lengths;
    for (auto& e : collected.elements) lengths.push_back(e.second);
    EXPECT_EQ(lengths, row.lengths) << row.offset << " " << row.size;
    // The physical start keeps the virtual in-page offset, e.g. 0x100 for the second and third
    // rows.
    EXPECT_EQ(collected.elements[0].first & (PAGE_SIZE - 1), row.offset);
    EXPECT_EQ(collected.elements[0].first, MmGetPhysicalAddress(start).QuadPart);
    if (collected.elements.size() > 1) {
      EXPECT_EQ(collected.elements[1].first > collected.elements[0].first, row.ascending);
    }
    // The board reaches exactly these bytes by their physical addresses.
    memset(start, 0x5A, row.size);
    std::vector<uint8_t> seen(row.size);
    size_t at = 0;
    for (auto& [address, length] : collected.elements) {
      // Elements are read in list order and appended, so the bytes seen match the buffer only if
      // the list covers it exactly and in order.
      ASSERT_TRUE(board_->ReadHost(address, seen.data() + at, length));
      at += length;
    }
    EXPECT_EQ(seen, std::vector<uint8_t>(row.size, 0x5A));
    // The list is put back before the pages are unlocked, and the MDL is freed last.
    adapter->DmaOperations->PutScatterGatherList(adapter, collected.list, FALSE);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
  }
  free(memory);
  adapter->DmaOperations->PutDmaAdapter(adapter);
}

TEST_F(BoardPathTest, MapRegisterLimitAndStrayTransfersAreEnforced) {
  // The limit is 2, but the 3-page transfer below needs 3 map registers. GetScatterGatherList
  // therefore fails with STATUS_INSUFFICIENT_RESOURCES and never calls Execute.
  machine_.set_map_registers(2);
  ULONG map_registers = 0;
  PDMA_ADAPTER adapter = Adapter(&map_registers);
  EXPECT_EQ(map_registers, 2u);
  void* memory = aligned_alloc(PAGE_SIZE, 4 * PAGE_SIZE);
  PMDL mdl = IoAllocateMdl(memory, 3 * PAGE_SIZE, FALSE, FALSE, nullptr);
  MmProbeAndLockPages(mdl, KernelMode, IoReadAccess);
  Collected collected;
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  EXPECT_EQ(adapter->DmaOperations->GetScatterGatherList(adapter, node_->pdo, mdl, memory, 3 * PAGE_SIZE,
                                                         &Collected::Execute, &collected, TRUE),
            STATUS_INSUFFICIENT_RESOURCES);
  KeLowerIrql(old);
  // The third page's physical address is taken while the pages are still locked, so it can be
  // tried after unlocking.
  uint64_t last_page = MmGetPhysicalAddress(static_cast<char*>(memory) + 2 * PAGE_SIZE).QuadPart;
  MmUnlockPages(mdl);
  IoFreeMdl(mdl);

  // Once unlocked the pages are out of the board's reach.
  uint8_t byte = 1;
  EXPECT_FALSE(board_->WriteHost(last_page, &byte, 1));
  // Taking the single report here keeps it away from the TearDown check.
  auto reports = TakeViolations();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "board access outside locked pages and contiguous memory");

  // Contiguous memory below a limit, reachable by its physical address.
  PHYSICAL_ADDRESS highest;
  highest.QuadPart = 0xFFFFFF;
  auto* contiguous = static_cast<uint8_t*>(MmAllocateContiguousMemory(8192, highest));
  ASSERT_NE(contiguous, nullptr);
  uint64_t physical = MmGetPhysicalAddress(contiguous).QuadPart;
  EXPECT_LE(physical + 8191, 0xFFFFFFu);
  // A board write at physical + 4000 must land in contiguous[4000].
  EXPECT_TRUE(board_->WriteHost(physical + 4000, &byte, 1));
  EXPECT_EQ(contiguous[4000], 1);
  MmFreeContiguousMemory(contiguous);
  free(memory);
  adapter->DmaOperations->PutDmaAdapter(adapter);
}

// Run returns claim and records the IRQL it ran at. calls is atomic because delivery may happen
// away from the test thread; the test reads it only after WaitInterruptsDelivered.
struct Isr {
  bool claim;
  std::atomic<int> calls{0};
  KIRQL irql = 0;
  static BOOLEAN Run(PKINTERRUPT, PVOID context) {
    auto* isr = static_cast<Isr*>(context);
    isr->calls++;
    isr->irql = KeGetCurrentIrql();
    return isr->claim;
  }
  // Ignores the message number and forwards to Run with a null interrupt object.
  static BOOLEAN RunMessage(PKINTERRUPT, PVOID context, ULONG) { return Run(nullptr, context); }
};

TEST_F(BoardPathTest, SharedLineCallsIsrsUntilOneClaims) {
  // All three share one vector and IRQL. The claiming ISR stops the chain, so the third one is
  // never called.
  Isr declines{false}, claims{true}, never{true};
  PKINTERRUPT a = nullptr, b = nullptr, c = nullptr;
  ULONG vector = node_->interrupt_vector;
  KIRQL irql = node_->interrupt_irql;
  ASSERT_EQ(IoConnectInterrupt(&a, &Isr::Run, &declines, nullptr, vector, irql, irql, LevelSensitive, TRUE, 1, FALSE),
            STATUS_SUCCESS);
  ASSERT_EQ(IoConnectInterrupt(&b, &Isr::Run, &claims, nullptr, vector, irql, irql, LevelSensitive, TRUE, 1, FALSE),
            STATUS_SUCCESS);
  ASSERT_EQ(IoConnectInterrupt(&c, &Isr::Run, &never, nullptr, vector, irql, irql, LevelSensitive, TRUE, 1, FALSE),
            STATUS_SUCCESS);
  // The counts are read only after delivery has been awaited.
  ASSERT_TRUE(board_->RaiseInterrupt());
  internal::WaitInterruptsDelivered(node_);
  EXPECT_EQ(declines.calls.load(), 1);
  EXPECT_EQ(claims.calls.load(), 1);
  EXPECT_EQ(never.calls.load(), 0);
  EXPECT_EQ(claims.irql, irql);

  // Synchronised with the ISR: at its level, under its lock.
  struct Sync {
    static BOOLEAN Run(PVOID context) {
      *static_cast<KIRQL*>(context) = KeGetCurrentIrql();
      return TRUE;
    }
  };
  KIRQL seen = 0;
  // KeSynchronizeExecution runs Sync::Run at the interrupt's IRQL and passes on its TRUE; the
  // caller is back at PASSIVE_LEVEL afterwards.
  EXPECT_TRUE(KeSynchronizeExecution(b, &Sync::Run, &seen));
  EXPECT_EQ(seen, irql);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  IoDisconnectInterrupt(a);
  IoDisconnectInterrupt(b);
  IoDisconnectInterrupt(c);
}

TEST_F(BoardPathTest, ConnectInterruptExTakesMessagesWhenTheBoardOffersThem) {
  struct Case {
    int messages;
    ULONG version;
  } cases[] = {{0, CONNECT_LINE_BASED}, {2, CONNECT_MESSAGE_BASED}};
  for (const auto& c : cases) {
    board_->set_interrupts(true, c.messages);
    Isr line{true}, message{true};
    IO_CONNECT_INTERRUPT_PARAMETERS p{};
    p.Version = CONNECT_MESSAGE_BASED;
    PVOID context = nullptr;
    p.MessageBased.PhysicalDeviceObject = node_->pdo;
    // Connect stores the connection handle through this pointer, and the disconnect below needs
    // it.
    p.MessageBased.ConnectionContext.Generic = &context;
    p.MessageBased.MessageServiceRoutine = &Isr::RunMessage;
    p.MessageBased.FallBackServiceRoutine = &Isr::Run;
    // The context is the record the expected routine will bump: RunMessage when messages exist,
    // Run otherwise.
    p.MessageBased.ServiceContext = c.messages > 0 ? static_cast<PVOID>(&message) : static_cast<PVOID>(&line);
    ASSERT_EQ(IoConnectInterruptEx(&p), STATUS_SUCCESS);
    EXPECT_EQ(p.Version, c.version);
    board_->RaiseInterrupt(c.messages > 0 ? 1 : -1);
    internal::WaitInterruptsDelivered(node_);
    EXPECT_EQ((c.messages > 0 ? message : line).calls.load(), 1);
    IO_DISCONNECT_INTERRUPT_PARAMETERS d{};
    // Disconnect must carry the version that connect granted, not the one first requested.
    d.Version = p.Version;
    d.ConnectionContext.Generic = context;
    IoDisconnectInterruptEx(&d);
  }
}

}  // namespace
}  // namespace kernel
