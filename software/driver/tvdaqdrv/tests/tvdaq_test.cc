// The acquisition-board driver on the simulated board, through the I/O manager.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "driver/common/device_testing.h"
#include "driver/tvdaqdrv/tvdaq_hw.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/boards/acq/dma_regs.h"
#include "platform/boards/acq/interrupt_regs.h"
#include "platform/boards/acquisition_board_model.h"
#include "platform/kernel/internal/interrupts.h"
#include "platform/kernel/machine.h"
#include "platform/kernel/verifier.h"
#include "platform/os/debug_output.h"
#include "platform/os/device_io.h"
#include "platform/os/file.h"
#include "torvane/device/driver_tables.h"

// The driver's entry point, which the simulated bus calls when it loads the driver.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING);

namespace driver::daq {
namespace {

using boards::AcquisitionBoardModel;
using ::testing::IsEmpty;
using Policy = kernel::PhysicalMemory::PagePolicy;

// One millisecond in the kernel clock's 100 ns units.
constexpr LONGLONG kMs = 10000;
constexpr os::DWORD kIncomplete = 996;  // ERROR_IO_INCOMPLETE

// Page-aligned host memory with the caller's offset into its first page.
class Buffer {
 public:
  // The block is rounded up to whole pages plus one spare page. Size 20000 at offset 0x100 needs
  // (0x100 + 20000 + 4095) / 4096 = 5 pages, plus one spare, for 24576 bytes, a multiple of the
  // 4096 alignment as aligned_alloc requires.
  Buffer(size_t size, size_t offset) : size_(size) {
    memory_ = static_cast<uint8_t*>(std::aligned_alloc(4096, (offset + size + 4095) / 4096 * 4096 + 4096));
    data_ = memory_ + offset;
  }
  ~Buffer() { std::free(memory_); }
  uint8_t* data() { return data_; }
  size_t size() const { return size_; }
  std::vector<uint8_t> bytes() const { return {data_, data_ + size_}; }

 private:
  uint8_t* memory_;
  uint8_t* data_;
  size_t size_;
};

using device_testing::Pattern;

class TvDaqTest : public ::testing::Test {
 protected:
  // Violations left over from earlier tests are dropped, so TearDown sees only this test's.
  void SetUp() override { kernel::TakeViolations(); }
  void TearDown() override {
    // The handle is closed before the node is removed, and TearDown then expects the verifier to
    // have found nothing.
    file_.Reset(nullptr);
    if (node_ != nullptr && node_->added && !node_->removed) machine_.bus().Remove(node_);
    EXPECT_THAT(kernel::TakeViolations(), IsEmpty());
  }

  // A failing ASSERT in these helpers returns only from the helper, so the test goes on with
  // whatever state was reached.
  void Plug(const AcquisitionBoardModel::Options& options = {}) {
    board_ = std::make_shared<AcquisitionBoardModel>(options);
    node_ = machine_.bus().Plug(board_, "PCI\\VEN_1172&DEV_E001\\1");
    ASSERT_EQ(machine_.bus().LoadDriver(node_, "tvdaq", &DriverEntry), STATUS_SUCCESS);
  }

  void Start(const AcquisitionBoardModel::Options& options = {}) {
    Plug(options);
    ASSERT_EQ(machine_.bus().Start(node_), STATUS_SUCCESS);
    // The device is opened through the interface the driver registers under
    // kDescription.InterfaceGuid.
    file_.Reset(driver::device_testing::OpenDeviceInterface(kDescription.InterfaceGuid));
    ASSERT_TRUE(file_.IsValid());
  }

  // The driver's extension lives on the device object attached over the bus's PDO.
  DEVICE_EXTENSION* Ext() { return ExtensionOf(node_->pdo->AttachedDevice); }

