#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TorvaneApp/TorvaneApp/engine/tests/recording_fixture.h"
#include "TorvaneApp/TorvaneApp/engine/torvane_data_loop.h"
#include "platform/os/endian.h"
#include "workfold/packed_payload.h"

namespace recording_test {
namespace {

class LiveDataTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    loop_.SetCurrentContextForTesting(context_);
  }
  void TearDown() override {
    loop_.SetCurrentContextForTesting(nullptr);
    RecordingTest::TearDown();
  }

  // The newest event of `channel`: the record numbers of its two heads, or {0, 0} when the
  // operation answers 0.
  std::pair<uint64_t, uint64_t> LastEvent(uint8_t channel) {
    ADCRecordHead h1, h2;
    std::vector<uint8_t> s1, s2;
    uint32_t position[2] = {};
    if (!loop_.ReadLastWaveEvent(channel, &h1, &s1, &h2, &s2, position)) return {0, 0};
    return {h1.record_number, h2.record_number};
  }

  TorvaneDataLoop loop_;
};

TEST(LiveDataNoRun, EveryOperationAnswersZero) {
  TorvaneDataLoop loop;
  std::vector<_CAN_RECORD> frames;
  std::vector<_ADC_RECORD_INDEX_K> entries;
  ADCRecordHead h1, h2;
  std::vector<uint8_t> s1, s2;
  uint32_t position[2];
  uint64_t n = 1, e = 1;
  EXPECT_EQ(0, loop.ReadChannelFrames(0, 10, 0, &frames));
  EXPECT_EQ(0, loop.ReadLastWaveEvent(0, &h1, &s1, &h2, &s2, position));
  EXPECT_EQ(0, loop.GetFrameCounts(0, &n, &e));
  EXPECT_EQ(0, loop.GetPendingFrameCount(0));
  EXPECT_EQ(0, loop.GetPendingWaveCount(0));
  EXPECT_EQ(0, loop.ReadWaveIndex(0, 10, 0, &entries));
  EXPECT_EQ(TorvaneDataLoop::GetInstance(), TorvaneDataLoop::GetInstance());
}

TEST_F(LiveDataTest, RangesAndChannelBounds) {
  ASSERT_TRUE(Channel(0).Setup(0, project_.get(), 2, 100));
  ASSERT_TRUE(Channel(4).Setup(4, project_.get(), 0, 0));
  const std::vector<uint8_t> samples(64, 1);
  for (uint64_t k = 0; k < 1000; ++k) {
    ASSERT_TRUE(Channel(0).OnFrame(Frame(k, k % 100 == 0 ? 1 : 0)));
    if (k < 50) Channel(0).OnWaveRecord(Head(k + 1, k, 64), samples.data(), 128 * k, 0, false);
  }
  ASSERT_TRUE(Channel(4).OnFrame(Frame(5)));
  Channel(0).CommitWaveRecords(1);  // the writer: no earlier block still to come

  struct Row {
    uint16_t count;
    uint64_t first;
    uint64_t from, to;  // frames answered; to < from: the operation answers 0
  };
  const Row rows[] = {{10, 990, 990, 999}, {10, 985, 985, 995}, {10, 1000, 1, 0}, {0, 0, 0, 0}, {10, 999, 999, 999}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.count << ", " << row.first);
    std::vector<_CAN_RECORD> frames;
    const bool answered = row.to >= row.from;
    ASSERT_EQ(answered ? 1 : 0, loop_.ReadChannelFrames(0, row.count, row.first, &frames));
    if (!answered) continue;
    ASSERT_EQ(row.to - row.from + 1, frames.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(row.from + i, frames[i].time_stamp);
  }

  uint64_t n = 0, e = 0;
  ASSERT_EQ(1, loop_.GetFrameCounts(0, &n, &e));
  EXPECT_EQ(1000u, n);
  EXPECT_EQ(10u, e);
  ASSERT_EQ(1, loop_.GetFrameCounts(7, &n, &e));  // not recording in this run
  EXPECT_EQ(0u, n + e);
  EXPECT_EQ(1000, loop_.GetPendingFrameCount(0));
  EXPECT_EQ(50, loop_.GetPendingWaveCount(0));
  EXPECT_EQ(1, loop_.GetPendingFrameCount(4));
  EXPECT_EQ(0, loop_.GetPendingWaveCount(4));

  // Waveform index: entries first .. min(first + count, highest).
  std::vector<_ADC_RECORD_INDEX_K> entries;
  ASSERT_EQ(1, loop_.ReadWaveIndex(0, 5, 48, &entries));
  ASSERT_EQ(3u, entries.size());
  EXPECT_EQ(128u * 47, entries[0].offset_a_lo);
  ASSERT_EQ(1, loop_.ReadWaveIndex(0, 5, 0, &entries));
  EXPECT_EQ(6u, entries.size());
  EXPECT_EQ(0, loop_.ReadWaveIndex(0, 5, 51, &entries));

  // Channel 8 for operations 0 to 4, 4 for operation 5.
  std::vector<_CAN_RECORD> frames;
  ADCRecordHead h1, h2;
  std::vector<uint8_t> s1, s2;
  uint32_t position[2];
  EXPECT_EQ(0, loop_.ReadChannelFrames(8, 10, 0, &frames));
  EXPECT_EQ(0, loop_.ReadLastWaveEvent(8, &h1, &s1, &h2, &s2, position));
  EXPECT_EQ(0, loop_.GetFrameCounts(8, &n, &e));
  EXPECT_EQ(0, loop_.GetPendingFrameCount(8));
  EXPECT_EQ(0, loop_.GetPendingWaveCount(8));
  EXPECT_EQ(0, loop_.ReadWaveIndex(4, 1, 0, &entries));
  EXPECT_EQ(0, loop_.ReadLastWaveEvent(4, &h1, &s1, &h2, &s2, position));

  // A run that ended keeps answering from its last state.
  ASSERT_TRUE(Channel(0).Flush());
  ASSERT_EQ(1, loop_.ReadChannelFrames(0, 10, 990, &frames));
  EXPECT_EQ(10u, frames.size());
  ASSERT_EQ(1, loop_.GetFrameCounts(0, &n, &e));
  EXPECT_EQ(1000u, n);
}

