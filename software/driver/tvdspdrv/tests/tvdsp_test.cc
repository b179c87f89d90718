// The DSP-board driver on the simulated board, through the I/O manager.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/common/device_testing.h"
#include "driver/tvdspdrv/tvdsp_hw.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/boards/dsp/window_regs.h"
#include "platform/boards/dsp_board.h"
#include "platform/kernel/internal/interrupts.h"
#include "platform/kernel/machine.h"
#include "platform/kernel/verifier.h"
#include "platform/os/debug_output.h"
#include "platform/os/device_io.h"
#include "platform/os/file.h"
#include "torvane/device/driver_tables.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING);

namespace driver::dsp {
namespace {

using boards::DspBoard;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr LONGLONG kMs = 10000;
constexpr os::DWORD kIncomplete = 996;  // ERROR_IO_INCOMPLETE
constexpr char kInstance[] = "PCI\\VEN_1172&DEV_E002\\1";

using device_testing::Pattern;

struct Config {
  uint32_t align = 0x1000;
  uint32_t size = 0x10000;
  uint32_t timeout_ms = 1000;
};

class TvDspTest : public ::testing::Test {
 protected:
  void SetUp() override { kernel::TakeViolations(); }
  void TearDown() override {
    file_.Reset(nullptr);
    for (kernel::DeviceNode* node : nodes_) {
      if (node->added && !node->removed) machine_.bus().Remove(node);
    }
    EXPECT_THAT(kernel::TakeViolations(), IsEmpty());
  }

  void SetKeys(const std::string& instance, const Config& config) {
    machine_.device_keys().SetDword(instance, "DmaCacheAlign", config.align);
    machine_.device_keys().SetDword(instance, "DmaCacheSize", config.size);
    machine_.device_keys().SetDword(instance, "DmaMaxTimeout", config.timeout_ms);
  }

  kernel::DeviceNode* Plug(std::shared_ptr<DspBoard> board, const std::string& instance) {
    kernel::DeviceNode* node = machine_.bus().Plug(board, instance);
    EXPECT_EQ(machine_.bus().LoadDriver(node, "tvdsp", &DriverEntry), STATUS_SUCCESS);
    nodes_.push_back(node);
    return node;
  }

  void Start(const Config& config = {}, const DspBoard::Options& options = {}, uint32_t debug = 0) {
    board_ = std::make_shared<DspBoard>(options);
    SetKeys(kInstance, config);
    if (debug != 0) machine_.device_keys().SetDword(kInstance, "Debug", debug);
    node_ = Plug(board_, kInstance);
    ASSERT_EQ(machine_.bus().Start(node_), STATUS_SUCCESS);
    file_.Reset(driver::device_testing::OpenDeviceInterface(kDescription.InterfaceGuid));
    ASSERT_TRUE(file_.IsValid());
  }

  struct Request : driver::device_testing::OverlappedRequest {
    std::vector<uint8_t> data;
  };
  std::unique_ptr<Request> Dma(bool write, int channel, std::vector<uint8_t> data, uint32_t timeout_ms = 60000) {
    auto request = std::make_unique<Request>();
    request->data = std::move(data);
    DmaRequest in{timeout_ms, static_cast<uint32_t>(channel)};
    request->Start(file_.get(), write ? tvdsp::IOCTL_DMA_WRITE : tvdsp::IOCTL_DMA_READ, &in, sizeof(in),
                   request->data.data(), static_cast<os::DWORD>(request->data.size()));
    return request;
  }
  std::unique_ptr<Request> Read(int channel, size_t size, uint32_t timeout_ms = 60000) {
    return Dma(false, channel, std::vector<uint8_t>(size), timeout_ms);
  }
  os::DWORD Result(Request* request, bool wait, os::DWORD* bytes = nullptr) {
    return request->Result(file_.get(), wait, bytes);
  }
  os::DWORD Bytes(Request* request) {
    os::DWORD bytes = 0;
    EXPECT_EQ(Result(request, true, &bytes), 0u);
    return bytes;
  }
  // Started in one interrupt mode with the DSP holding its completions.
  void StartHeld(bool message_interrupts, bool echoes_tags = true) {
    DspBoard::Options options;
    options.message_interrupts = message_interrupts;
    options.echoes_tags = echoes_tags;
    Start({0x1000, 0x10000, 60000}, options);
    board_->set_hold_completions(true);
  }
  // Started held, with a read on channel 0 given up at its deadline while the DSP keeps its command:
  // that command completes late when let go.
  void StartWithAnAbortedRead(bool message_interrupts) {
    StartHeld(message_interrupts);
    board_->set_complete_after_abort(true);
    auto old = Read(0, 1024, /*timeout_ms=*/100);
    EXPECT_EQ(AdvanceUntilDone(old.get()), RtlNtStatusToDosError(STATUS_IO_TIMEOUT));
  }
  void Unplug(bool surprise) {
    file_.Reset(nullptr);
    machine_.bus().Remove(node_, surprise);
  }
  void Settle() {
    kernel::internal::WaitInterruptsDelivered(node_);
    machine_.WaitIdle();
  }
  os::DWORD AdvanceUntilDone(Request* request, LONGLONG limit = 5000 * kMs) {
    for (LONGLONG t = 0; t < limit && Result(request, false) == kIncomplete; t += 20 * kMs) machine_.Advance(20 * kMs);
    return Result(request, false);
  }

