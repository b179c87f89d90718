// The simulation data loop's steps, called directly with a fixed tick source and a seeded
// rand, checked against the bit encoder and a plain walk of the waveform blocks.
#include "torvane/device/simulate_data_loop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "busforge/can_encoder.h"
#include "platform/base/platform_thread.h"
#include "platform/base/thread.h"
#include "platform/os/tick.h"

namespace torvane {
namespace {

using WaveReader = AdapterBulkReader<scoped_refptr<DSPRawData>>;
using FrameReader = AdapterBulkReader<scoped_refptr<FrameRawData>>;

constexpr uint64_t kTick = 123456;
constexpr uint32_t kSamplesPerBit = 0xA00000 / 1000;  // 10485

uint32_t BitCount(const CANFrameBody& body) {
  ICANEncoder* encoder = GetCANEncoder();
  encoder->Encode(&body);
  const uint32_t n = encoder->GetBitCount();
  encoder->Release();
  return n;
}

uint64_t AlignUp(uint64_t offset) { return (offset + 127) / 128 * 128; }

struct Record {
  ADCRecordHead head;
  uint64_t offset;
  bool samples_zero;
};

// The records of a block, walked from its first header's count.
std::vector<Record> Records(const DSPRawData& block) {
  std::vector<Record> out;
  ADCRecordHead first;
  std::memcpy(&first, block.data(), sizeof(first));
  uint64_t offset = 0;
  for (uint32_t k = 0; k < first.block_record_count; ++k) {
    Record r;
    std::memcpy(&r.head, block.data() + offset, sizeof(r.head));
    r.offset = offset;
    const uint8_t* samples = block.data() + offset + 64;
    r.samples_zero = true;
    for (uint32_t i = 0; i < r.head.byte_count; ++i) r.samples_zero &= samples[i] == 0;
    out.push_back(r);
    offset = AlignUp(offset + 64 + r.head.byte_count);
  }
  return out;
}

class SimulateDataLoopTest : public ::testing::Test {
 protected:
  SimulateDataLoopTest() : ticks_([] { return kTick; }) {}

