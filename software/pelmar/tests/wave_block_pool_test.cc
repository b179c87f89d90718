#include "pelmar/wave_block_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pelmar/board_ports.h"
#include "pelmar/dsp_reader.h"
#include "pelmar/tests/fake_board.h"
#include "pelmar/tests/pelmar_test_util.h"
#include "platform/os/completion_port.h"
#include "torvane/device/pelmar_interface.h"

namespace {

using pelmar_test::WaitFor;

TEST(WaveBlockPoolTest, BlocksCycleInFirstInFirstOutOrder) {
  WaveBlockPool pool(256, 3);
  ASSERT_EQ(pool.Reset(), 3u);
  EXPECT_EQ(pool.FreeCount(), 3u);

  uint8_t *a, *b, *c, *d;
  ASSERT_TRUE(pool.TakeFree(&a));
  ASSERT_TRUE(pool.TakeFree(&b));
  ASSERT_TRUE(pool.TakeFree(&c));
  EXPECT_FALSE(pool.TakeFree(&d));
  // The header in front of each block.
  auto* header = reinterpret_cast<WaveBlockHeader*>(a) - 1;
  EXPECT_EQ(header->magic, WaveBlockPool::kMagic);

  ASSERT_TRUE(pool.PutFull(b, 100));
  ASSERT_TRUE(pool.PutFull(a, 200));
  EXPECT_EQ(pool.FullCount(), 2u);
  uint8_t* out = nullptr;
  uint32_t bytes = 0;
  ASSERT_TRUE(pool.TakeFull(&out, &bytes));
  EXPECT_EQ(out, b);
  EXPECT_EQ(bytes, 100u);
  ASSERT_TRUE(pool.PutFree(b));
  ASSERT_TRUE(pool.PutFull(c, 300));
  ASSERT_TRUE(pool.TakeFull(&out, &bytes));
  EXPECT_EQ(out, a);
  ASSERT_TRUE(pool.PutFree(a));
  // A block given back comes again only after those queued before it.
  ASSERT_TRUE(pool.TakeFree(&out));
  EXPECT_EQ(out, b);
  ASSERT_TRUE(pool.TakeFree(&out));
  EXPECT_EQ(out, a);
}

TEST(WaveBlockPoolTest, RefusesWhatItDidNotHandOut) {
  WaveBlockPool pool(64, 2);
  pool.Reset();
  uint8_t* out = reinterpret_cast<uint8_t*>(0x1234);
  uint32_t bytes = 77;
  EXPECT_EQ(pool.BeginReadWave(out, bytes), 0);  // outputs untouched
  EXPECT_EQ(out, reinterpret_cast<uint8_t*>(0x1234));
  EXPECT_EQ(bytes, 77u);
  EXPECT_EQ(pool.GetWaveBlockCount(), 0u);

  uint8_t foreign[64];
  EXPECT_EQ(pool.FinishReadWave(nullptr), 0);
  EXPECT_EQ(pool.FinishReadWave(foreign), 0);
  EXPECT_FALSE(pool.PutFull(nullptr, 1));
  EXPECT_FALSE(pool.PutFull(foreign, 1));

  uint8_t* block;
  ASSERT_TRUE(pool.TakeFree(&block));
  EXPECT_FALSE(pool.PutFree(block));  // being filled, never handed out
  ASSERT_TRUE(pool.PutFull(block, 10));
  EXPECT_FALSE(pool.PutFull(block, 10));  // twice
  EXPECT_EQ(pool.GetWaveBlockCount(), 1u);
  ASSERT_EQ(pool.BeginReadWave(out, bytes), 1);
  EXPECT_EQ(out, block);
  EXPECT_EQ(bytes, 10u);
  ASSERT_EQ(pool.FinishReadWave(out), 1);
  EXPECT_EQ(pool.FinishReadWave(out), 0);  // twice
  EXPECT_EQ(pool.FreeCount(), 2u);
}

TEST(WaveBlockPoolTest, ResetDropsFullBlocksAndWaitsForHandedOutOnes) {
  WaveBlockPool pool(64, 3);
  pool.Reset();
  uint8_t *a, *b, *c, *out;
  uint32_t bytes;
  pool.TakeFree(&a);
  pool.TakeFree(&b);
  pool.TakeFree(&c);
  pool.PutFull(a, 5);
  pool.PutFull(b, 6);
  pool.TakeFull(&out, &bytes);  // a, still being written out by the consumer
  ASSERT_EQ(pool.Reset(), 3u);
  EXPECT_EQ(pool.FullCount(), 0u);
  // b (full) and c (being filled) are free again; a is not filled while the consumer holds it.
  EXPECT_EQ(pool.FreeCount(), 2u);
  uint8_t* fresh;
  ASSERT_TRUE(pool.TakeFree(&fresh));
  EXPECT_NE(fresh, a);
  ASSERT_TRUE(pool.TakeFree(&fresh));
  EXPECT_NE(fresh, a);
  EXPECT_FALSE(pool.TakeFree(&fresh));
  // Given back, it is free once, not twice.
  EXPECT_TRUE(pool.PutFree(out));
  EXPECT_FALSE(pool.PutFree(out));
  EXPECT_EQ(pool.FreeCount(), 1u);
}

// The DSP reader against the fake DSP board, with short waits.
class DspReaderTest : public fake::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    pool_.Reset();
    port_handle_ = os::CreateIoCompletionPort(os::INVALID_HANDLE_VALUE, nullptr, 0, 1);
    ASSERT_NE(port_handle_, nullptr);
    void* file = GetDspPort()->GetFileHandle();
    ASSERT_EQ(file, dsp_.file_handle());
    ASSERT_EQ(os::CreateIoCompletionPort(file, port_handle_, 1, 1), port_handle_);
    DspReader::Options options;
    options.wait_ms = 20;
    options.read_bytes = kBlock;
    options.free_block_retry_ms = 1;
    // The drain's bound is the device's test; here a loaded machine must not reach it.
    options.drain_waits = 1000;
    // By default a cancelled read completes at once, aborted.
    dsp_.file().on_cancel = [this] { dsp_.CompleteAll(0, os::ERROR_OPERATION_ABORTED); };
    reader_ = std::make_unique<DspReader>(GetDspPort(), port_handle_, &pool_, &status_, options);
  }
  void TearDown() override {
    // Whatever happens, let the reader end before its objects go.
    status_ = kDeviceStatusStopping;
    dsp_.CompleteAll(0);
    reader_.reset();
    os::CloseHandle(port_handle_);
    BoardTest::TearDown();
  }

  static constexpr uint32_t kBlock = 4096;
  WaveBlockPool pool_{kBlock, 4};
  std::atomic<uint32_t> status_{kDeviceStatusRecording};
  os::HANDLE port_handle_ = nullptr;
  std::unique_ptr<DspReader> reader_;
};

