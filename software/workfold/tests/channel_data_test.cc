#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "communication/channel_files.h"
#include "workfold/channel_data_info.h"
#include "workfold/project.h"
#include "workfold/tests/workfold_fixture.h"

namespace {

using namespace workfold_test;

constexpr uint64_t kSlot = kTimeIndexUnit;  // one time item, 0.1 s in 10 ns units

// Channel 1 of project "S", written by the test and opened for reading.
class ChannelDataTest : public WorkfoldTest {
 protected:
  void SetUp() override {
    WorkfoldTest::SetUp();
    workspace_ = CreateWorkspace(store_);
    writer_.reset(workspace_->OpenProject("S", 1));
    ASSERT_NE(nullptr, writer_);
  }
  void TearDown() override {
    writer_.reset();
    reader_.reset();
    if (workspace_ != nullptr) workspace_->Release();
    WorkfoldTest::TearDown();
  }

  void AppendFrame(uint64_t time, uint32_t flags = 0, bool has_wave = false, uint64_t wave_record = 0) {
    _CAN_RECORD frame{};
    frame.time_stamp = time;
    frame.channel = kChannel;
    frame.has_wave = has_wave ? 1 : 0;
    frame.wave_record = wave_record;
    frame.board_flags = flags;
    frames_.push_back(frame);
    ASSERT_TRUE(writer_->AppendFrame(kChannel, &frame, sizeof(frame)));
  }
  // A waveform index record at `number` (earlier numbers left as holes); its blocks at the end
  // of raw file 0: location A (first input) then B.
  void AppendWave(uint64_t number, uint64_t time, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                  uint32_t mode_bits = 1) {
    const uint64_t written = writer_->GetWidxSize(kChannel) / 40;
    if (written < number) {
      const std::vector<_ADC_RECORD_INDEX_K> holes(number - written);
      ASSERT_TRUE(writer_->AppendWidx(kChannel, holes.data(), static_cast<uint32_t>(holes.size() * 40)));
    }
    _ADC_RECORD_INDEX_K record{};
    record.time_stamp = time;
    record.wave_mode = mode_bits;
    record.count_a = static_cast<uint32_t>(a.size());
    record.count_b = static_cast<uint32_t>(b.size());
    const uint64_t at_a = AppendBlock(number, a);
    const uint64_t at_b = AppendBlock(number, b);
    record.offset_a_lo = static_cast<uint32_t>(at_a);
    record.offset_b_lo = static_cast<uint32_t>(at_b);
    ASSERT_TRUE(writer_->AppendWidx(kChannel, &record, 40));
    waves_.resize(number + 1);
    waves_[number] = record;
  }
  uint64_t AppendBlock(uint64_t number, const std::vector<uint8_t>& samples) {
    const uint64_t at = writer_->GetWaveFileSize(0);
    ADCRecordHead head{};
    head.record_number = number;
    head.byte_count = static_cast<uint32_t>(samples.size());
    EXPECT_TRUE(writer_->AppendWave(0, &head, sizeof(head)));
    if (!samples.empty()) {
      EXPECT_TRUE(writer_->AppendWave(0, samples.data(), head.byte_count));
    }
    return at;
  }
  // The time items as the recording engine defines them: item k holds the first frame at or
  // after k slots and the highest waveform record number before k slots.
  void WriteTimeItems() {
    uint64_t end = 0;
    for (const auto& f : frames_) end = std::max(end, f.time_stamp);
    for (const auto& w : waves_) end = std::max(end, w.time_stamp);
    for (uint64_t k = 0; k <= end / kSlot + 1; ++k) {
      TimeIndexItem item{};
      uint64_t first = frames_.size();
      for (uint64_t i = 0; i < frames_.size(); ++i) {
        if (frames_[i].time_stamp >= k * kSlot) {
          first = i;
          break;
        }
      }
      item.set_frame_number(first);
      for (uint64_t n = 0; n < waves_.size(); ++n) {
        if (waves_[n].wave_mode != 0 && waves_[n].time_stamp < k * kSlot)
          item.last_wave_number = static_cast<uint32_t>(n);
      }
      ASSERT_TRUE(writer_->AppendTime(kChannel, &item, sizeof(item)));
    }
  }
  // Waveform records at `numbers` (ascending; the others holes), 0.04 s apart, one frame and
  // the time items.
  template <size_t N>
  void WriteWavesAt(const uint64_t (&numbers)[N]) {
    uint64_t time = 3'000'000;
    for (uint64_t n : numbers) {
      AppendWave(n, time, {1}, {2});
      time += 4'000'000;
    }
    AppendFrame(1);
    WriteTimeItems();
  }
  CChannelDataInfo* Reopen() {
    writer_.reset();
    reader_.reset(workspace_->OpenProject("S", 3));
    EXPECT_NE(nullptr, reader_);
    return reader_ ? static_cast<CChannelDataInfo*>(reader_->GetChannelDataInfo(kChannel)) : nullptr;
  }