  using Request = driver::device_testing::OverlappedRequest;
  // Starts a DMA request on `data`.
  std::unique_ptr<Request> Dma(bool write, uint32_t addr, void* data, uint32_t size, uint32_t timeout_ms = 5000) {
    auto request = std::make_unique<Request>();
    // The header carries the request's own deadline in milliseconds and the board address. The
    // data buffer is passed as the output buffer in both directions.
    DmaRequest in{timeout_ms, addr};
    request->Start(file_.get(), write ? tvdaq::IOCTL_DMA_WRITE : tvdaq::IOCTL_DMA_READ, &in, sizeof(in), data, size);
    return request;
  }
  // 0 or the request's Win32 error; kIncomplete while under way.
  os::DWORD Result(Request* request, bool wait, os::DWORD* bytes = nullptr) {
    return request->Result(file_.get(), wait, bytes);
  }
  // A whole transfer, completed by the board's interrupts.
  os::DWORD Transfer(bool write, uint32_t addr, void* data, uint32_t size) {
    auto request = Dma(write, addr, data, size);
    os::DWORD bytes = 0;
    os::DWORD error = Result(request.get(), true, &bytes);
    if (error == 0) {
      EXPECT_EQ(bytes, size);
    }
    return error;
  }
  // Moves the clock in timer periods until the request finished (at most `limit`).
  os::DWORD AdvanceUntilDone(Request* request, LONGLONG limit = 2000 * kMs) {
    // Steps the clock 20 ms at a time. The default limit allows 100 steps, which is past the 1 s
    // chunk watchdog.
    for (LONGLONG t = 0; t < limit && Result(request, false) == kIncomplete; t += 20 * kMs) machine_.Advance(20 * kMs);
    return Result(request, false);
  }
  // Delivers the interrupts raised so far and runs what they queued.
  void Settle() {
    kernel::internal::WaitInterruptsDelivered(node_);
    machine_.WaitIdle();
  }
  uint32_t EnableRegister() { return board_->ReadRegister(0, boards::acq::kIrqEnable, 4); }
  // Runs the ISR's status check (it reads the engine's lock flag and the link state) under the
  // interrupt's lock on a thread of its own, and returns once it ran. The signal back is relaxed on
  // purpose: only the driver's locking may order that read before what the caller does next, so
  // ThreadSanitizer reports a change made outside the interrupt's lock.
  std::jthread CheckStatusOnTheInterruptSide() {
    std::jthread thread([this] {
      KeSynchronizeExecution(
          HwOf(Ext())->Interrupt,
          [](PVOID context) -> BOOLEAN {
            DmaCheckStatus(static_cast<DEVICE_EXTENSION*>(context));
            return TRUE;
          },
          Ext());
      status_checked_.store(true, std::memory_order_relaxed);
    });
    // Waits up to 30 s for the thread's signal. The returned jthread is joined when the caller's
    // variable goes out of scope.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!status_checked_.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    EXPECT_TRUE(status_checked_.load(std::memory_order_relaxed));
    return thread;
  }