TEST_F(LiveDataTest, EventsOfBothLinesAndOfOne) {
  ASSERT_TRUE(Channel(0).Setup(0, project_.get(), 1, 1000));  // CAN-H and CAN-L
  ASSERT_TRUE(Channel(2).Setup(2, project_.get(), 2, 1000));  // differential
  const std::vector<uint8_t> samples(100, 7);
  // Record 6's first line alone, then record 7 begins on the second line: 6 is dropped.
  Channel(0).OnWaveRecord(Head(6, 10, 100, 0), samples.data(), 0, 0, false);
  EXPECT_EQ(std::make_pair(uint64_t{0}, uint64_t{0}), LastEvent(0));
  Channel(0).OnWaveRecord(Head(7, 20, 100, 1), samples.data(), 128, 0, true);
  EXPECT_EQ(std::make_pair(uint64_t{0}, uint64_t{0}), LastEvent(0));
  Channel(0).OnWaveRecord(Head(7, 20, 100, 0), samples.data(), 256, 0, false);
  EXPECT_EQ(std::make_pair(uint64_t{7}, uint64_t{7}), LastEvent(0));

  // One line: the first record completes the event; the second head stays empty.
  Channel(2).OnWaveRecord(Head(3, 10, 100, 2), samples.data(), 0, 0, false);
  EXPECT_EQ(std::make_pair(uint64_t{3}, uint64_t{0}), LastEvent(2));
  // Capture is off until the shared counter comes round: record 4 makes no event.
  Channel(2).OnWaveRecord(Head(4, 20, 100, 2), samples.data(), 0, 0, false);
  EXPECT_EQ(std::make_pair(uint64_t{3}, uint64_t{0}), LastEvent(2));

  ADCRecordHead h1, h2;
  std::vector<uint8_t> s1, s2;
  uint32_t position[2] = {9, 9};
  ASSERT_TRUE(Channel(0).OnFrame(Frame(5)));
  ASSERT_TRUE(Channel(0).OnFrame(Frame(15, 0, 7)));
  ASSERT_EQ(1, loop_.ReadLastWaveEvent(0, &h1, &s1, &h2, &s2, position));
  EXPECT_EQ(0u, +h1.input);
  EXPECT_EQ(1u, +h2.input);
  EXPECT_EQ(samples, s1);
  EXPECT_EQ(samples, s2);
  EXPECT_EQ(1u, position[0]);  // frame 1 links record 7
  EXPECT_EQ(0u, position[1]);
}

