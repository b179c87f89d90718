// The DSP collector on an IO loop of the test thread with a fake clock; the fake DSP board
// completes the reads, which reach the loop through the device's binding.
#include "torvane/device/dsp_data_collecter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/base/logging.h"
#include "platform/base/message_loop.h"
#include "platform/base/platform_thread.h"
#include "platform/base/time.h"
#include "platform/os/handle.h"
#include "torvane/device/testing/fake_boards.h"

namespace torvane {
namespace {

using State = ReadDataContext::State;
using DspReader = AdapterBulkReader<scoped_refptr<DSPRawData>>;

constexpr int kBlockSize = 4096;

class DSPDataCollecterTest : public ::testing::Test {
 protected:
  DSPDataCollecterTest()
      : loop_(&clock_),
        device_(std::make_unique<DSPDevice>(&fake::DspBoard::Query)),
        pool_(new MemoryFramePool(kBlockSize, kBulkFramePoolSize)) {
    EXPECT_EQ(device_->Open(), device::OK);
    collecter_ = new DSPDataCollecter(device_.get(), 2, pool_);
    collecter_->set_run_thread(&loop_);
  }
  ~DSPDataCollecterTest() override {
    collecter_->Stop();
    EXPECT_TRUE(RunUntil([this] {
      board_.CompleteAll(0, os::ERROR_OPERATION_ABORTED);
      return !collecter_->IsRunning();
    }));
    collecter_ = nullptr;
    device_.reset();
    loop_.RunUntilIdle();
  }

  // Runs the loop until `done` holds; completions come from the binding's thread. The bound
  // only ends a wait for what never comes.
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      loop_.RunUntilIdle();
      if (done()) return true;
      base::PlatformThread::Sleep(base::TimeDelta::FromMicroseconds(100));
    }
    return false;
  }
  int64_t Blocks() {
    int64_t blocks = 0;
    collecter_->GetStatistics(nullptr, &blocks);
    return blocks;
  }
  State StateOf(size_t i) { return collecter_->context(i)->CurrentState(); }
  // Completes the oldest read in flight (on `port`, or any, for a read that delivers) and
  // waits for its context: context i reads port i.
  void Deliver(uint32_t bytes, int port = -1, os::DWORD error = os::ERROR_SUCCESS) {
    const int64_t before = collecter_->dsp_queue()->LastSequence();
    ASSERT_TRUE(board_.Complete(port, bytes, 0x5A, error));
    if (error == os::ERROR_SUCCESS && bytes > 0) {
      ASSERT_TRUE(RunUntil([&] { return collecter_->dsp_queue()->LastSequence() == before + 1; }));
    } else {
      ASSERT_GE(port, 0);
      ASSERT_TRUE(RunUntil([&] { return !collecter_->context(port)->pending(); }));
    }
  }
  void CloseWithReadsInFlight(int on_cancel);
  fake::DspBoard board_;
  base::SimpleTestTickClock clock_;
  base::MessageLoopForIO loop_;
  std::unique_ptr<DSPDevice> device_;
  scoped_refptr<MemoryFramePool> pool_;
  scoped_refptr<DSPDataCollecter> collecter_;
};

TEST_F(DSPDataCollecterTest, PortsAlternateAndTheStatisticsCountBytesAndBlocks) {
  collecter_->Start();
  loop_.RunUntilIdle();
  ASSERT_EQ(board_.InFlight(), 2u);
  EXPECT_TRUE(collecter_->IsRunning());
  EXPECT_FALSE(collecter_->NoData());
  const uint32_t sizes[] = {1024, 4096, 2048, 512, 4096, 8};
  for (uint32_t size : sizes) Deliver(size);

  const std::vector<fake::DspBoard::Read> reads = board_.Reads();
  ASSERT_EQ(reads.size(), 8u);
  for (size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i].channel, i % 2) << i;
    EXPECT_EQ(reads[i].size, static_cast<uint32_t>(kBlockSize));
    EXPECT_EQ(reads[i].timeout, 5000u);
  }
  int64_t bytes = 0;
  int64_t blocks = 0;
  collecter_->GetStatistics(&bytes, &blocks);
  EXPECT_EQ(bytes, 1024 + 4096 + 2048 + 512 + 4096 + 8);
  EXPECT_EQ(blocks, 6);

  // The queue holds the blocks in completion order with their sizes and bytes.
  DspReader reader(collecter_->dsp_queue());
  for (uint32_t size : sizes) {
    ASSERT_TRUE(reader.Prepare());
    EXPECT_EQ(reader.current()->size(), static_cast<int>(size));
    EXPECT_EQ(reader.current()->data()[size - 1], 0x5A);
  }
}