  kernel::Machine machine_;
  std::shared_ptr<AcquisitionBoardModel> board_;
  kernel::DeviceNode* node_ = nullptr;
  os::ScopedHandle file_;
  // Set only by the interrupt-side thread.
  std::atomic<bool> status_checked_{false};
};

// Each chunk as its descriptor lengths; 'b' marks a chunk through the bounce page.
struct ChunkShape {
  bool bounce;
  std::vector<uint32_t> lengths;
};

TEST_F(TvDaqTest, TransfersAreCutIntoChunksOfPagesAndBouncedPieces) {
  using boards::acq::kDescriptorGo;
  using boards::acq::kDescriptorGoLast;
  using boards::acq::kWindowBase;
  // Each entry is one page-sized descriptor. 64 makes a full chunk, and 11 is the rest of 300 KiB
  // (75 pages).
  const std::vector<uint32_t> k64(64, 4096), k11(11, 4096), k3(3, 4096), k1(1, 4096);
  // Example: "head, pages, tail" is 20000 bytes at 0x100, which gives a 0xF00 head, three pages,
  // and a tail of 20000 - 0xF00 - 3 * 4096 = 0xF20. "scattered with a head" leaves 8192 - 0xF00 -
  // 4096 = 0x100 as its tail.
  struct Case {
    const char* what;
    bool write;
    uint32_t size;
    size_t offset;
    Policy policy;
    std::vector<ChunkShape> chunks;
  } cases[] = {
      {"4-byte read", false, 4, 0, Policy::kContiguous, {{true, {4}}}},
      {"300 KiB aligned", false, 300 * 1024, 0, Policy::kContiguous, {{false, k64}, {false, k11}}},
      {"head, pages, tail", false, 20000, 0x100, Policy::kContiguous, {{true, {0xF00}}, {false, k3}, {true, {0xF20}}}},
      {"scattered pages", false, 3 * 4096, 0, Policy::kScattered, {{false, k3}}},
      {"scattered with a head",
       false,
       8192,
       0x100,
       Policy::kScattered,
       {{true, {0xF00}}, {false, k1}, {true, {0x100}}}},
      {"write with a head", true, 8192, 0x800, Policy::kContiguous, {{true, {0x800}}, {false, k1}, {true, {0x800}}}},
  };
  Start();
  const uint32_t addr = 0x10000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The policy sets how the next buffer's pages lie in physical memory: adjacent, or apart.
    machine_.physical_memory().set_page_policy(c.policy);
    Buffer buffer(c.size, c.offset);
    ASSERT_EQ(Transfer(c.write, addr, buffer.data(), c.size), 0u);
    auto chunks = board_->TakeChunks();
    ASSERT_EQ(chunks.size(), c.chunks.size());
    // The board address runs on across chunks, so each descriptor must start where the previous
    // one ended.
    uint32_t board = addr;
    for (size_t i = 0; i < chunks.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& descriptors = chunks[i].descriptors;
      ASSERT_EQ(descriptors.size(), c.chunks[i].lengths.size());
      ASSERT_EQ(chunks[i].pages.size(), descriptors.size());
      for (size_t d = 0; d < descriptors.size(); ++d) {
        EXPECT_EQ(descriptors[d].length, c.chunks[i].lengths[d]);
        EXPECT_EQ(descriptors[d].control, d + 1 == descriptors.size() ? kDescriptorGoLast : kDescriptorGo);
        // Descriptor d uses window page d on the host side of the transfer.
        uint32_t window = kWindowBase + static_cast<uint32_t>(d) * 4096;
        EXPECT_EQ(c.write ? descriptors[d].source : descriptors[d].destination, window);
        EXPECT_EQ(c.write ? descriptors[d].destination : descriptors[d].source, board);
        board += descriptors[d].length;
        // Bounced pieces use the bounce page; the others the caller's own page.
        uint64_t page = chunks[i].pages[d];
        EXPECT_EQ(page % 4096, 0u);
        if (c.chunks[i].bounce) {
          EXPECT_EQ(page, static_cast<uint64_t>(HwOf(Ext())->PAA.QuadPart));
        } else {
          EXPECT_NE(page, static_cast<uint64_t>(HwOf(Ext())->PAA.QuadPart));
          if (d > 0) {
            // Consecutive table pages are adjacent exactly when the policy is contiguous.
            EXPECT_EQ(page == chunks[i].pages[d - 1] + 4096, c.policy == Policy::kContiguous);
          }
        }
      }
    }
  }
}

TEST_F(TvDaqTest, DataArrivesUnchangedBothWays) {
  // 12 bytes at 0xFF8 cross a page boundary: an 8-byte bounced head, then a 4-byte tail. 4 bytes
  // at 0xFFC form one head piece.
  struct Case {
    uint32_t size;
    size_t offset;
    Policy policy;
  } cases[] = {
      {4, 0, Policy::kContiguous},          {4, 0xFFC, Policy::kContiguous},    {20000, 0x100, Policy::kContiguous},
      {300 * 1024, 0, Policy::kContiguous}, {65548, 0x804, Policy::kScattered}, {40960, 0x10, Policy::kReversed},
      {1 << 20, 0, Policy::kReversed},      {12, 0xFF8, Policy::kScattered},
  };
  Start();
  uint32_t seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " at +" << c.offset << " policy " << static_cast<int>(c.policy));
    machine_.physical_memory().set_page_policy(c.policy);
    // Each case gets its own board address and two fresh patterns, one for each direction.
    const uint32_t addr = 0x200000 + 0x40 * seed;
    auto board_data = Pattern(c.size, seed++);
    board_->WriteMemory(addr, board_data.data(), board_data.size());
    Buffer buffer(c.size, c.offset);
    ASSERT_EQ(Transfer(false, addr, buffer.data(), c.size), 0u);
    EXPECT_TRUE(buffer.bytes() == board_data);