TEST_F(LiveDataTest, TheNewestEventIsFoundAcrossTheRingsEnd) {
  ASSERT_TRUE(Channel(1).Setup(1, project_.get(), 2, 100));
  const std::vector<uint8_t> samples(64, 1);
  // Each record closes five time items, so the shared counter re-arms capture for the next:
  // 20 events leave the current entry 0 (empty) and the newest in entry 19.
  for (uint64_t i = 0; i < 20; ++i) {
    Channel(1).OnWaveRecord(Head(i + 1, i * 5 * kItem, 64), samples.data(), 0, 0, false);
  }
  EXPECT_EQ(std::make_pair(uint64_t{20}, uint64_t{0}), LastEvent(1));
}

TEST_F(LiveDataTest, PackedEventsAreUnpackedOnce) {
  ASSERT_TRUE(Channel(0).Setup(0, project_.get(), 2, 100));
  ASSERT_TRUE(Channel(1).Setup(1, project_.get(), 2, 100));
  ASSERT_TRUE(Channel(3).Setup(3, project_.get(), 2, 100));
  auto packed = [](uint32_t magic, uint32_t count, size_t stream_bytes) {
    std::vector<uint8_t> payload(8 + stream_bytes, 0);  // zero bits: every difference 0
    os::StoreLE32(payload.data(), magic);
    os::StoreLE32(payload.data() + 4, count);
    return payload;
  };
  auto offer = [&](unsigned channel, const std::vector<uint8_t>& payload) {
    ADCRecordHead h = Head(1, 0, static_cast<uint32_t>(payload.size()));
    h.packed = 1;
    Channel(channel).OnWaveRecord(h, payload.data(), 0, 0, false);
  };
  offer(0, packed(kPackedMagic, 16, 2));
  offer(1, packed(0x12345678, 16, 2));      // no magic
  offer(3, packed(kPackedMagic, 1000, 2));  // more samples than its bits can hold

  for (int round = 0; round < 2; ++round) {
    ADCRecordHead h1, h2;
    std::vector<uint8_t> s1, s2;
    uint32_t position[2];
    ASSERT_EQ(1, loop_.ReadLastWaveEvent(0, &h1, &s1, &h2, &s2, position));
    EXPECT_EQ(16u, h1.byte_count);
    EXPECT_EQ(0u, +h1.packed);
    EXPECT_EQ(std::vector<uint8_t>(16, 128), s1);
  }
  EXPECT_EQ(std::make_pair(uint64_t{0}, uint64_t{0}), LastEvent(1));
  EXPECT_EQ(std::make_pair(uint64_t{0}, uint64_t{0}), LastEvent(3));
  // The packed record's samples count in the index.
  std::vector<_ADC_RECORD_INDEX_K> entries;
  Channel(0).CommitWaveRecords(1);
  ASSERT_EQ(1, loop_.ReadWaveIndex(0, 0, 1, &entries));
  EXPECT_EQ(16u, entries[0].count_a);
}

// A reader is told of the entries up to the last complete one: both lines entered and committed
// by the writer, and the frames up to its time read (their links made).
TEST_F(LiveDataTest, TheToldIndexEndsAtTheLastCompleteEntry) {
  ChannelContext& channel = Channel(0);
  ASSERT_TRUE(channel.Setup(0, project_.get(), 1, 100));  // both bus lines
  const std::vector<uint8_t> samples(64, 1);
  auto enter = [&](uint64_t number, bool second_line) {
    channel.OnWaveRecord(Head(number, number * 100, 64, second_line ? 1 : 0), samples.data(), number * 256, 0,
                         second_line);
  };
  // Told entries 0 .. n - 1, and served up to n.
  auto expect_told = [&](uint64_t n, const char* step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(n, channel.told_wave_entries());
    std::vector<_ADC_RECORD_INDEX_K> entries;
    ASSERT_EQ(n == 0 ? 0 : 1, loop_.ReadWaveIndex(0, 100, 0, &entries));
    EXPECT_EQ(n == 0 ? 0 : n + 1, entries.size());
  };
  for (uint64_t r = 1; r <= 3; ++r) ASSERT_TRUE(channel.OnFrame(Frame(r * 100, 0, r)));
  for (uint64_t r = 1; r <= 3; ++r) enter(r, false);
  enter(1, true);
  enter(2, true);
  expect_told(0, "nothing committed");
  channel.CommitWaveRecords(3);
  expect_told(2, "record 3 without its second line");
  enter(3, true);
  expect_told(2, "its second line entered, an earlier block perhaps still to come");
  channel.CommitWaveRecords(3);
  expect_told(3, "committed");
  enter(4, false);
  enter(4, true);
  channel.CommitWaveRecords(3);
  expect_told(3, "record 4 before its frame was read");
  ASSERT_TRUE(channel.OnFrame(Frame(400, 0, 4)));
  channel.CommitWaveRecords(3);
  expect_told(4, "its frame read");
  // The writes through stop at the final entries; the count held beyond the file takes back
  // the one not told.
  ASSERT_TRUE(channel.WriteHeld());
  EXPECT_EQ(5u, Records<_ADC_RECORD_INDEX_K>("can0.widx").size());
  EXPECT_EQ(-1, loop_.GetPendingWaveCount(0));
  std::vector<_ADC_RECORD_INDEX_K> entries;
  ASSERT_EQ(1, loop_.ReadWaveIndex(0, 100, 4, &entries));
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(3u, entries[0].frame_lo);
  EXPECT_EQ(64u, entries[0].count_b);
}