  kernel::Machine machine_;
  std::shared_ptr<DspBoard> board_;
  kernel::DeviceNode* node_ = nullptr;
  std::vector<kernel::DeviceNode*> nodes_;
  os::ScopedHandle file_;
};

TEST_F(TvDspTest, InvalidConfigurationsFailTheStart) {
  struct Case {
    const char* what;
    Config config;
    const char* line;
  } cases[] = {
      {"align 0", {0, 0x10000, 1000}, "Invalid configuration: DmaCacheAlign=0x00000000(0)"},
      {"align 0x300", {0x300, 0x10000, 1000}, "Invalid configuration: DmaCacheAlign=0x00000300(768)"},
      {"size 0", {0x1000, 0, 1000}, "Invalid configuration: DmaCacheSize=0x00000000(0)"},
      {"size not a multiple", {0x1000, 0x10200, 1000}, "Invalid configuration: DmaCacheSize=0x00010200(66048)"},
      {"size past the mailbox", {0x1000, 0x2000000, 1000}, "Invalid configuration: DmaCacheSize=0x02000000(33554432)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string instance = "PCI\\VEN_1172&DEV_E002\\" + std::to_string(10 + n++);
    SetKeys(instance, c.config);
    kernel::DeviceNode* node = Plug(std::make_shared<DspBoard>(), instance);
    os::ScopedDebugOutputCapture capture;
    EXPECT_EQ(machine_.bus().Start(node), STATUS_DEVICE_CONFIGURATION_ERROR);
    EXPECT_EQ(capture.Matching(c.line).size(), 1u);
    machine_.bus().Remove(node);
  }
  // A missing value fails with its query's status.
  std::string instance = "PCI\\VEN_1172&DEV_E002\\20";
  SetKeys(instance, {});
  machine_.device_keys().DeleteValue(instance, "DmaMaxTimeout");
  kernel::DeviceNode* node = Plug(std::make_shared<DspBoard>(), instance);
  os::ScopedDebugOutputCapture capture;
  NTSTATUS status = machine_.bus().Start(node);
  EXPECT_FALSE(NT_SUCCESS(status));
  EXPECT_NE(status, STATUS_DEVICE_CONFIGURATION_ERROR);
  EXPECT_EQ(capture.Matching("ZwQueryValueKey(DmaMaxTimeout) failed").size(), 1u);
  machine_.bus().Remove(node);
  // No performance counter: AddDevice fails.
  machine_.SetPerformanceFrequency(0);
  node = Plug(std::make_shared<DspBoard>(), "PCI\\VEN_1172&DEV_E002\\21");
  EXPECT_EQ(machine_.bus().AddDevice(node), STATUS_DEVICE_CONFIGURATION_ERROR);
}

TEST_F(TvDspTest, ChannelsRunSideBySideAndRequestsWaitInQueueOrder) {
  Start();
  board_->set_hold_completions(true);
  // Channel 1 starts while channel 0 is busy.
  auto a = Read(0, 1024);
  auto b = Read(1, 512);
  EXPECT_THAT(board_->doorbells(), ElementsAre(0, 1));
  board_->CompletePending();
  EXPECT_EQ(Bytes(a.get()), 1024u);
  EXPECT_EQ(Bytes(b.get()), 512u);
  // The second completion's interrupt may queue one more queue run after the first has finished
  // both requests; it must be over before the requests below, or it starts one of them early.
  Settle();

  // A second request for a busy channel waits; a third waits even though its channel is free.
  auto a2 = Read(0, 512);
  auto c = Read(0, 512);
  auto d = Read(1, 512);
  EXPECT_THAT(board_->doorbells(), ElementsAre(0, 1, 0));
  board_->CompletePending();
  EXPECT_EQ(Bytes(a2.get()), 512u);
  Settle();
  EXPECT_THAT(board_->doorbells(), ElementsAre(0, 1, 0, 0));
  EXPECT_EQ(Result(d.get(), false), kIncomplete);
  board_->CompletePending();
  EXPECT_EQ(Bytes(c.get()), 512u);
  Settle();
  EXPECT_THAT(board_->doorbells(), ElementsAre(0, 1, 0, 0, 1));
  board_->CompletePending();
  EXPECT_EQ(Bytes(d.get()), 512u);

  // A write's data is in the cache when the doorbell rings.
  board_->set_hold_completions(false);
  auto data = Pattern(4096, 3);
  auto w = Dma(true, 1, data);
  EXPECT_EQ(Bytes(w.get()), 4096u);
  EXPECT_THAT(board_->TakeWritten(1), ElementsAre(data));
  EXPECT_EQ(board_->mailbox(1).Direction, 1);
}

TEST_F(TvDspTest, LineModeTakesTheMailboxLengthAndBothDoneBits) {
  DspBoard::Options options;
  options.message_interrupts = false;
  Start({}, options);
  board_->set_short_completion(2);
  auto data = Pattern(2048, 5);
  board_->Feed(0, data);
  auto r = Read(0, 2048);
  EXPECT_EQ(Bytes(r.get()), 1024u);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 1024, r->data.begin()));