  static constexpr unsigned kChannel = 1;
  IWorkspace* workspace_ = nullptr;
  ProjectPtr writer_;
  ProjectPtr reader_;
  std::vector<_CAN_RECORD> frames_;
  std::vector<_ADC_RECORD_INDEX_K> waves_;
};

TEST_F(ChannelDataTest, WaveModeFromTheFirstFrameTheIndexOrTheConfiguration) {
  AppendFrame(10, kBoardFlagOneInput, true);
  EXPECT_EQ(2, Reopen()->GetWaveMode());
}

TEST_F(ChannelDataTest, WaveModeTwoInputsFromTheFlagAlone) {
  AppendFrame(10, 0, true);
  EXPECT_EQ(1, Reopen()->GetWaveMode());
}

TEST_F(ChannelDataTest, WaveModeNoneWithoutRecordsOrKey) {
  // Channel 1's "WaveMode" was written at creation from the simulator (disabled: "0"); channel 5
  // has no key at all.
  CChannelDataInfo* channel = Reopen();
  EXPECT_EQ(0, channel->GetWaveMode());
  EXPECT_EQ(0, reader_->GetChannelDataInfo(5)->GetWaveMode());
}

TEST_F(ChannelDataTest, ReadWaveLocationsDifferenceAndTheBlockCache) {
  AppendFrame(10, 0, true);
  for (uint64_t n = 0; n < 131; ++n) {
    AppendWave(n, 100 + n, std::vector<uint8_t>(8, 0x10), std::vector<uint8_t>(6, 0x20));
  }
  CChannelDataInfo* channel = Reopen();
  ASSERT_EQ(1, channel->GetWaveMode());
  ADCRecordHead head{};
  std::vector<uint8_t> samples;
  ASSERT_TRUE(channel->ReadWave(3, 2, &head, &samples, 1));
  EXPECT_EQ(std::vector<uint8_t>(6, 0xF0), samples);  // 0x10 - 0x20 over the shorter length
  EXPECT_EQ(6u, head.byte_count);
  EXPECT_EQ(2u, channel->raw_block_reads());

  ASSERT_TRUE(channel->ReadWave(3, 1, &head, &samples, 1));  // cached by the difference read
  EXPECT_EQ(2u, channel->raw_block_reads());
  for (uint64_t n = 4; n < 4 + 129; ++n) {
    if (n >= 131) break;
    ASSERT_TRUE(channel->ReadWave(n, 1, &head, &samples, 1));
  }
  for (uint64_t n = 0; n < 2; ++n) ASSERT_TRUE(channel->ReadWave(n, 0, &head, &samples, 1));
  const uint64_t before = channel->raw_block_reads();
  ASSERT_TRUE(channel->ReadWave(3, 1, &head, &samples, 1));  // 129 other blocks since: read again
  EXPECT_EQ(before + 1, channel->raw_block_reads());
  EXPECT_EQ(std::vector<uint8_t>(8, 0x10), samples);
  EXPECT_FALSE(channel->ReadWave(131, 1, &head, &samples, 1));  // past the count
  EXPECT_FALSE(channel->ReadWave(3, 3, &head, &samples, 1));    // no such location in two-input mode
}

TEST_F(ChannelDataTest, ReadWaveRefusesAHeaderNumberedApart) {
  AppendFrame(10, 0, true);
  AppendWave(0, 100, {1, 2}, {3, 4});
  // Record 1 points at record 0's blocks.
  _ADC_RECORD_INDEX_K alias = waves_[0];
  ASSERT_TRUE(writer_->AppendWidx(kChannel, &alias, 40));
  CChannelDataInfo* channel = Reopen();
  ASSERT_EQ(1, channel->GetWaveMode());
  ADCRecordHead head{};
  std::vector<uint8_t> samples;
  EXPECT_TRUE(channel->ReadWave(0, 1, &head, &samples, 1));
  EXPECT_FALSE(channel->ReadWave(1, 1, &head, &samples, 1));
}

TEST_F(ChannelDataTest, OneInputChannelsHaveNoSecondLocation) {
  AppendFrame(10, kBoardFlagOneInput, true);
  AppendWave(0, 100, {7, 7, 7}, {}, 2);
  CChannelDataInfo* channel = Reopen();
  ASSERT_EQ(2, channel->GetWaveMode());
  ADCRecordHead head{};
  head.byte_count = 12345;
  std::vector<uint8_t> samples{9};
  EXPECT_TRUE(channel->ReadWave(0, 0, &head, &samples, 1));
  EXPECT_EQ(12345u, head.byte_count);  // untouched
  EXPECT_EQ(std::vector<uint8_t>{9}, samples);
  EXPECT_TRUE(channel->ReadWave(0, 1, &head, &samples, 1));
  EXPECT_EQ((std::vector<uint8_t>{7, 7, 7}), samples);

  // A frame's waveform: the missing input's half stays zero, the header is the input's twice.
  _CAN_RECORD frame = frames_[0];
  frame.wave_length = 3;
  uint8_t heads[2 * sizeof(ADCRecordHead)];
  ASSERT_TRUE(channel->ReadRecordWave(&frame, heads, &samples, 0));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 7, 7, 7}), samples);
  ADCRecordHead first{}, second{};
  std::memcpy(&first, heads, sizeof(first));
  std::memcpy(&second, heads + sizeof(first), sizeof(second));
  EXPECT_EQ(3u, first.byte_count);
  EXPECT_EQ(0, std::memcmp(&first, &second, sizeof(first)));
}