TEST_F(DspReaderTest, KeepsOneReadPerChannelAndHandsOverFullBlocks) {
  ASSERT_TRUE(reader_->Start());
  ASSERT_TRUE(WaitFor([&] { return dsp_.InFlight() == 2; }));
  std::vector<fake::DspBoard::Read> reads = dsp_.Reads();
  EXPECT_EQ(reads[0].channel, 0u);
  EXPECT_EQ(reads[1].channel, 1u);
  EXPECT_EQ(reads[0].timeout, 1250u);
  EXPECT_EQ(reads[0].size, kBlock);

  ASSERT_TRUE(dsp_.Complete(1, 1000, 0x11));
  ASSERT_TRUE(WaitFor([&] { return pool_.FullCount() == 1 && dsp_.InFlight() == 2; }));
  uint8_t* block;
  uint32_t bytes;
  ASSERT_TRUE(pool_.TakeFull(&block, &bytes));
  EXPECT_EQ(bytes, 1000u);
  EXPECT_EQ(block[999], 0x11);
  EXPECT_EQ(dsp_.Reads().back().channel, 1u);  // re-issued on the same channel
  // A failed read is issued again into the same block.
  uint8_t* failed_block = dsp_.Reads()[0].buffer;
  ASSERT_TRUE(dsp_.Complete(0, 0, 0, os::ERROR_READ_FAULT));
  ASSERT_TRUE(WaitFor([&] { return dsp_.Reads().size() == 4 && dsp_.InFlight() == 2; }));
  EXPECT_EQ(dsp_.Reads()[3].buffer, failed_block);
  EXPECT_EQ(pool_.FullCount(), 0u);
  EXPECT_FALSE(reader_->finished());
}