TEST_F(DSPDataCollecterTest, WithEveryBlockHeldTheNextReadWaitsForOne) {
  collecter_->Start();
  loop_.RunUntilIdle();
  for (int i = 0; i < kBulkFramePoolSize; ++i) Deliver(256);
  EXPECT_EQ(board_.InFlight(), 0u);
  EXPECT_EQ(StateOf(0), ReadDataContext::STATE_OUT_OF_BUFFER);
  EXPECT_EQ(StateOf(1), ReadDataContext::STATE_OUT_OF_BUFFER);
  EXPECT_FALSE(collecter_->NoData());  // waiting for a block is not the end of the data

  // A reader takes the first block, then the second: the first returns to the pool.
  DspReader reader(collecter_->dsp_queue());
  ASSERT_TRUE(reader.Prepare());
  loop_.RunUntilIdle();
  EXPECT_EQ(board_.InFlight(), 0u);
  ASSERT_TRUE(reader.Prepare());
  ASSERT_TRUE(RunUntil([&] { return board_.InFlight() == 1; }));
  EXPECT_EQ(board_.Reads().size(), static_cast<size_t>(kBulkFramePoolSize + 1));
  // One block came free: one context reads, the other waits on.
  EXPECT_EQ(StateOf(0) == ReadDataContext::STATE_OUT_OF_BUFFER, StateOf(1) == ReadDataContext::STATE_COLLECTING);
  Deliver(256);
  EXPECT_EQ(Blocks(), kBulkFramePoolSize + 1);
}

TEST_F(DSPDataCollecterTest, TimeOutReArmsAfterOneSecondUntilFinishCollect) {
  collecter_->Start();
  loop_.RunUntilIdle();
  Deliver(0, 0, os::ERROR_TIMEOUT);
  EXPECT_EQ(StateOf(0), ReadDataContext::STATE_TIMEOUT);
  EXPECT_EQ(board_.InFlight(), 1u);
  clock_.Advance(base::TimeDelta::FromMilliseconds(999));
  loop_.RunUntilIdle();
  EXPECT_EQ(board_.InFlight(), 1u);
  clock_.Advance(base::TimeDelta::FromMilliseconds(1));
  loop_.RunUntilIdle();
  EXPECT_EQ(board_.InFlight(), 2u);
  EXPECT_EQ(board_.Reads().back().channel, 0u);

  // A read that succeeds with nothing in it is a time-out too, and queues no block.
  Deliver(0, 1);
  EXPECT_EQ(StateOf(1), ReadDataContext::STATE_TIMEOUT);
  EXPECT_EQ(Blocks(), 0);
  EXPECT_EQ(collecter_->dsp_queue()->LastSequence(), -1);

  collecter_->FinishCollect();
  Deliver(0, 0, os::ERROR_TIMEOUT);
  clock_.Advance(base::TimeDelta::FromSeconds(5));
  loop_.RunUntilIdle();
  EXPECT_EQ(StateOf(0), ReadDataContext::STATE_TIMEOUT);
  EXPECT_EQ(StateOf(1), ReadDataContext::STATE_TIMEOUT);
  EXPECT_EQ(board_.InFlight(), 0u);
  EXPECT_TRUE(collecter_->NoData());
}

TEST_F(DSPDataCollecterTest, StopEndsAfterTheLastReadInFlightWithBothBlocksQueued) {
  collecter_->Start();
  loop_.RunUntilIdle();
  collecter_->Stop();
  loop_.RunUntilIdle();
  EXPECT_TRUE(collecter_->IsRunning());
  Deliver(300);
  EXPECT_TRUE(collecter_->IsRunning());
  EXPECT_EQ(StateOf(0), ReadDataContext::STATE_NONE);
  Deliver(400);
  EXPECT_FALSE(collecter_->IsRunning());
  EXPECT_EQ(StateOf(1), ReadDataContext::STATE_NONE);
  EXPECT_EQ(Blocks(), 2);
  EXPECT_EQ(collecter_->dsp_queue()->LastSequence(), 1);
  EXPECT_EQ(board_.InFlight(), 0u);
  EXPECT_TRUE(collecter_->NoData());

  collecter_->Start();
  loop_.RunUntilIdle();
  EXPECT_TRUE(collecter_->IsRunning());
  EXPECT_EQ(board_.InFlight(), 2u);
}