  board_->set_short_completion(0);
  board_->set_hold_completions(true);
  auto a = Read(0, 512);
  auto b = Read(1, 1024);
  board_->CompletePending();  // one line interrupt for both
  EXPECT_EQ(Bytes(a.get()), 512u);
  EXPECT_EQ(Bytes(b.get()), 1024u);
}

TEST_F(TvDspTest, MessageModeKeepsTheRequestedSizeAndLogsUnknownMessages) {
  DspBoard::Options options;
  options.message_count = 3;
  Start({}, options, /*debug=*/1);
  board_->set_short_completion(2);
  auto r = Read(1, 2048);
  EXPECT_EQ(Bytes(r.get()), 2048u);
  os::ScopedDebugOutputCapture capture;
  kernel::internal::RaiseInterrupt(node_, 2);
  Settle();
  EXPECT_EQ(capture.Matching("TvDsp : DBG : TvDspImsr<").size(), 1u);
  EXPECT_EQ(capture.Matching("Unknown MessageId: id=0x00000002").size(), 1u);
}

TEST_F(TvDspTest, AChannelThatNeverFinishesIsAbortedByTheWatchdog) {
  Start({0x1000, 0x10000, 200});
  board_->set_hold_completions(true);
  os::ScopedDebugOutputCapture capture;
  auto r = Read(0, 512);
  machine_.Advance(180 * kMs);
  EXPECT_EQ(Result(r.get(), false), kIncomplete);
  EXPECT_EQ(AdvanceUntilDone(r.get()), RtlNtStatusToDosError(STATUS_IO_TIMEOUT));
  EXPECT_THAT(board_->doorbells(), ElementsAre(0, 8, 9));
  EXPECT_EQ(capture.Matching("TvDsp : ERR : TvDspCheckTimeouts<").size(), 1u);
  EXPECT_EQ(capture.Matching("DMA_CH 0: timeout & unlocked").size(), 1u);
  // The channel is free again.
  board_->set_hold_completions(false);
  EXPECT_EQ(Bytes(Read(0, 512).get()), 512u);
}

TEST_F(TvDspTest, ARequestPastItsDeadlineAbortsItsCommand) {
  Start({0x1000, 0x10000, 60000});
  board_->set_hold_completions(true);
  auto old = Read(0, 1024, /*timeout_ms=*/100);
  EXPECT_EQ(AdvanceUntilDone(old.get()), RtlNtStatusToDosError(STATUS_IO_TIMEOUT));
  EXPECT_THAT(board_->doorbells(), ElementsAre(0, 8, 9));
  EXPECT_EQ(board_->mailbox(0).Done, 0);
  // The next request on the channel gets the data the DSP delivers for it.
  auto data = Pattern(1024, 9);
  board_->Feed(0, data);
  auto next = Read(0, 1024);
  board_->CompletePending();
  EXPECT_EQ(Bytes(next.get()), 1024u);
  EXPECT_TRUE(next->data == data);
}

TEST_F(TvDspTest, ALateCompletionAfterAnAbortDoesNotCompleteTheNextRequest) {
  DspBoard::Options options;
  options.message_interrupts = false;
  Start({0x1000, 0x10000, 60000}, options);
  board_->set_hold_completions(true);
  board_->set_complete_after_abort(true);
  auto old = Read(0, 1024, /*timeout_ms=*/100);
  EXPECT_EQ(AdvanceUntilDone(old.get()), RtlNtStatusToDosError(STATUS_IO_TIMEOUT));
  board_->Feed(0, Pattern(1024, 1));
  board_->CompletePending();  // the old command completes late
  Settle();
  auto data = Pattern(1024, 2);
  board_->Feed(0, data);
  auto next = Read(0, 1024);
  Settle();
  EXPECT_EQ(Result(next.get(), false), kIncomplete);
  board_->CompletePending();
  EXPECT_EQ(Bytes(next.get()), 1024u);
  EXPECT_TRUE(next->data == data);
}

TEST_F(TvDspTest, VerboseDebugDumpsTheCache) {
  Start({}, {}, /*debug=*/4);
  std::vector<uint8_t> block(512);
  for (uint32_t i = 0; i < 128; ++i) {
    uint32_t word = 0x11110000 + i;
    memcpy(&block[i * 4], &word, 4);
  }
  board_->Feed(0, block);
  os::ScopedDebugOutputCapture capture;
  EXPECT_EQ(Bytes(Read(0, 512).get()), 512u);
  auto first = capture.Matching("DMA_CACHE_0 (0x0000~0x003f): ");
  auto second = capture.Matching("DMA_CACHE_0 (0x0040~0x007f): ");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(
      first[0].find("DMA_CACHE_0 (0x0000~0x003f): 11110000 11110001 11110002 11110003  11110004 11110005 "
                    "11110006 11110007  11110008 11110009 1111000a 1111000b  1111000c 1111000d 1111000e 1111000f"),
      std::string::npos)
      << first[0];
  EXPECT_NE(second[0].find("11110010 11110011"), std::string::npos) << second[0];
}

TEST_F(TvDspTest, BlocksFedToBothChannelsArriveUnchanged) {
  constexpr uint32_t kSize = 0xA00000;
  Start({0x1000, kSize, 5000});
  std::vector<uint8_t> expected[2];
  for (int channel = 0; channel < 2; ++channel) {
    for (size_t block : {size_t{0x123400}, size_t{0x400000}, size_t{kSize - 0x523400}}) {
      auto data = Pattern(block, static_cast<uint32_t>(block + channel));
      expected[channel].insert(expected[channel].end(), data.begin(), data.end());
      board_->Feed(channel, std::move(data));
    }
  }
  auto a = Read(0, kSize);
  auto b = Read(1, kSize);
  EXPECT_EQ(Bytes(a.get()), kSize);
  EXPECT_EQ(Bytes(b.get()), kSize);
  EXPECT_TRUE(a->data == expected[0]);
  EXPECT_TRUE(b->data == expected[1]);
}

TEST_F(TvDspTest, StartOpensTheInboundWindowAndPointsEachMailboxAtItsCache) {
  DspBoard::Options options;
  options.bar1_config_value = 0xE4000008;
  Start({0x1000, 0x10000, 1000}, options);
  EXPECT_EQ(board_->model().Register(boards::dsp::kInboundWindow0), 1u);
  EXPECT_EQ(board_->model().Register(boards::dsp::kInboundWindow1), 0xE4000008u);
  EXPECT_EQ(board_->model().Register(boards::dsp::kInboundWindow2), 0u);
  EXPECT_EQ(board_->mailbox(0).Address % 0x1000, 0u);
  EXPECT_EQ(board_->mailbox(1).Address, board_->mailbox(0).Address + 0x10000);
}

TEST_F(TvDspTest, RequestsThatDoNotFitTheCacheFailAtOnce) {
  Start({0x1000, 0x10000, 1000});
  for (size_t size : {size_t{0}, size_t{256}, size_t{700}, size_t{0x10200}}) {
    SCOPED_TRACE(size);
    auto r = Read(0, size);
    EXPECT_EQ(Result(r.get(), true), os::ERROR_INVALID_PARAMETER);
  }
  EXPECT_THAT(board_->doorbells(), IsEmpty());
}

TEST_F(TvDspTest, TheWatchdogLimitKeepsItsMeaningPast32Bits) {
  // 430,000 ms in 100 ns units, cut to 32 bits, would be about half a second.
  Start({0x1000, 0x10000, 430000});
  board_->set_hold_completions(true);
  auto r = Read(0, 512, /*timeout_ms=*/10000);
  machine_.Advance(1000 * kMs);
  EXPECT_EQ(Result(r.get(), false), kIncomplete);
  EXPECT_THAT(board_->doorbells(), ElementsAre(0));
  // Its own deadline ends it.
  EXPECT_EQ(AdvanceUntilDone(r.get(), 10000 * kMs), RtlNtStatusToDosError(STATUS_IO_TIMEOUT));
}

TEST_F(TvDspTest, ALateCompletionAfterTheNextRequestStartedIsNotTakenForIt) {
  for (bool message_interrupts : {false, true}) {
    SCOPED_TRACE(message_interrupts ? "message interrupts" : "line interrupt");
    StartWithAnAbortedRead(message_interrupts);
    auto next = Read(0, 1024);
    board_->Feed(0, Pattern(1024, 1));
    board_->CompletePending(1);  // the aborted command completes late
    Settle();
    EXPECT_EQ(Result(next.get(), false), kIncomplete) << "the old command's completion is not the next one's";
    auto data = Pattern(1024, 2);
    board_->Feed(0, data);
    board_->CompletePending();
    EXPECT_EQ(Bytes(next.get()), 1024u);
    EXPECT_TRUE(next->data == data);
    Unplug(false);
  }
}

// Holds the machine's DPC thread until it goes out of scope, so a DPC queued meanwhile runs after.
class HeldDpcs {
 public:
  HeldDpcs() {
    KeInitializeDpc(
        &dpc_,
        [](KDPC*, PVOID self, PVOID, PVOID) {
          auto* held = static_cast<HeldDpcs*>(self);
          held->entered_ = true;
          while (!held->open_) std::this_thread::yield();
          held->left_ = true;  // its last touch: the holder may go now
        },
        this);
    KeInsertQueueDpc(&dpc_, nullptr, nullptr);
    while (!entered_) std::this_thread::yield();
  }
  ~HeldDpcs() {
    open_ = true;
    while (!left_) std::this_thread::yield();
  }