    auto host_data = Pattern(c.size, seed++);
    memcpy(buffer.data(), host_data.data(), c.size);
    // Writes go 0x4000000 above the read area, so the read-back compares only what this write put
    // there.
    ASSERT_EQ(Transfer(true, addr + 0x4000000, buffer.data(), c.size), 0u);
    std::vector<uint8_t> back(c.size);
    board_->ReadMemory(addr + 0x4000000, back.data(), back.size());
    EXPECT_TRUE(back == host_data);
  }
}

TEST_F(TvDaqTest, StuckTransfersTimeOutAndTheNextStartsNormally) {
  Start();
  os::ScopedDebugOutputCapture capture;
  Buffer buffer(4096, 0);
  // The board takes descriptors but never signals completion, so only the watchdog or the
  // request's deadline can end the request.
  board_->set_chunk_never_completes(true);
  // The chunk watchdog: 1 s of clock.
  auto request = Dma(false, 0, buffer.data(), 4096, 60000);
  // Still 20 ms short of the limit.
  machine_.Advance(980 * kMs);
  EXPECT_EQ(Result(request.get(), false), kIncomplete);
  EXPECT_EQ(AdvanceUntilDone(request.get()), RtlNtStatusToDosError(STATUS_IO_TIMEOUT));
  EXPECT_EQ(capture.Matching("TvDaq : ERR : TvDaqCheckTimeouts<").size(), 1u);
  // The request's own deadline comes first.
  request = Dma(false, 0, buffer.data(), 4096, 100);
  machine_.Advance(80 * kMs);
  EXPECT_EQ(Result(request.get(), false), kIncomplete);
  machine_.Advance(40 * kMs);
  EXPECT_EQ(Result(request.get(), false), RtlNtStatusToDosError(STATUS_IO_TIMEOUT));
  // Still one line: the 100 ms deadline ended this request before the watchdog could.
  EXPECT_EQ(capture.Matching("DMA Timeout & Unlocked").size(), 1u);

  board_->set_chunk_never_completes(false);
  // Chunks recorded by the stuck requests are dropped, so the count below sees only the new
  // transfer.
  board_->TakeChunks();
  EXPECT_EQ(Transfer(false, 0, buffer.data(), 4096), 0u);
  EXPECT_EQ(board_->TakeChunks().size(), 1u);

  // Invalid sizes fail at once.
  for (uint32_t size : {6u, 2u}) EXPECT_EQ(Dma(false, 0, buffer.data(), size)->error, 87u);
}

TEST_F(TvDaqTest, TooFewMapRegistersFailTheRequest) {
  // With four map registers, the 75-page request fails at GetScatterGatherList, while a four-page
  // request fits.
  machine_.set_map_registers(4);
  Start();
  Buffer buffer(300 * 1024, 0);
  EXPECT_EQ(Transfer(false, 0, buffer.data(), 300 * 1024), RtlNtStatusToDosError(STATUS_INSUFFICIENT_RESOURCES));
  EXPECT_EQ(Transfer(false, 0, buffer.data(), 4 * 4096), 0u);  // the engine is free again
}

TEST_F(TvDaqTest, CompletionFoundByThePollAfterADelay) {
  Start();
  // Completion lags by 50 ms of the machine's interrupt time, so the request ends only while
  // AdvanceUntilDone moves the clock.
  board_->set_completion_delay([this] { return static_cast<int64_t>(machine_.InterruptTime()); }, 50 * kMs);
  auto data = Pattern(8192, 7);
  board_->WriteMemory(0x3000, data.data(), data.size());
  Buffer buffer(8192, 0);
  auto request = Dma(false, 0x3000, buffer.data(), 8192);
  EXPECT_EQ(AdvanceUntilDone(request.get()), 0u);
  EXPECT_TRUE(buffer.bytes() == data);
}

// A second ISR on the shared line tells whether the driver's claimed the interrupt.
struct Neighbour {
  // Claims every interrupt it sees and counts them.
  static BOOLEAN Run(PKINTERRUPT, PVOID context) {
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
    return TRUE;
  }
};