// Brute force: the position nearest to t, ties to the later; `valid` says which positions count.
template <typename TimeOf, typename Valid>
uint64_t Nearest(uint64_t count, int64_t t, TimeOf time_of, Valid valid) {
  uint64_t best = 0;
  bool found = false;
  uint64_t best_distance = 0;
  for (uint64_t p = 0; p < count; ++p) {
    if (!valid(p)) continue;
    const int64_t d = static_cast<int64_t>(time_of(p)) - t;
    const uint64_t distance = d < 0 ? static_cast<uint64_t>(-d) : static_cast<uint64_t>(d);
    if (!found || distance <= best_distance) {
      best = p;
      best_distance = distance;
      found = true;
    }
  }
  return best;
}

TEST_F(ChannelDataTest, TimeSearchesAgainstBruteForce) {
  // Several frames a slot, an empty second between 0.5 s and 1.5 s, a last frame far behind.
  std::mt19937 random(3);
  uint64_t t = 5'000'000;
  while (t < 5 * kSlot) {
    AppendFrame(t);
    t += 1 + random() % 3'000'000;
  }
  t = 15 * kSlot;
  while (t < 22 * kSlot) {
    AppendFrame(t);
    t += 1 + random() % 2'000'000;
  }
  AppendFrame(40 * kSlot + 3);
  // Waveform records with holes (numbers of other channels).
  uint64_t wave_time = 2'000'000;
  for (uint64_t n = 0; n < 60; n += 1 + random() % 3) {
    AppendWave(n, wave_time, {1}, {2});
    wave_time += 1 + random() % 6'000'000;
  }
  WriteTimeItems();
  CChannelDataInfo* channel = Reopen();
  const uint64_t frames = channel->GetRecordCount(0);
  const uint64_t waves = channel->GetAdcIndexTotal();
  ASSERT_EQ(frames_.size(), frames);

  std::vector<int64_t> probes = {-5,
                                 0,
                                 1,
                                 4'999'999,
                                 5'000'000,
                                 10 * static_cast<int64_t>(kSlot),
                                 41 * static_cast<int64_t>(kSlot),
                                 std::numeric_limits<int64_t>::max() / 2};
  for (uint64_t i = 0; i < frames_.size(); ++i) {
    const int64_t own = static_cast<int64_t>(frames_[i].time_stamp);
    probes.push_back(own);
    if (i + 1 < frames_.size()) probes.push_back((own + static_cast<int64_t>(frames_[i + 1].time_stamp)) / 2);
  }
  for (int64_t k = 0; k < 42; ++k) probes.push_back(k * static_cast<int64_t>(kSlot));
  for (const auto& w : waves_) {
    probes.push_back(static_cast<int64_t>(w.time_stamp));
    probes.push_back(static_cast<int64_t>(w.time_stamp) + 1);
  }
  auto frame_time = [&](uint64_t p) { return frames_[p].time_stamp; };
  auto wave_time_of = [&](uint64_t p) { return waves_[p].time_stamp; };
  for (int64_t probe : probes) {
    const uint64_t want_frame = probe <= 0 ? 0 : Nearest(frames, probe, frame_time, [](uint64_t) { return true; });
    EXPECT_EQ(want_frame, channel->FindRecordByTime(probe)) << probe;
    const uint64_t want_wave =
        Nearest(waves, probe, wave_time_of, [&](uint64_t p) { return waves_[p].wave_mode != 0; });
    EXPECT_EQ(want_wave, channel->FindAdcIndexByTime(probe)) << probe;
  }
}