  os::ScopedTickSourceForTesting ticks_;
};

TEST_F(SimulateDataLoopTest, AStepMakesEightFramesAndFourLinkedRecordPairs) {
  scoped_refptr<SimulateDataLoop> loop(new SimulateDataLoop());
  FrameReader frames(loop->frame_queue());
  WaveReader blocks(loop->wave_queue());
  std::srand(33);
  std::vector<_CAN_RECORD> all;
  for (int step = 0; step < 3; ++step) {
    EXPECT_EQ(loop->Run(), DataCollecter::WAIT);
    ASSERT_TRUE(frames.Prepare());
    ASSERT_EQ(frames.current()->size(), 8 * 40);
    const auto* records = reinterpret_cast<const _CAN_RECORD*>(frames.current()->data());
    all.insert(all.end(), records, records + 8);
  }

  // Frames against a model of the rand calls and the encoder's bit counts.
  std::srand(33);
  std::vector<uint32_t> lengths;  // of each pair, in order
  for (size_t k = 0; k < all.size(); ++k) {
    SCOPED_TRACE(k);
    const _CAN_RECORD& f = all[k];
    const int i = static_cast<int>(k % 8);
    const int dlc = std::rand() % 9;
    const int extended = std::rand() % 2;
    const int remote = std::rand() % 2;
    EXPECT_EQ(f.time_stamp, kTick * 100000);
    EXPECT_EQ(f.body.identifier, k + 1);
    uint32_t data = 0;
    std::memcpy(&data, f.body.data, 4);
    EXPECT_EQ(data, k + 1);
    EXPECT_EQ(f.body.dlc, dlc);
    EXPECT_EQ(f.body.extended, extended);
    EXPECT_EQ(f.body.remote, remote);
    const uint8_t info = reinterpret_cast<const uint8_t*>(&f)[26];
    EXPECT_EQ(info & 0x30, 0);
    EXPECT_LE(info & 0x0F, 8);
    uint64_t link = 0;
    uint32_t length = 0;
    std::memcpy(&link, reinterpret_cast<const uint8_t*>(&f) + 8, 8);
    std::memcpy(&length, reinterpret_cast<const uint8_t*>(&f) + 16, 4);
    if (i >= 4) {
      EXPECT_EQ(link, static_cast<uint64_t>(i));  // no waveform for channels 4 to 7
      EXPECT_EQ(length, 0u);
      continue;
    }
    const uint64_t pair = (k / 8) * 4 + i;
    EXPECT_EQ((link >> 8) & 0xFFFFFFFFFFull, pair);  // bits 8-47
    EXPECT_EQ(link >> 48, 0u);                       // start 0
    EXPECT_EQ(link & 7, static_cast<uint64_t>(i));
    EXPECT_EQ((link >> 3) & 3, static_cast<uint64_t>((2 * i + 1) % 4));
    EXPECT_EQ((link >> 5) & 3, static_cast<uint64_t>((2 * i) % 4));
    EXPECT_EQ(link & 0x80, 0u);
    EXPECT_EQ(length, kSamplesPerBit * BitCount(f.body));
    lengths.push_back(length);
  }

  int64_t bytes = 0;
  int64_t records = 0;
  loop->GetWaveStatistics(&bytes, &records);
  EXPECT_EQ(records, 24);
  int64_t expected_bytes = 0;
  for (uint32_t length : lengths) expected_bytes += 2 * (64 + int64_t{length});
  EXPECT_EQ(bytes, expected_bytes);

  // The first block went to the queue when a record no longer fitted; the records in it are
  // the pairs in order, on 128-byte boundaries, and the next record did not fit after them.
  ASSERT_TRUE(blocks.Prepare());
  const std::vector<Record> in_block = Records(*blocks.current());
  ASSERT_FALSE(in_block.empty());
  uint64_t end = 0;
  for (size_t r = 0; r < in_block.size(); ++r) {
    SCOPED_TRACE(r);
    const ADCRecordHead& h = in_block[r].head;
    const int i = static_cast<int>((r / 2) % 4);
    EXPECT_EQ(in_block[r].offset % 128, 0u);
    EXPECT_EQ(h.record_number, r / 2);
    EXPECT_EQ(h.time_stamp, kTick * 100000);
    EXPECT_EQ(h.input, 2 * i + r % 2);
    EXPECT_EQ(h.gain, 4);
    EXPECT_EQ(h.offset, 0);
    EXPECT_EQ(h.btr, 100);
    EXPECT_EQ(h.byte_count, lengths[r / 2]);
    EXPECT_TRUE(in_block[r].samples_zero);
    end = in_block[r].offset + 64 + h.byte_count;
  }
  EXPECT_EQ(static_cast<uint64_t>(blocks.current()->size()), end);
  const size_t next = in_block.size();
  EXPECT_GT(AlignUp(end) + 64 + lengths[next / 2], 0xA00000u);
}

TEST_F(SimulateDataLoopTest, WithoutAReaderRecordsAreDroppedAfterFortyBlocksUntilOneIsReleased) {
  scoped_refptr<MemoryFramePool> pool(new MemoryFramePool(8192, kBulkFramePoolSize));
  scoped_refptr<SimulateDataLoop> loop(new SimulateDataLoop(pool, new MemoryUsagePool(kSimulateFrameBudget)));
  for (_WAVE_CHNL_CONFIG& wave : loop->config_for_testing()->wave) wave.sample_rate = 20000;  // 20 per bit
  int steps = 0;
  while (loop->dropped_records() == 0 && steps < 1000) {
    loop->Run();
    ++steps;
  }
  ASSERT_GT(loop->dropped_records(), 0);
  EXPECT_EQ(loop->wave_queue()->LastSequence(), kBulkFramePoolSize - 1);
  for (int i = 0; i < 5; ++i) loop->Run();
  EXPECT_EQ(loop->wave_queue()->LastSequence(), kBulkFramePoolSize - 1);
  const int64_t dropped = loop->dropped_records();
  EXPECT_GE(dropped, 5 * 8);

  // Every record is counted, dropped or not.
  int64_t records = 0;
  loop->GetWaveStatistics(nullptr, &records);
  EXPECT_EQ(records, (steps + 5) * 8);

  // A reader consumes two blocks: the first goes back to the pool and takes records until full.
  WaveReader reader(loop->wave_queue());
  ASSERT_TRUE(reader.Prepare());
  ASSERT_TRUE(reader.Prepare());
  loop->Run();
  EXPECT_EQ(loop->wave_queue()->LastSequence(), kBulkFramePoolSize);  // filled and queued
  EXPECT_LT(loop->dropped_records() - dropped, 8);
}

TEST_F(SimulateDataLoopTest, ARecordLargerThanABlockIsDroppedAndFramesStopAtTheBudget) {
  // Frames of three steps fit the budget.
  scoped_refptr<SimulateDataLoop> loop(
      new SimulateDataLoop(new MemoryFramePool(1024, 4), new MemoryUsagePool(3 * 320)));
  for (int i = 0; i < 5; ++i) loop->Run();
  EXPECT_EQ(loop->dropped_records(), 5 * 8);
  EXPECT_EQ(loop->wave_queue()->LastSequence(), -1);
  int64_t bytes = 0;
  int64_t bulks = 0;
  loop->GetFrameStatistics(&bytes, &bulks);
  EXPECT_EQ(bulks, 3);
  EXPECT_EQ(bytes, 3 * 320);
  EXPECT_EQ(loop->frame_queue()->LastSequence(), 2);
}

// The 10 MiB scratch area is made by the first waveform record, not by the loop's creation:
// a recorder builds the loop but records through the board access library.
TEST_F(SimulateDataLoopTest, TheScratchAreaIsMadeOnlyByTheFirstWaveformRecord) {
  scoped_refptr<SimulateDataLoop> loop(new SimulateDataLoop());
  EXPECT_FALSE(loop->has_scratch_for_testing());
  for (_WAVE_CHNL_CONFIG& wave : loop->config_for_testing()->wave) wave.enable = 0;
  loop->Run();
  EXPECT_FALSE(loop->has_scratch_for_testing());  // frames only
  loop->config_for_testing()->wave[2].enable = 1;
  loop->Run();
  EXPECT_TRUE(loop->has_scratch_for_testing());
}

TEST_F(SimulateDataLoopTest, StartsAndStopsOnItsThread) {
  base::Thread thread("device");
  ASSERT_TRUE(thread.Start());
  scoped_refptr<SimulateDataLoop> loop(
      new SimulateDataLoop(new MemoryFramePool(1 << 20, 4), new MemoryUsagePool(1 << 16)));
  loop->set_run_thread(thread.task_runner());
  loop->Start();
  int64_t bulks = 0;
  for (int i = 0; i < 10000 && bulks < 3; ++i) {
    base::PlatformThread::Sleep(base::TimeDelta::FromMilliseconds(1));
    loop->GetFrameStatistics(nullptr, &bulks);
  }
  EXPECT_GE(bulks, 3);
  loop->Stop();
  for (int i = 0; i < 10000 && loop->IsRunning(); ++i)
    base::PlatformThread::Sleep(base::TimeDelta::FromMilliseconds(1));
  EXPECT_FALSE(loop->IsRunning());
  thread.Stop();
}

}  // namespace
}  // namespace torvane