TEST_F(TvDaqTest, InterruptsThatAreNotTheBoardsArePassedOn) {
  Start();
  std::atomic<int> neighbour{0};
  PKINTERRUPT other = nullptr;
  ASSERT_EQ(IoConnectInterrupt(&other, &Neighbour::Run, &neighbour, nullptr, node_->interrupt_vector,
                               node_->interrupt_irql, node_->interrupt_irql, LevelSensitive, TRUE, 1, FALSE),
            STATUS_SUCCESS);
  // Flags 0: not claimed, the enable state as it was.
  uint64_t reads = board_->flag_reads();
  kernel::internal::RaiseInterrupt(node_, -1);
  Settle();
  // The neighbour ran, the board's flags were read once, and the enable register is back at
  // kIrqEnableAll after the ISR turned it off and restored it.
  EXPECT_EQ(neighbour.load(), 1);
  EXPECT_EQ(board_->flag_reads(), reads + 1);
  EXPECT_EQ(EnableRegister(), boards::acq::kIrqEnableAll);
  // Outside D0 the board is not touched.
  Ext()->DevicePowerState = PowerDeviceD3;
  kernel::internal::RaiseInterrupt(node_, -1);
  Settle();
  Ext()->DevicePowerState = PowerDeviceD0;
  EXPECT_EQ(neighbour.load(), 2);
  // No extra flag read: the ISR returned before touching the board.
  EXPECT_EQ(board_->flag_reads(), reads + 1);
  IoDisconnectInterrupt(other);
}

TEST_F(TvDaqTest, AfterAHardwareErrorThePollFindsCompletions) {
  Start();
  // The flags read as a hardware error, so the ISR turns interrupts off and queues no DPC.
  board_->set_hardware_error(true);
  Buffer buffer(4096, 0);
  auto request = Dma(false, 0, buffer.data(), 4096);
  Settle();
  EXPECT_EQ(Result(request.get(), false), kIncomplete);  // no DPC was queued
  EXPECT_EQ(EnableRegister(), boards::acq::kIrqEnableNone);
  // The watchdog's status poll completes the chunk within 100 ms.
  EXPECT_EQ(AdvanceUntilDone(request.get(), 100 * kMs), 0u);
}

TEST_F(TvDaqTest, WithoutAnInterruptTransfersEndByTheWatchdog) {
  AcquisitionBoardModel::Options options;
  // With no interrupt resource, the watchdog skips its status poll, so the chunk can end only by
  // its 1 s timeout.
  options.line_interrupt = false;
  Start(options);
  Buffer buffer(4096, 0);
  auto request = Dma(false, 0, buffer.data(), 4096);
  EXPECT_EQ(AdvanceUntilDone(request.get()), RtlNtStatusToDosError(STATUS_IO_TIMEOUT));
}

TEST_F(TvDaqTest, AWrongBarLengthFailsTheStart) {
  AcquisitionBoardModel::Options options;
  options.bar_lengths[3] = 0x800;
  Plug(options);
  os::ScopedDebugOutputCapture capture;
  EXPECT_EQ(machine_.bus().Start(node_), STATUS_DEVICE_CONFIGURATION_ERROR);
  EXPECT_EQ(capture.Matching("TvDaq : ERR : TvDaqHwVerifyResources<").size(), 1u);
  EXPECT_EQ(capture.Matching("Mem3: Length=0x00000800(2048), Expected=0x00000400(1024)").size(), 1u);
  // The failed start leaves slot 0 unmapped.
  EXPECT_EQ(Ext()->Mem[0].Address, nullptr);
}

// The engine's lock flag, read by the ISR and the watchdog's status check, changes under the
// interrupt's lock when a transfer starts on the caller's thread.
TEST_F(TvDaqTest, AStartChangesTheEngineStateUnderTheInterruptsLock) {
  Start();
  // The interrupt-side check runs first. The start's change to the lock flag must then happen
  // under the interrupt's lock, or ThreadSanitizer reports the pair.
  auto interrupt_side = CheckStatusOnTheInterruptSide();
  Buffer buffer(4096, 0);
  EXPECT_EQ(Transfer(false, 0, buffer.data(), 4096), 0u);
}