TEST_F(ChannelDataTest, WaveSearchAcrossLongRunsOfHolesAgainstBruteForce) {
  // Runs of holes shorter than the probe through the cache, longer than the first block read,
  // and longer than the largest block.
  const uint64_t numbers[] = {0, 1, 5, 700, 2000, 2001, 40000, 40003, 110000, 110001};
  WriteWavesAt(numbers);
  CChannelDataInfo* channel = Reopen();
  const uint64_t waves = channel->GetAdcIndexTotal();
  ASSERT_EQ(waves_.size(), waves);
  std::vector<int64_t> probes = {-5, 0, 1, std::numeric_limits<int64_t>::max() / 2};
  for (uint64_t n : numbers) {
    const int64_t own = static_cast<int64_t>(waves_[n].time_stamp);
    for (int64_t d : {-2'000'001, -2'000'000, -1, 0, 1, 1'999'999}) probes.push_back(own + d);
  }
  auto wave_time_of = [&](uint64_t p) { return waves_[p].time_stamp; };
  for (int64_t probe : probes) {
    const uint64_t want = Nearest(waves, probe, wave_time_of, [&](uint64_t p) { return waves_[p].wave_mode != 0; });
    EXPECT_EQ(want, channel->FindAdcIndexByTime(probe)) << probe;
  }
}

// A search across a long run of holes reads the wave index in blocks, not page by page, and
// crosses the run once: the reads are counted, whatever the machine's speed.
TEST_F(ChannelDataTest, WaveSearchAcrossAMillionHolesReadsTheIndexAFewTimes) {
  constexpr uint64_t kFar = 1'000'000;
  const uint64_t numbers[] = {0, 1, kFar, kFar + 1};
  WriteWavesAt(numbers);
  writer_.reset();
  ScriptedComm comm(store_);
  comm.counting = true;
  IWorkspace* workspace = CreateWorkspace(&comm);
  ASSERT_NE(nullptr, workspace);
  {
    ProjectPtr reader(workspace->OpenProject("S", 3));
    ASSERT_NE(nullptr, reader);
    IChannelDataInfo* channel = reader->GetChannelDataInfo(kChannel);
    ASSERT_EQ(kFar + 2, channel->GetAdcIndexTotal());
    CountingFile* widx = comm.counted.at("s\\can1.widx").get();
    auto wave_time_of = [&](uint64_t p) { return waves_[p].time_stamp; };
    for (uint64_t n : numbers) {
      const int64_t own = static_cast<int64_t>(waves_[n].time_stamp);
      for (int64_t probe : {own - 1'999'999, own, own + 1'999'999}) {
        const uint64_t want =
            Nearest(kFar + 2, probe, wave_time_of, [&](uint64_t p) { return waves_[p].wave_mode != 0; });
        const int before = widx->reads;
        EXPECT_EQ(want, channel->FindAdcIndexByTime(probe)) << probe;
        // Page by page a search takes thousands of reads; in growing blocks about a hundred.
        EXPECT_LE(widx->reads - before, 250) << probe;
      }
    }
  }
  workspace->Release();
}