TEST_F(DspReaderTest, StopCollectsDataUntilTheBoardRunsDry) {
  ASSERT_TRUE(reader_->Start());
  ASSERT_TRUE(WaitFor([&] { return dsp_.InFlight() == 2; }));
  status_ = kDeviceStatusStopping;
  // Data that still arrives is kept.
  ASSERT_TRUE(dsp_.Complete(0, 64));
  ASSERT_TRUE(WaitFor([&] { return pool_.FullCount() == 1 && dsp_.InFlight() == 2; }));
  // Then the board has nothing more: empty completions, three per channel are re-issued.
  ASSERT_TRUE(WaitFor([&] {
    dsp_.CompleteAll(0);
    return reader_->finished();
  }));
  reader_->Join();
  EXPECT_EQ(status_.load(), kDeviceStatusIdle);
  EXPECT_EQ(dsp_.InFlight(), 0u);
  EXPECT_EQ(pool_.FullCount(), 1u);
}

TEST_F(DspReaderTest, StopWithReadsInFlightDrainsThemBeforeEnding) {
  std::atomic<bool> cancel_seen{false};
  dsp_.file().on_cancel = [&] { cancel_seen = true; };
  ASSERT_TRUE(reader_->Start());
  ASSERT_TRUE(WaitFor([&] { return dsp_.InFlight() == 2; }));
  status_ = kDeviceStatusStopping;
  // No completion comes: after the empty waits the reader cancels, and waits for the
  // cancelled reads before it ends.
  ASSERT_TRUE(WaitFor([&] { return cancel_seen.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_FALSE(reader_->finished());
  EXPECT_EQ(status_.load(), kDeviceStatusStopping);
  // One read still brings data as it is cancelled, the other is aborted.
  ASSERT_TRUE(dsp_.Complete(0, 128));
  ASSERT_TRUE(dsp_.Complete(1, 0, 0, os::ERROR_OPERATION_ABORTED));
  reader_->Join();
  EXPECT_TRUE(reader_->finished());
  EXPECT_EQ(status_.load(), kDeviceStatusIdle);
  EXPECT_EQ(dsp_.InFlight(), 0u);
  EXPECT_EQ(dsp_.Reads().size(), 2u);  // nothing re-issued while draining
  EXPECT_EQ(pool_.FullCount(), 1u);
}

TEST_F(DspReaderTest, WaitsForAFreeBlockWhenTheConsumerIsSlow) {
  ASSERT_TRUE(reader_->Start());
  ASSERT_TRUE(WaitFor([&] { return dsp_.InFlight() == 2; }));
  // Four blocks: two in flight, two free. Fill three, so one channel waits for a block.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(dsp_.Complete(-1, 10));
    ASSERT_TRUE(WaitFor([&] { return pool_.FullCount() == static_cast<unsigned>(i + 1); }));
  }
  ASSERT_TRUE(WaitFor([&] { return dsp_.InFlight() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(dsp_.InFlight(), 1u);
  uint8_t* block;
  uint32_t bytes;
  ASSERT_TRUE(pool_.TakeFull(&block, &bytes));
  ASSERT_TRUE(pool_.PutFree(block));
  ASSERT_TRUE(WaitFor([&] { return dsp_.InFlight() == 2; }));
  EXPECT_EQ(dsp_.Reads().back().buffer, block);
}

}  // namespace