TEST_F(TvDaqTest, ALinkErrorIsReportedOnceAndStopsRequests) {
  Start();
  os::ScopedDebugOutputCapture capture;
  // One 20 ms timer period with a healthy link logs no error.
  machine_.Advance(20 * kMs);
  EXPECT_THAT(capture.Matching("PCI-E Link Error"), IsEmpty());
  board_->set_link_error(true);
  machine_.Advance(100 * kMs);
  // Five periods later the error has been logged only once, because LinkCheck stops after setting
  // LinkError.
  EXPECT_EQ(capture.Matching("TvDaq : ERR : TvDaqLinkCheck<").size(), 1u);

  RegisterAccess access{2, 2, 0x100};
  uint32_t value = 0;
  os::OVERLAPPED ov{};
  // Register reads and DMA requests are both refused with ERROR_INVALID_PARAMETER (87). Each logs
  // one abort line, and no chunk reaches the board.
  EXPECT_FALSE(os::DeviceIoControl(file_.get(), tvdaq::IOCTL_READ, &access, sizeof(access), &value, 4, nullptr, &ov));
  EXPECT_EQ(os::GetLastError(), 87u);
  Buffer buffer(4096, 0);
  EXPECT_EQ(Dma(false, 0, buffer.data(), 4096)->error, 87u);
  EXPECT_EQ(capture.Matching("PCI-E LinkError, operation aborted").size(), 2u);
  EXPECT_THAT(board_->TakeChunks(), IsEmpty());
}

// A board that leaves the bus answers every read with all ones: the transfer under way ends within
// the timer's ticks, the next request is refused at once, and an interrupt on the shared line
// (all ones read as a hardware error) is not claimed.
TEST_F(TvDaqTest, ABoardGoneFromTheBusFailsItsRequestsAndClaimsNoInterrupt) {
  Start();
  board_->set_chunk_never_completes(true);
  Buffer buffer(4096, 0);
  auto running = Dma(false, 0, buffer.data(), 4096, 60000);
  machine_.bus().Vanish(node_);
  const uint64_t claimed = kernel::internal::InterruptsClaimed(node_);
  kernel::internal::RaiseInterrupt(node_, -1);
  Settle();
  EXPECT_EQ(claimed, kernel::internal::InterruptsClaimed(node_)) << "all ones claims nothing";
  EXPECT_EQ(RtlNtStatusToDosError(STATUS_DEVICE_REMOVED), AdvanceUntilDone(running.get(), 100 * kMs));
  EXPECT_EQ(RtlNtStatusToDosError(STATUS_INVALID_PARAMETER), Dma(false, 0, buffer.data(), 4096)->error)
      << "refused at once";
  // The handle is closed before the surprise removal.
  file_.Reset(nullptr);
  machine_.bus().Remove(node_, /*surprise=*/true);
}

TEST_F(TvDaqTest, StopDuringATransferResetsTheEngineAndCancels) {
  Start();
  // A 500 ms completion delay keeps the chunk running when the stop arrives.
  board_->set_completion_delay([this] { return static_cast<int64_t>(machine_.InterruptTime()); }, 500 * kMs);
  Buffer buffer(4096, 0);
  memset(buffer.data(), 0xEE, 4096);
  std::vector<uint8_t> untouched = buffer.bytes();
  uint64_t written = board_->host_bytes_written();
  auto request = Dma(false, 0, buffer.data(), 4096);
  ASSERT_EQ(machine_.bus().SendPnp(node_, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(Result(request.get(), true), os::ERROR_OPERATION_ABORTED);
  // The reset is the last control write, made by HwStop while quiescing.
  EXPECT_EQ(board_->ReadRegister(0, boards::acq::kDispatcherControl, 4), boards::acq::kControlReset);
  // Past the chunk's time the board still writes nothing.
  machine_.Advance(1000 * kMs);
  board_->ReadRegister(0, boards::acq::kDispatcherStatus, 4);
  // A status read after the delay adds no bytes and leaves the 0xEE fill intact.
  EXPECT_EQ(board_->host_bytes_written(), written);
  EXPECT_TRUE(buffer.bytes() == untouched);
}

}  // namespace
}  // namespace driver::daq