TEST_F(ChannelDataTest, ReadersOnTwoThreadsShareTheCaches) {
  // A viewer walks the frames while another thread counts them and asks for the last time, both
  // through the same page caches.
  constexpr uint64_t kFrames = 4000;
  for (uint64_t i = 0; i < kFrames; ++i) AppendFrame(1000 + 7 * i);
  WriteTimeItems();
  CChannelDataInfo* channel = Reopen();
  ASSERT_NE(nullptr, channel);
  std::thread counter([&] {
    for (int round = 0; round < 200; ++round) {
      EXPECT_EQ(kFrames, channel->GetRecordCount(1));
      EXPECT_EQ(1000 + 7 * (kFrames - 1), channel->GetLastTime());
      TimeIndexItem item{};
      EXPECT_TRUE(channel->GetTimeIndexItemAt(0, &item));
    }
  });
  for (uint64_t i = 0; i < kFrames; i += 3) {
    _CAN_RECORD frame{};
    ASSERT_TRUE(channel->GetRecord(i, &frame));
    EXPECT_EQ(1000 + 7 * i, static_cast<uint64_t>(frame.time_stamp));
  }
  counter.join();
}

TEST_F(ChannelDataTest, TimeItemsAndLastTime) {
  AppendFrame(3 * kSlot + 5);
  AppendFrame(4 * kSlot);
  WriteTimeItems();
  CChannelDataInfo* channel = Reopen();
  TimeIndexItem item{};
  ASSERT_EQ(6u, channel->GetTimeIndexCount());
  EXPECT_TRUE(channel->GetTimeIndexItemAt(-1, &item));
  EXPECT_EQ(0u, item.frame_number());
  EXPECT_TRUE(channel->GetTimeIndexItemAt(1'000'000 * static_cast<int64_t>(kSlot), &item));
  EXPECT_EQ(2u, item.frame_number());  // the last item: the total frame count
  EXPECT_TRUE(channel->GetTimeIndexItem(5, &item));
  EXPECT_FALSE(channel->GetTimeIndexItem(6, &item));
  EXPECT_EQ(4 * kSlot, channel->GetLastTime());  // no waveform records
  EXPECT_EQ(0u, reader_->GetChannelDataInfo(3)->GetLastTime());
  // An empty time file gives the zero item, and success.
  TimeIndexItem none{};
  none.set_frame_number(9);
  EXPECT_TRUE(reader_->GetChannelDataInfo(3)->GetTimeIndexItemAt(5, &none));
  EXPECT_EQ(0u, none.frame_word);
  EXPECT_EQ(0u, reader_->GetChannelDataInfo(3)->FindRecordByTime(5));
  EXPECT_EQ(-100, reader_->GetChannelDataInfo(3)->GetIndexProgress());
}

// An index whose group claims 2^32 - 1 entries in an idx file that reports 2^40 bytes, as a
// hostile remote store could: entry k lists frame k * 4096, with no words.
class HugeGroupFile final : public IFile {
 public:
  os::BOOL GetSize(int64_t* size) override { return *size = int64_t{1} << 40, 1; }
  os::BOOL SetSize(os::DWORD, os::DWORD) override { return 0; }
  os::BOOL Write(os::DWORD, os::DWORD, os::DWORD, const void*, os::OVERLAPPED*) override { return 0; }
  os::BOOL Read(os::DWORD low, os::DWORD high, os::DWORD length, void* buffer, os::OVERLAPPED*) override {
    const uint64_t at = (uint64_t{high} << 32) | low;
    largest_read = std::max<uint64_t>(largest_read, length);
    if (length > budget - bytes_read) return 0;
    bytes_read += length;
    auto* out = static_cast<FrameIndexEntry*>(buffer);
    for (uint64_t k = 0; k < length / sizeof(FrameIndexEntry); ++k) {
      out[k] = FrameIndexEntry::Make(kFrameTotal, 1, 0, (at / sizeof(FrameIndexEntry) + k) * 4096, 0, 0);
    }
    return 1;
  }
  os::HANDLE GetHandle() override { return os::INVALID_HANDLE_VALUE; }
  uint64_t largest_read = 0;
  uint64_t bytes_read = 0;
  // Reads beyond this many bytes in all fail.
  uint64_t budget = std::numeric_limits<uint64_t>::max();
};