TEST_F(DSPDataCollecterTest, AStartRightAfterAStopReadsAgainOnceTheReadsInFlightEnded) {
  collecter_->Start();
  loop_.RunUntilIdle();
  collecter_->Stop();
  collecter_->Start();  // the stop waits for the two reads in flight
  loop_.RunUntilIdle();
  Deliver(300);
  Deliver(400);
  ASSERT_TRUE(RunUntil([&] { return board_.InFlight() == 2u; })) << "the start was lost";
  EXPECT_TRUE(collecter_->IsRunning());
  Deliver(500);
  EXPECT_EQ(Blocks(), 3);
}

TEST_F(DSPDataCollecterTest, RefusedOrFailedReadsEndInError) {
  logging::ScopedLogCapture log;
  board_.result = kTvNoResources;  // every request refused
  collecter_->Start();
  loop_.RunUntilIdle();
  EXPECT_EQ(StateOf(0), ReadDataContext::STATE_ERROR);
  EXPECT_EQ(StateOf(1), ReadDataContext::STATE_ERROR);
  EXPECT_EQ(collecter_->context(0)->last_error(), device::ERR_PCIE_RESOURCES);
  EXPECT_TRUE(log.Contains("DspDataCollecter Error: "));
  EXPECT_TRUE(collecter_->NoData());
  EXPECT_EQ(board_.InFlight(), 0u);

  // A restart reads again; a read that fails on the board ends only its own context.
  collecter_->Stop();
  loop_.RunUntilIdle();
  board_.result = kTvSuccess;
  collecter_->Start();
  loop_.RunUntilIdle();
  ASSERT_EQ(board_.InFlight(), 2u);
  Deliver(0, 1, 31);  // some other system error
  EXPECT_EQ(StateOf(1), ReadDataContext::STATE_ERROR);
  EXPECT_EQ(collecter_->context(1)->last_error(), device::ERR_PCIE_DEVICE);
  EXPECT_EQ(StateOf(0), ReadDataContext::STATE_COLLECTING);

  // The board's end of a cancelled read leaves the context idle.
  Deliver(0, 0, os::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(StateOf(0), ReadDataContext::STATE_NONE);
}

// As the runner does: stop, then close the board at once and let the device go, while both
// reads are in flight and the board completes `on_cancel` of them when asked to cancel.
void DSPDataCollecterTest::CloseWithReadsInFlight(int on_cancel) {
  collecter_->Start();
  loop_.RunUntilIdle();
  ASSERT_EQ(board_.InFlight(), 2u);
  board_.file().on_cancel = [&] {
    for (int i = 0; i < on_cancel; ++i) board_.Complete(-1, 0, 0, os::ERROR_OPERATION_ABORTED);
  };
  collecter_->Stop();
  device_->Close();
  EXPECT_EQ(board_.InFlight(), 0u);  // the closed board writes no block
  device_.reset();
  ASSERT_TRUE(RunUntil([&] { return !collecter_->IsRunning(); }));
  EXPECT_EQ(StateOf(0), ReadDataContext::STATE_NONE);
  EXPECT_EQ(StateOf(1), ReadDataContext::STATE_NONE);
  EXPECT_EQ(Blocks(), 0);
  board_.file().on_cancel = nullptr;
  // Nothing holds the collector any more but the test: no read waits for a completion.
  EXPECT_TRUE(collecter_->HasOneRef());
  EXPECT_TRUE(collecter_->NoData());
}

TEST_F(DSPDataCollecterTest, ABlockCompletedJustBeforeTheCloseIsQueued) {
  collecter_->Start();
  loop_.RunUntilIdle();
  ASSERT_EQ(board_.InFlight(), 2u);
  // Read 0 completes; its completion waits in the loop while the runner stops and closes.
  ASSERT_TRUE(board_.Complete(0, 300, 0x5A, os::ERROR_SUCCESS));
  collecter_->Stop();
  device_->Close();
  device_.reset();
  ASSERT_TRUE(RunUntil([&] { return !collecter_->IsRunning(); }));
  EXPECT_EQ(Blocks(), 1);
  EXPECT_EQ(collecter_->dsp_queue()->LastSequence(), 0);
  EXPECT_EQ(StateOf(0), ReadDataContext::STATE_NONE);
  EXPECT_EQ(StateOf(1), ReadDataContext::STATE_NONE);
}

TEST_F(DSPDataCollecterTest, ClosingWhenNoReadCompletes) { CloseWithReadsInFlight(0); }
TEST_F(DSPDataCollecterTest, ClosingWhenOneReadCompletesOnCancel) { CloseWithReadsInFlight(1); }
TEST_F(DSPDataCollecterTest, ClosingWhenBothReadsCompleteOnCancel) { CloseWithReadsInFlight(2); }

}  // namespace
}  // namespace torvane