// Two threads feed a run while two others read it live and a new run's context replaces it.
TEST_F(LiveDataTest, LiveDataThreadsFeedReadAndReplace) {
  workfold_test::ProjectPtr second(workspace_->OpenProject("Q", 1));
  ASSERT_NE(nullptr, second);
  ASSERT_TRUE(Channel(0).Setup(0, project_.get(), 1, 1000));
  ASSERT_TRUE(Channel(1).Setup(1, project_.get(), 0, 0));
  constexpr uint64_t kFrames = 20000;
  std::shared_ptr<RecordingContext> run = context_;
  std::atomic<bool> done{false};

  std::thread reader([run] {
    for (uint64_t k = 0; k < kFrames; ++k) {
      run->channel(0).OnFrame(Frame(k * 10000, k % 7 == 0, k % 10 == 0 ? k / 10 + 1 : 0));
      run->channel(1).OnFrame(Frame(k * 10000));
    }
  });
  std::thread writer([run] {
    const std::vector<uint8_t> samples(200, 5);
    for (uint64_t r = 1; r <= kFrames / 10; ++r) {
      const uint64_t time = (r - 1) * 100000;
      run->channel(0).OnWaveRecord(Head(r, time, 200, 1), samples.data(), r * 512, 1, true);
      run->channel(0).OnWaveRecord(Head(r, time, 200, 0), samples.data(), r * 512 + 256, 1, false);
    }
  });
  auto live = [&] {
    while (!done) {
      for (uint8_t c = 0; c < 2; ++c) {
        std::vector<_CAN_RECORD> frames;
        std::vector<_ADC_RECORD_INDEX_K> entries;
        ADCRecordHead h1, h2;
        std::vector<uint8_t> s1, s2;
        uint32_t position[2];
        uint64_t n = 0, e = 0;
        loop_.GetFrameCounts(c, &n, &e);
        if (n > 20 && loop_.ReadChannelFrames(c, 10, n - 20, &frames)) {
          EXPECT_GE(frames.size(), 10u);
        }
        loop_.ReadLastWaveEvent(c, &h1, &s1, &h2, &s2, position);
        loop_.GetPendingFrameCount(c);
        loop_.GetPendingWaveCount(c);
        loop_.ReadWaveIndex(c, 8, 1, &entries);
      }
    }
  };
  std::thread live1(live);
  std::thread live2(live);
  std::thread replace([&] {
    auto next = std::make_shared<RecordingContext>();
    next->channel(2).Setup(2, second.get(), 0, 0);
    loop_.SetCurrentContextForTesting(next);
  });
  context_.reset();  // from here only the run's threads and the readers keep the first run
  reader.join();
  writer.join();
  replace.join();
  done = true;
  live1.join();
  live2.join();

  EXPECT_EQ(kFrames, run->channel(0).frames());
  EXPECT_EQ(kFrames / 10, run->channel(0).highest_wave_number());
  ASSERT_TRUE(run->channel(0).Flush());
  ASSERT_TRUE(run->channel(1).Flush());
  const auto entries = Records<_ADC_RECORD_INDEX_K>("can0.widx");
  ASSERT_EQ(kFrames / 10 + 1, entries.size());
  for (uint64_t r = 1; r < entries.size(); ++r) {
    ASSERT_EQ((r - 1) * 10, entries[r].frame_lo) << r;
    ASSERT_EQ(r * 512 + 256, entries[r].offset_a_lo) << r;
    ASSERT_EQ(r * 512, entries[r].offset_b_lo) << r;
  }
  EXPECT_EQ(kFrames * 40, FileBytes("can1.frame").size());
  uint64_t n = 1, e = 1;
  ASSERT_EQ(1, loop_.GetFrameCounts(0, &n, &e));
  EXPECT_EQ(0u, n);  // the new context answers now
}

}  // namespace
}  // namespace recording_test