class OneHeadFile final : public IFile {
 public:
  os::BOOL GetSize(int64_t* size) override { return *size = sizeof(IFrameIndexHead), 1; }
  os::BOOL SetSize(os::DWORD, os::DWORD) override { return 0; }
  os::BOOL Write(os::DWORD, os::DWORD, os::DWORD, const void*, os::OVERLAPPED*) override { return 0; }
  os::BOOL Read(os::DWORD low, os::DWORD, os::DWORD length, void* buffer, os::OVERLAPPED* overlapped) override {
    IFrameIndexHead head{};
    head.key = 7;
    head.entry_count = 0xFFFFFFFF;
    const size_t n = low < sizeof(head) ? std::min<size_t>(length, sizeof(head) - low) : 0;
    std::memcpy(buffer, reinterpret_cast<const uint8_t*>(&head) + low, n);
    if (overlapped != nullptr) overlapped->InternalHigh = n;
    return n == length ? 1 : 0;
  }
  os::HANDLE GetHandle() override { return os::INVALID_HANDLE_VALUE; }
};

class FinishedBuilder final : public IIndexBuild {
 public:
  double GetProgress() override { return 100; }
  os::BOOL SetFilter(const IndexFilter*) override { return 0; }
  os::BOOL GetFilter(IndexFilter*) override { return 0; }
  IFile* GetIdxFile() override { return nullptr; }
  IFile* GetHeadFile() override { return nullptr; }
  os::BOOL Start() override { return 0; }
  os::BOOL Stop() override { return 1; }
};

TEST_F(ChannelDataTest, QueryFrameIndexReadsAHugeGroupInPieces) {
  // Frames up to the last one the query below asks for.
  std::vector<_CAN_RECORD> frames(3 * 4096 + 1);
  for (size_t k = 0; k < frames.size(); ++k) frames[k].time_stamp = 5 + k;
  ASSERT_TRUE(writer_->AppendFrame(kChannel, frames.data(), static_cast<uint32_t>(frames.size() * sizeof(frames[0]))));
  CChannelDataInfo* channel = Reopen();
  FinishedBuilder builder;
  OneHeadFile head;
  HugeGroupFile idx;
  // The project's own builder comes back before the project closes.
  struct Restore {
    CChannelDataInfo* channel;
    IIndexBuild* real;
    ~Restore() {
      channel->SetIndexBuilder(real, real ? real->GetHeadFile() : nullptr, real ? real->GetIdxFile() : nullptr);
    }
  } restore{channel, channel->index_builder()};
  channel->SetIndexBuilder(&builder, &head, &idx);
  ASSERT_EQ(1u, channel->RefreshFrameIndex());

  std::vector<FrameIndexEntry> entries;
  std::vector<uint16_t> words;
  ASSERT_TRUE(channel->QueryFrameIndex(5000, 3 * 4096, 0, &entries, &words));
  ASSERT_EQ(3u, entries.size());  // the entries of frames 4096, 8192 and 12288
  for (size_t k = 0; k < entries.size(); ++k) EXPECT_EQ((k + 1) * 4096, entries[k].frame_number());
  EXPECT_TRUE(words.empty());
  EXPECT_LE(idx.largest_read, 1u << 20);

  // All of it: far more entries than the channel has frames. Refused before it is gathered, and
  // the caller's vectors stay as they were (a budget of reads ends the gathering of a query
  // that does not refuse it).
  idx.bytes_read = 0;
  idx.budget = 4u << 20;
  entries.assign(1, FrameIndexEntry::Make(kFrameTotal, 1, 0, 7, 0, 0));
  words.assign(2, 9);
  EXPECT_FALSE(channel->QueryFrameIndex(0, std::numeric_limits<uint64_t>::max(), 0, &entries, &words));
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(7u, entries[0].frame_number());
  EXPECT_EQ(std::vector<uint16_t>({9, 9}), words);
  EXPECT_LT(idx.bytes_read, 64u << 10);
}

}  // namespace
