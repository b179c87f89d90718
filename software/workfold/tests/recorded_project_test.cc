// A recording from the simulator, written as the recording store defines its files, indexed by
// the store's own index builder and read back through the project store.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "communication/channel_files.h"
#include "platform/os/drives.h"
#include "workfold/channel_data_info.h"
#include "workfold/project.h"
#include "workfold/tests/workfold_fixture.h"

namespace {

using namespace workfold_test;

constexpr uint64_t kTimeSlot = kTimeIndexUnit;
// Only these CAN channels are enabled, and Record switches off the other five of the eight.
// Channels 0 and 2 match the wave configs Record enables, and they are the channels whose
// waveforms the test checks.
constexpr int kCanChannels[] = {0, 2, 5};

// A copy of one ADC record taken from a wave block: its header plus exactly byte_count sample
// bytes. Read-back waveforms are compared against it.
struct CapturedRecord {
  ADCRecordHead head;
  std::vector<uint8_t> samples;
};

// Record drives the simulator into project "X" and keeps frames_ and records_ as in-memory copies
// of what was stored. The test then treats these copies as the expected values.
class RecordedProjectTest : public WorkfoldTest {
 protected:
  void Record() {
    _PELMAR_CONFIG config{};
    config.selector = kConfigSelectAll;
    ASSERT_EQ(1, simulator_->GetConfig(config));
    // The selector is set again so that SetConfig applies every section, whatever GetConfig left
    // in the field.
    config.selector = kConfigSelectAll;
    for (int i = 0; i < 8; ++i) config.can[i].enable = 0;
    for (int i : kCanChannels) {
      config.can[i].enable = 1;
      config.can[i].btr = 0x1449;  // 100 kbit/s
      config.can[i].baud_rate = 100000;
    }
    for (int k = 0; k < 4; ++k) {
      _WAVE_CHNL_CONFIG& wave = config.wave[k];
      wave.enable = (k == 0 || k == 2) ? 1 : 0;
      wave.wave_mode = 0;  // two inputs
      wave.sample_rate = 1000000;
      wave.canh_sense = 32;
      wave.canh_offset = 128;
      wave.canl_sense = 32;
      wave.canl_offset = 100;
    }
    ASSERT_EQ(1, simulator_->SetConfig(config));

    IWorkspace* workspace = CreateWorkspace(store_);
    ProjectPtr project(workspace->OpenProject("X", 1));
    ASSERT_NE(nullptr, project);
    ASSERT_EQ(1, simulator_->StartRecord());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    uint64_t latest = 0;
    bool stopping = false;
    std::vector<_CAN_RECORD> batch(4096);
    // Each pass drains up to 4096 frames and at most one wave block. Stop is requested at 4.5
    // slots or after 20 s. The loop ends only after an empty pass finds the device idle with
    // nothing queued, so data arriving after StopRecord is still stored.
    for (;;) {
      const unsigned got = simulator_->ReadFrame(static_cast<uint32_t>(batch.size()), batch.data());
      for (unsigned i = 0; i < got; ++i) {
        const _CAN_RECORD& frame = batch[i];
        // Frames are kept in frames_ in the same order they are appended, because the test
        // compares stored record i with frames_[c][i].
        ASSERT_TRUE(project->AppendFrame(frame.channel, &frame, sizeof(frame)));
        frames_[frame.channel].push_back(frame);
        latest = std::max<uint64_t>(latest, frame.time_stamp);
      }
      uint8_t* block = nullptr;
      uint32_t length = 0;
      bool had_block = false;
      if (simulator_->BeginReadWave(block, length) && block != nullptr) {
        had_block = true;
        StoreBlock(project.get(), block, length);
        simulator_->FinishReadWave(block);
      }
      // The threshold is 4 * kTimeSlot + kTimeSlot / 2, which is 4.5 slots, half a slot of margin
      // past the four-slot minimum asserted after the loop.
      if (!stopping && (latest >= 4 * kTimeSlot + kTimeSlot / 2 || std::chrono::steady_clock::now() > deadline)) {
        simulator_->StopRecord();
        stopping = true;
      }
      if (stopping && got == 0 && !had_block) {
        unsigned status = 0;
        simulator_->GetDeviceStatus(status);
        if ((status & kDeviceStatusIdle) && simulator_->GetFrameCount() == 0 && simulator_->GetWaveBlockCount() == 0) {
          break;
        }
      }
      // The loop sleeps only after a pass that read nothing, so it does not spin while the device
      // is quiet.
      if (got == 0 && !had_block) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(latest, 4 * kTimeSlot) << "the recording must span four 0.1 s slots";
    // The project is closed before its workspace is released.
    project.reset();
    workspace->Release();
  }

  // The whole block goes to raw file 0; each record is listed in its input's wave index file.
  void StoreBlock(IProject* project, const uint8_t* block, uint32_t length) {
    // base is the size of raw file 0 before this append, so a record at offset at within the block
    // sits at base + at in the file.
    const uint64_t base = project->GetWaveFileSize(0);
    ASSERT_TRUE(project->AppendWave(0, block, length));
    uint64_t at = 0;
    // The walk continues while a whole header fits. An all-zero header marks the end of the filled
    // part, and a record whose samples would run past length also stops the walk.
    while (at + sizeof(ADCRecordHead) <= length) {
      CapturedRecord record;
      std::memcpy(&record.head, block + at, sizeof(ADCRecordHead));
      if (record.head.byte_count == 0 && record.head.record_number == 0 && record.head.time_stamp == 0) break;
      if (at + sizeof(ADCRecordHead) + record.head.byte_count > length) break;
      record.samples.assign(block + at + sizeof(ADCRecordHead),
                            block + at + sizeof(ADCRecordHead) + record.head.byte_count);
      WaveIdxRecord index{};
      index.record_number = record.head.record_number;
      index.time_stamp = record.head.time_stamp;
      index.sample_count = record.head.byte_count;
      const uint64_t where = base + at;
      index.location.offset_low = static_cast<uint32_t>(where);
      // The offset is split into two fields, with the top four bits of offset_word left clear. For
      // example, where = 0x100000010 gives offset_low 0x10 and offset_word 1.
      index.location.offset_word = static_cast<uint32_t>(where >> 32) & 0x0FFFFFFF;
      ASSERT_TRUE(project->AppendWaveIdx(record.head.input % 4, &index, sizeof(index)));
      const uint32_t bytes = record.head.byte_count;
      // A later record with the same {record number, input} pair replaces the earlier one.
      records_[{record.head.record_number, record.head.input % 4}] = std::move(record);
      // The walk advances by the stride the library defines for a record with this many sample
      // bytes.
      at += ADCRecordStride(bytes);
    }
  }

  std::map<int, std::vector<_CAN_RECORD>> frames_;
  std::map<std::pair<uint64_t, int>, CapturedRecord> records_;  // {record number, input}
};

TEST_F(RecordedProjectTest, WhatTheStoreBuildsReadsBackAsRecorded) {
  Record();
  ASSERT_TRUE(os::SetDiskSpaceForTesting('D', 64ull << 30, 128ull << 30));
  IWorkspace* workspace = CreateWorkspace(store_);
  ProjectPtr project(workspace->OpenProject("X", 3));
  ASSERT_NE(nullptr, project);

  for (int c : kCanChannels) {
    SCOPED_TRACE(c);
    auto* channel = static_cast<CChannelDataInfo*>(project->GetChannelDataInfo(c));
    const std::vector<_CAN_RECORD>& frames = frames_[c];
    ASSERT_FALSE(frames.empty());
    ASSERT_EQ(frames.size(), channel->GetRecordCount(1));

    // Rebuild the time and waveform indexes and build the identifier index: keys repeat.
    IndexFilter filter;
    filter.enable = 0;
    filter.size = 0x3FF;
    // ApplyFilter starts the index builds in the background, so progress is polled until it
    // reaches 100, failing after 60 s.
    ASSERT_TRUE(channel->ApplyFilter(&filter));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (channel->GetIndexProgress() < 100) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "index build never finished";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // Every stored record must read back byte-equal and in recording order.
    for (uint64_t i = 0; i < frames.size(); ++i) {
      _CAN_RECORD got;
      ASSERT_TRUE(channel->GetRecord(i, &got));
      ASSERT_EQ(0, std::memcmp(&got, &frames[i], sizeof(got))) << i;
    }

    // Every time item holds the first frame at or after its slot.
    const uint64_t items = channel->GetTimeIndexCount();
    ASSERT_GE(items, 4u);
    for (uint64_t k = 0; k < items; ++k) {
      TimeIndexItem item;
      ASSERT_TRUE(channel->GetTimeIndexItem(k, &item));
      // lower_bound relies on frames_ being non-decreasing in time_stamp. For example, k = 2
      // expects the index of the first frame at or after 2 * kTimeSlot.
      const auto first = std::lower_bound(frames.begin(), frames.end(), k * kTimeSlot,
                                          [](const _CAN_RECORD& f, uint64_t t) { return f.time_stamp < t; });
      EXPECT_EQ(static_cast<uint64_t>(first - frames.begin()), item.frame_number()) << k;
    }

    // Time searches against brute force.
    for (int64_t t = -1; t < static_cast<int64_t>(frames.back().time_stamp + kTimeSlot); t += 3'333'331) {
      uint64_t best = 0, best_distance = UINT64_MAX;
      for (uint64_t i = 0; i < frames.size(); ++i) {
        const int64_t d = static_cast<int64_t>(frames[i].time_stamp) - t;
        const uint64_t distance = d < 0 ? -d : d;
        // The comparison is <= so that on equal distance the later frame wins. For example, frames
        // at 10 and 20 with t = 15 pick the frame at 20.
        if (distance <= best_distance) {
          best = i;
          best_distance = distance;
        }
      }
      EXPECT_EQ(t <= 0 ? 0 : best, channel->FindRecordByTime(t)) << t;
    }

    // The waveforms of the channels that record them.
    if (c == 0 || c == 2) {
      ASSERT_EQ(1, channel->GetWaveMode());
      int checked = 0;
      for (const _CAN_RECORD& frame : frames) {
        // The loop uses continue, so once 50 frames are checked the remaining ones are only
        // skipped.
        if (!frame.has_wave || checked >= 50) continue;
        const auto a = records_.find({frame.wave_record, frame.wave_select2});
        const auto b = records_.find({frame.wave_record, frame.wave_select1});
        if (a == records_.end() || b == records_.end()) continue;  // its block was not handed out
        // The end is summed in 64 bits, so start plus length cannot wrap.
        const uint64_t end = uint64_t{frame.wave_start} + frame.wave_length;
        if (end > a->second.samples.size()) continue;  // reaches into the next record
        ++checked;
        // Location 1 is the channel's first input (the low one), location 0 its second.
        _CAN_RECORD copy = frame;
        uint8_t heads[128];
        std::vector<uint8_t> samples;
        ASSERT_TRUE(channel->ReadRecordWave(&copy, heads, &samples, 0));
        const std::vector<uint8_t>& low = b->second.samples;
        const std::vector<uint8_t>& high = a->second.samples;
        // t is the first input's record length. The channel read returns t samples of the second
        // input's record, then the t samples of the first input's record.
        const size_t t = low.size();
        ASSERT_EQ(2 * t, samples.size());
        EXPECT_TRUE(std::equal(high.begin(), high.begin() + std::min(t, high.size()), samples.begin()));
        EXPECT_TRUE(std::equal(low.begin(), low.end(), samples.begin() + t));

        copy = frame;
        ASSERT_TRUE(project->ReadFrameWave(&copy, heads, &samples, 0));
        // Read through the project, only the second input's record comes back, and its samples
        // take the first half.
        ASSERT_EQ(2 * high.size(), samples.size());
        EXPECT_TRUE(std::equal(high.begin(), high.end(), samples.begin()));
      }
      EXPECT_GT(checked, 0);
    }

    // The identifier index gives every frame back once, under its key.
    const uint32_t heads = channel->GetFrameIndexCount();
    ASSERT_GT(heads, 0u);
    std::vector<int> seen(frames.size(), 0);
    for (uint32_t h = 0; h < heads; ++h) {
      uint32_t key = 0;
      uint64_t reached = 0;
      ASSERT_TRUE(channel->GetFrameIndexHead(h, &key, &reached));
      std::vector<FrameIndexEntry> entries;
      std::vector<uint16_t> words;
      // Each kFrameList entry names frame_number, then count - 1 offsets from words starting at
      // low_field. For example, frame 100 with count 3 and words 4, 9 gives frames 100, 104 and
      // 109.
      ASSERT_TRUE(channel->QueryFrameIndex(0, 0, h, &entries, &words));
      uint64_t listed = 0;
      for (const FrameIndexEntry& entry : entries) {
        ASSERT_EQ(kFrameList, entry.kind()) << "a key repeats at most a few times per chunk";
        std::vector<uint64_t> numbers{entry.frame_number()};
        for (uint32_t w = 0; w + 1 < entry.count(); ++w)
          numbers.push_back(entry.frame_number() + words[entry.low_field() + w]);
        for (uint64_t n : numbers) {
          ASSERT_LT(n, frames.size());
          ++seen[n];
          ++listed;
          // Frames with a nonzero error_code are still counted, but their identifier is not
          // compared with the key.
          if (frames[n].body.error_code == 0) {
            EXPECT_EQ(key, frames[n].body.identifier & 0x3FF) << n;
          }
        }
      }
      // The count recorded in the head must equal the frames its entries list.
      EXPECT_EQ(reached, listed) << key;
    }
    // Across all keys, each frame must appear exactly once.
    for (uint64_t i = 0; i < frames.size(); ++i) EXPECT_EQ(1, seen[i]) << i;
  }
  project.reset();
  workspace->Release();
}

}  // namespace