 private:
  KDPC dpc_;
  std::atomic<bool> entered_{false};
  std::atomic<bool> open_{false};
  std::atomic<bool> left_{false};
};

// The next command completes, then the aborted one completes late and writes its data over the
// next one's in the channel cache, both before the queue run: the next request must not end with
// the aborted command's data, nor wait for a completion that already came.
TEST_F(TvDspTest, ALateCompletionBeforeTheNextCompletionsQueueRunFailsTheOverwrittenRead) {
  for (bool message_interrupts : {false, true}) {
    SCOPED_TRACE(message_interrupts ? "message interrupts" : "line interrupt");
    StartWithAnAbortedRead(message_interrupts);
    // The aborted command stays held; the next one completes once due.
    board_->set_hold_completions(false);
    board_->set_completion_delay([this] { return static_cast<int64_t>(machine_.InterruptTime()); }, 20 * kMs);
    auto next = Read(0, 1024);
    machine_.Advance(20 * kMs);
    board_->Feed(0, Pattern(1024, 2));  // the next command's data
    board_->Feed(0, Pattern(1024, 1));  // the aborted command's
    {
      HeldDpcs held;
      board_->Poll();
      kernel::internal::WaitInterruptsDelivered(node_);
      board_->CompletePending(1);
      kernel::internal::WaitInterruptsDelivered(node_);
    }
    machine_.WaitIdle();
    ASSERT_EQ(RtlNtStatusToDosError(STATUS_UNSUCCESSFUL), Result(next.get(), false));
    // The channel is free for the request after it.
    board_->set_completion_delay(nullptr, 0);
    auto data = Pattern(1024, 3);
    board_->Feed(0, data);
    auto after = Read(0, 1024);
    EXPECT_EQ(Bytes(after.get()), 1024u);
    EXPECT_TRUE(after->data == data);
    Unplug(false);
  }
}

TEST_F(TvDspTest, FirmwareThatWritesTheDoneByteWholeStillCompletesEveryRead) {
  for (bool message_interrupts : {false, true}) {
    SCOPED_TRACE(message_interrupts ? "message interrupts" : "line interrupt");
    StartHeld(message_interrupts, /*echoes_tags=*/false);
    for (uint8_t round = 1; round <= 2; ++round) {
      auto read = Read(0, 1024);
      auto data = Pattern(1024, round);
      board_->Feed(0, data);
      board_->CompletePending();
      EXPECT_EQ(Bytes(read.get()), 1024u);
      EXPECT_TRUE(read->data == data);
    }
    Unplug(false);
  }
}

TEST_F(TvDspTest, CancellingARunningRequestAbortsOnlyItsCommand) {
  Start();
  board_->set_hold_completions(true);
  auto running = Read(0, 512);
  auto waiting = Read(0, 512);
  ASSERT_TRUE(os::CancelIoEx(file_.get(), &waiting->ov));
  EXPECT_EQ(Result(waiting.get(), true), os::ERROR_OPERATION_ABORTED);
  EXPECT_THAT(board_->doorbells(), ElementsAre(0));  // the running one is untouched
  ASSERT_TRUE(os::CancelIoEx(file_.get(), &running->ov));
  EXPECT_EQ(Result(running.get(), true), os::ERROR_OPERATION_ABORTED);
  EXPECT_THAT(board_->doorbells(), ElementsAre(0, 8, 9));
  // The dropped command completes nothing; the channel's next request gets its own data.
  auto data = Pattern(512, 4);
  board_->Feed(0, data);
  auto next = Read(0, 512);
  board_->CompletePending();
  EXPECT_EQ(Bytes(next.get()), 512u);
  EXPECT_TRUE(next->data == data);
}

TEST_F(TvDspTest, ABoardGoneFromTheBusFailsItsRequestsAndClaimsNoInterrupt) {
  for (bool message_interrupts : {false, true}) {
    SCOPED_TRACE(message_interrupts ? "message interrupts" : "line interrupt");
    StartHeld(message_interrupts);
    auto r = Read(0, 512);
    machine_.bus().Vanish(node_);
    const uint64_t claimed = kernel::internal::InterruptsClaimed(node_);
    if (!message_interrupts) {
      kernel::internal::RaiseInterrupt(node_, -1);  // another device on the shared line
      Settle();
      EXPECT_EQ(claimed, kernel::internal::InterruptsClaimed(node_)) << "all ones claims nothing";
    }
    EXPECT_EQ(RtlNtStatusToDosError(STATUS_DEVICE_REMOVED), AdvanceUntilDone(r.get(), 100 * kMs));
    auto next = Read(1, 512);
    EXPECT_EQ(RtlNtStatusToDosError(STATUS_INVALID_PARAMETER), Result(next.get(), true)) << "refused at once";
    Unplug(/*surprise=*/true);
  }
}

// A command completes as the board leaves the bus, and the next request for its channel is sent at
// once (it waits in the queue and touches no register): the line interrupt that meets the vanished
// board and the request's check of the link run on two threads with nothing but the driver's own
// locking between them, so ThreadSanitizer reports a link state that one of them changes outside it.
TEST_F(TvDspTest, ARequestSentWhileTheBoardLeavesTheBusMeetsTheLinkStateUnderTheDriversLock) {
  StartHeld(/*message_interrupts=*/false);
  auto running = Read(0, 512);
  machine_.bus().Vanish(node_);
  board_->CompletePending();
  auto next = Read(0, 512);
  EXPECT_EQ(RtlNtStatusToDosError(STATUS_DEVICE_REMOVED), AdvanceUntilDone(running.get(), 100 * kMs));
  const os::DWORD refused = RtlNtStatusToDosError(STATUS_INVALID_PARAMETER);
  const os::DWORD ended = next->error != 0 ? next->error : AdvanceUntilDone(next.get(), 100 * kMs);
  EXPECT_TRUE(ended == refused || ended == RtlNtStatusToDosError(STATUS_DEVICE_REMOVED)) << ended;
  Unplug(/*surprise=*/true);
}

TEST_F(TvDspTest, StoppingDuringATransferCancelsItWithoutWaiting) {
  Start();
  board_->set_hold_completions(true);
  auto r = Read(1, 512);
  EXPECT_EQ(machine_.bus().SendPnp(node_, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(Result(r.get(), true), os::ERROR_OPERATION_ABORTED);
  auto doorbells = board_->doorbells();
  ASSERT_GE(doorbells.size(), 3u);
  EXPECT_EQ(doorbells[0], 1u);
  EXPECT_EQ(doorbells[1], 8u);
  EXPECT_EQ(doorbells[2], 9u);
}

}  // namespace
}  // namespace driver::dsp
