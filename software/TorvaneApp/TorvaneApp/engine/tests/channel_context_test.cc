#include "TorvaneApp/TorvaneApp/engine/channel_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>

#include "TorvaneApp/TorvaneApp/engine/tests/recording_fixture.h"
#include "communication/channel_files.h"
#include "platform/os/file.h"
#include "platform/os/text.h"

namespace recording_test {
namespace {

using ChannelFilesTest = RecordingTest;

TEST_F(ChannelFilesTest, FramesAndTheirTimeItems) {
  struct Case {
    const char* name;
    std::vector<uint64_t> times;        // frame times, in order
    std::vector<uint64_t> item_frames;  // frame number of each time item after the run
  };
  const Case cases[] = {
      // 10 frames within the first item: 400 bytes; item 1 gets the count at the end.
      {"ten frames", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 10}},
      // The first frame opens every item up to its own.
      {"first frame at 25,000,000", {25000000}, {0, 0, 0, 1}},
      // A frame exactly on a boundary opens that item.
      {"first frame at 20,000,000", {20000000, 20000001}, {0, 0, 0, 2}},
      {"frames on both sides of boundaries", {5, 9999999, 10000000, 35000000}, {0, 2, 3, 3, 4}},
      // A run without frames still writes item 0.
      {"no frame", {}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_ = std::make_shared<RecordingContext>();
    ChannelContext& channel = Channel(3);
    ASSERT_TRUE(channel.Setup(3, project_.get(), 0, 0));
    for (uint64_t t : c.times) ASSERT_TRUE(channel.OnFrame(Frame(t)));
    ASSERT_TRUE(channel.Flush());
    const auto frames = Records<_CAN_RECORD>("can3.frame");
    ASSERT_EQ(c.times.size(), frames.size());
    for (size_t k = 0; k < frames.size(); ++k) EXPECT_EQ(c.times[k], frames[k].time_stamp) << k;
    const auto items = Records<TimeIndexItem>("can3.time");
    ASSERT_EQ(c.item_frames.size(), items.size());
    for (size_t k = 0; k < items.size(); ++k) {
      EXPECT_EQ(c.item_frames[k], items[k].frame_number()) << k;
      EXPECT_EQ(0u, items[k].frame_word & 0x3FFF) << k;
    }
    EXPECT_EQ(0u, FileBytes("can3.widx").size());
    EXPECT_EQ(0u, FileBytes("can3.phead").size());
    EXPECT_EQ(0u, FileBytes("can3.pidx").size());
  }
}

TEST_F(ChannelFilesTest, ErrorFramesCountPerItemAndForTheProject) {
  ChannelContext& channel = Channel(1);
  ASSERT_TRUE(channel.Setup(1, project_.get(), 0, 0));
  // Errors at 0.05 s and 0.06 s fall in item 0's interval: item 1 counts them.
  for (uint64_t t : {0ull, 5000000ull, 6000000ull, 15000000ull, 25000000ull}) {
    ASSERT_TRUE(channel.OnFrame(Frame(t, t == 5000000 || t == 6000000 || t == 25000000 ? 0x25 : 0)));
  }
  EXPECT_EQ(5u, channel.frames());
  EXPECT_EQ(3u, channel.error_frames());
  ASSERT_TRUE(channel.Flush());
  const auto items = Records<TimeIndexItem>("can1.time");
  ASSERT_EQ(4u, items.size());
  const uint32_t errors[] = {0, 2, 0, 0};  // item 3 is written with the frame count only
  for (size_t k = 0; k < items.size(); ++k) EXPECT_EQ(errors[k], items[k].error_count()) << k;
  uint64_t project_errors = 0;
  ASSERT_TRUE(project_->GetByteCount(1, &project_errors));
  EXPECT_EQ(3u, project_errors);
}

TEST_F(ChannelFilesTest, FlushDumpsTheRingCountersOnTheSystemDrive) {
  for (unsigned c : {0u, 1u}) {
    ASSERT_TRUE(Channel(c).Setup(c, project_.get(), c == 0 ? 2 : 0, 0));
    ASSERT_TRUE(Channel(c).OnFrame(Frame(1)));
    ASSERT_TRUE(Channel(c).Flush());
  }
  for (const char* name : {"frame_buffer.log", "time_buffer.log", "wave_idx_buffer.log"}) {
    SCOPED_TRACE(name);
    const std::string bytes = HostText(name);
    const auto text = os::Utf16LEBytesToUtf8(bytes.data(), bytes.size());
    ASSERT_TRUE(text.has_value());
    // One group per channel; one final write, no window move, no error.
    size_t groups = 0;
    for (size_t at = 0; (at = text->find("Save 0 time(s) (write ", at)) != std::string::npos; ++at) ++groups;
    EXPECT_EQ(2u, groups) << *text;
    EXPECT_EQ(0u, text->find("===================")) << *text;
    EXPECT_NE(std::string::npos, text->find("====================\nSave ")) << *text;
    EXPECT_NE(std::string::npos, text->find("with 0 time(s) Errors\n")) << *text;
  }
  // A channel without waveform dumps zero counters for its index ring.
  const std::string widx = HostText("wave_idx_buffer.log");
  const auto text = os::Utf16LEBytesToUtf8(widx.data(), widx.size());
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(std::string::npos, text->find("(write 1 times)"));
  EXPECT_NE(std::string::npos, text->find("(write 0 times)"));
}

TEST_F(ChannelFilesTest, DumpsAreSkippedWithoutASystemDrive) {
  fs::remove_all(machine_ / "c");
  ASSERT_TRUE(Channel(0).Setup(0, project_.get(), 0, 0));
  ASSERT_TRUE(Channel(0).OnFrame(Frame(1)));
  EXPECT_TRUE(Channel(0).Flush());
  EXPECT_EQ(40u, FileBytes("can0.frame").size());
}

TEST_F(ChannelFilesTest, FrameLinksBeforeTheirRecords) {
  // Record 7 linked by a frame but never written, and the newest entry: left out.
  ChannelContext& channel = Channel(0);
  ASSERT_TRUE(channel.Setup(0, project_.get(), 2, 100));
  channel.OnWaveRecord(Head(5, 100, 64), std::vector<uint8_t>(64, 1).data(), 0, 0, false);
  ASSERT_TRUE(channel.OnFrame(Frame(200, 0, 7)));
  ASSERT_TRUE(channel.Flush());
  auto entries = Records<_ADC_RECORD_INDEX_K>("can0.widx");
  ASSERT_EQ(7u, entries.size());
  EXPECT_EQ(100u, entries[5].time_stamp);

  // With a higher record after it, entry 7 is written with time 0 and only the link.
  context_ = std::make_shared<RecordingContext>();
  ChannelContext& again = Channel(0);
  ASSERT_TRUE(again.Setup(0, project_.get(), 2, 100));
  ASSERT_TRUE(again.OnFrame(Frame(100)));
  ASSERT_TRUE(again.OnFrame(Frame(200, 0, 7)));
  again.OnWaveRecord(Head(8, 300, 64), std::vector<uint8_t>(64, 1).data(), 128, 1, false);
  ASSERT_TRUE(again.Flush());
  entries = Records<_ADC_RECORD_INDEX_K>("can0.widx");
  ASSERT_EQ(9u, entries.size());
  EXPECT_EQ(0u, entries[7].time_stamp);
  EXPECT_EQ(1u, entries[7].frame_lo);
  EXPECT_EQ(0u, entries[7].wave_mode);
  EXPECT_EQ(0u, entries[7].count_a);
  EXPECT_EQ(300u, entries[8].time_stamp);
  EXPECT_EQ(2u, entries[8].wave_mode);
  EXPECT_EQ(64u, entries[8].count_a);
  EXPECT_EQ(128u, entries[8].offset_a_lo);
  EXPECT_EQ(1u, entries[8].disk_a);
}

TEST_F(ChannelFilesTest, ALaggingWriterLosesNoIndexEntry) {
  // Frame k links record k + 1; the writer enters each record only after the frames `lag`
  // records ahead of it have linked theirs and moved the index window on.
  constexpr uint64_t kRecords = 100000;
  for (const uint64_t lag : {uint64_t{0}, uint64_t{21000}, uint64_t{45000}}) {
    SCOPED_TRACE(::testing::Message() << "writer " << lag << " records behind");
    context_ = std::make_shared<RecordingContext>();
    ChannelContext& channel = Channel(0);
    ASSERT_TRUE(channel.Setup(0, project_.get(), 2, 100));
    const std::vector<uint8_t> samples(64, 1);
    uint64_t linked = 0;
    for (uint64_t r = 1; r <= kRecords; ++r) {
      for (; linked < std::min(r + lag, kRecords); ++linked) {
        ASSERT_TRUE(channel.OnFrame(Frame(linked * 10, 0, linked + 1)));
      }
      channel.OnWaveRecord(Head(r, r * 10, 64), samples.data(), r * 128, 1, false);
    }
    ASSERT_TRUE(channel.Flush());
    const ChannelRefusals refused = channel.refusals();
    EXPECT_EQ(0u, refused.wave_records + refused.frame_links);
    const auto entries = Records<_ADC_RECORD_INDEX_K>("can0.widx");
    ASSERT_EQ(kRecords + 1, entries.size());
    for (uint64_t r = 1; r <= kRecords; ++r) {
      const _ADC_RECORD_INDEX_K& e = entries[r];
      ASSERT_EQ(r * 10, e.time_stamp) << "record " << r;
      ASSERT_EQ(r - 1, e.frame_lo) << "record " << r;
      ASSERT_EQ(64u, e.count_a) << "record " << r;
      ASSERT_EQ(r * 128, e.offset_a_lo) << "record " << r;
      ASSERT_EQ(1u, e.disk_a) << "record " << r;
      ASSERT_EQ(2u, e.wave_mode) << "record " << r;
    }
  }
}

// No index entry reaches the file before the raw data of the record it names was synced: on a
// window move, for a record that came after its entry left the window, and at the end.
TEST_F(ChannelFilesTest, IndexEntriesFollowTheSyncOfTheirRawData) {
  ChannelContext& channel = Channel(0);
  ASSERT_TRUE(channel.Setup(0, project_.get(), 2, 100));
  IFile* raw = project_->GetWaveFile(0);
  std::set<uint64_t> unsynced;  // records entered since raw file 0 was last synced
  std::string step;
  std::vector<std::string> early;
  SetSyncHookForTesting([&](IFile* file) {
    if (file == raw) unsynced.clear();
  });
  os::SetFileFaultHookForTesting([&](const std::string& path, bool write, int64_t offset, os::DWORD length) {
    if (!write || !path.ends_with("can0.widx")) return os::ERROR_SUCCESS;
    const uint64_t first = static_cast<uint64_t>(offset) / 40;
    const uint64_t end = (static_cast<uint64_t>(offset) + length + 39) / 40;
    for (auto it = unsynced.lower_bound(first); it != unsynced.end() && *it < end; ++it) {
      early.push_back(step + ": entry " + std::to_string(*it));
    }
    return os::ERROR_SUCCESS;
  });
  const std::vector<uint8_t> samples(64, 1);
  auto enter = [&](uint64_t number) {
    unsynced.insert(number);
    channel.OnWaveRecord(Head(number, number * 10, 64), samples.data(), number * 128, 0, false);
  };
  const uint64_t n = comm::WaveIndexCache::kN;
  step = "window move";
  enter(2 * n - 10);
  ASSERT_TRUE(channel.OnFrame(Frame(3 * n * 10, 0, 3 * n)));  // moves the window past the record
  step = "record behind the window";
  enter(100);
  ASSERT_TRUE(channel.OnFrame(Frame(3 * n * 10 + 1)));
  step = "write through";
  ASSERT_TRUE(channel.WriteHeld());
  step = "end";
  enter(3 * n);
  ASSERT_TRUE(channel.Flush());
  SetSyncHookForTesting(nullptr);
  os::SetFileFaultHookForTesting(nullptr);
  EXPECT_TRUE(early.empty()) << early.size() << " early writes, the first: " << early.front();
  // Every record is in its entry all the same.
  const auto entries = Records<_ADC_RECORD_INDEX_K>("can0.widx");
  ASSERT_EQ(3 * n + 1, entries.size());
  for (uint64_t r : {uint64_t{100}, 2 * n - 10, 3 * n}) {
    EXPECT_EQ(r * 10, entries[r].time_stamp) << "record " << r;
    EXPECT_EQ(r * 128, entries[r].offset_a_lo) << "record " << r;
  }
}

// The raw files are synced with the index lock free: while a write through, a window move (by a
// frame's link on the reader thread or by a record on the writer thread) or the end syncs them,
// a live count and a live read of the index on another thread go on.
TEST_F(ChannelFilesTest, RawSyncsHoldUpNoOtherThreads) {
  const uint64_t n = comm::WaveIndexCache::kN;
  const std::vector<uint8_t> samples(64, 1);
  struct Case {
    const char* name;
    uint64_t unsynced;  // a record entered before, whose raw data the sync takes to the disk
    std::function<bool(ChannelContext&)> sync;
  };
  const Case cases[] = {
      {"write through", 1, [](ChannelContext& c) { return c.WriteHeld(); }},
      {"window move by a frame's link", 2 * n - 10,
       [n](ChannelContext& c) { return c.OnFrame(Frame(3 * n * 10, 0, 3 * n)); }},
      {"window move by a record", 2 * n - 10,
       [&](ChannelContext& c) {
         c.OnWaveRecord(Head(3 * n, 3 * n * 10, 64), samples.data(), 3 * n * 128, 0, false);
         return true;
       }},
      {"end of the run", 1, [](ChannelContext& c) { return c.Flush(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_ = std::make_shared<RecordingContext>();
    ChannelContext& channel = Channel(0);
    ASSERT_TRUE(channel.Setup(0, project_.get(), 2, 100));
    channel.OnWaveRecord(Head(c.unsynced, c.unsynced * 10, 64), samples.data(), c.unsynced * 128, 0, false);
    IFile* raw = project_->GetWaveFile(0);
    std::vector<std::future<int64_t>> others;  // ended after the sync, whatever it held
    int held_up = 0;
    SetSyncHookForTesting([&](IFile* file) {
      if (file != raw) return;
      others.push_back(std::async(std::launch::async, [&channel] {
        std::vector<_ADC_RECORD_INDEX_K> entries;
        channel.ReadWaveIndex(10, 0, &entries);
        return channel.PendingWaveCount();
      }));
      // A safety net only: the other thread waits for no lock of this one.
      if (others.back().wait_for(std::chrono::seconds(20)) != std::future_status::ready) ++held_up;
    });
    EXPECT_TRUE(c.sync(channel));
    SetSyncHookForTesting(nullptr);
    for (std::future<int64_t>& other : others) other.get();
    EXPECT_FALSE(others.empty()) << "the raw files were not synced";
    EXPECT_EQ(0, held_up) << "a live count waited for the raw files' sync";
  }
}

// A window move on one thread waits for the raw sync another thread has under way: the sync
// took the moved-over record from the unsynced ones, and its entry must still not reach the
// file before that sync is done.
TEST_F(ChannelFilesTest, AWindowMoveWaitsForTheRawSyncUnderWay) {
  const uint64_t n = comm::WaveIndexCache::kN;
  const uint64_t record = 2 * n - 10;  // entered before the sync; the move writes its entry
  const std::vector<uint8_t> samples(64, 1);
  const auto link = [n](ChannelContext& c) { ASSERT_TRUE(c.OnFrame(Frame(3 * n * 10, 0, 3 * n))); };
  struct Case {
    const char* name;
    std::function<void(ChannelContext&)> sync;  // syncs the raw files on its thread
    std::function<void(ChannelContext&)> move;  // moves the window past the record on another
  };
  const Case cases[] = {
      {"a write through syncs, a frame's link moves", [](ChannelContext& c) { EXPECT_TRUE(c.WriteHeld()); }, link},
      {"a frame's link syncs, a record moves", link,
       [&](ChannelContext& c) { c.OnWaveRecord(Head(3 * n, 3 * n * 10, 64), samples.data(), 3 * n * 128, 0, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_ = std::make_shared<RecordingContext>();
    ChannelContext& channel = Channel(0);
    ASSERT_TRUE(channel.Setup(0, project_.get(), 2, 100));
    channel.OnWaveRecord(Head(record, record * 10, 64), samples.data(), record * 128, 0, false);
    IFile* raw = project_->GetWaveFile(0);
    std::mutex mu;
    std::condition_variable cv;
    bool armed = true, held = false, waiting = false, moved = false, early = false;
    // The first sync of raw file 0 is held under way until the mover waits for it or is done.
    SetSyncHookForTesting([&](IFile* file) {
      std::unique_lock<std::mutex> lock(mu);
      if (file != raw || !armed) return;
      armed = false;
      held = true;
      cv.notify_all();
      cv.wait(lock, [&] { return !held; });
    });
    SetRawSyncWaitHookForTesting([&] {
      std::lock_guard<std::mutex> lock(mu);
      if (held) waiting = true;
      cv.notify_all();
    });
    os::SetFileFaultHookForTesting([&](const std::string& path, bool write, int64_t offset, os::DWORD length) {
      const uint64_t at = record * sizeof(_ADC_RECORD_INDEX_K), first = static_cast<uint64_t>(offset);
      if (write && path.ends_with("can0.widx") && first <= at && at < first + length) {
        std::lock_guard<std::mutex> lock(mu);
        if (held) early = true;
      }
      return os::ERROR_SUCCESS;
    });
    auto syncer = std::async(std::launch::async, [&] { c.sync(channel); });
    std::future<void> mover;
    bool met = false;
    {
      std::unique_lock<std::mutex> lock(mu);
      // Safety bounds only: each wait ends on an event of the other threads.
      if (cv.wait_for(lock, std::chrono::seconds(60), [&] { return held; })) {
        mover = std::async(std::launch::async, [&] {
          c.move(channel);
          std::lock_guard<std::mutex> moved_lock(mu);
          moved = true;
          cv.notify_all();
        });
        met = cv.wait_for(lock, std::chrono::seconds(60), [&] { return waiting || moved; });
      }
      held = false;
      cv.notify_all();
    }
    if (mover.valid()) mover.get();
    syncer.get();
    SetSyncHookForTesting(nullptr);
    SetRawSyncWaitHookForTesting(nullptr);
    os::SetFileFaultHookForTesting(nullptr);
    ASSERT_FALSE(armed) << "raw file 0 was not synced";
    EXPECT_TRUE(met) << "the move neither waited for the sync nor was made";
    EXPECT_FALSE(early) << "entry " << record << " was written while the sync of its raw data was under way";
    ASSERT_TRUE(channel.Flush());
    const auto entries = Records<_ADC_RECORD_INDEX_K>("can0.widx");
    ASSERT_LT(record, entries.size());
    EXPECT_EQ(record * 10, entries[record].time_stamp);
    EXPECT_EQ(record * 128, entries[record].offset_a_lo);
  }
}

TEST_F(ChannelFilesTest, WaveIndexEntryLocatesBothLines) {
  ChannelContext& channel = Channel(2);
  ASSERT_TRUE(channel.Setup(2, project_.get(), 1, 100));
  const uint64_t far = (uint64_t{0xABC} << 32) | 0x12345678;
  const std::vector<uint8_t> samples(200, 3);
  channel.OnWaveRecord(Head(3, 50, 200, 3), samples.data(), far, 1, true);
  channel.OnWaveRecord(Head(3, 50, 100, 2), samples.data(), 0x1000, 0, false);
  ASSERT_TRUE(channel.OnFrame(Frame(60, 0, 3)));
  EXPECT_EQ(3u, channel.highest_wave_number());
  ASSERT_TRUE(channel.Flush());
  const auto entries = Records<_ADC_RECORD_INDEX_K>("can2.widx");
  ASSERT_EQ(4u, entries.size());
  const _ADC_RECORD_INDEX_K& e = entries[3];
  EXPECT_EQ(50u, e.time_stamp);
  EXPECT_EQ(0u, e.frame_lo);
  EXPECT_EQ(1u, e.wave_mode);
  EXPECT_EQ(100u, e.count_a);
  EXPECT_EQ(0x1000u, e.offset_a_lo);
  EXPECT_EQ(0u, e.offset_a_hi);
  EXPECT_EQ(0u, e.disk_a);
  EXPECT_EQ(200u, e.count_b);
  EXPECT_EQ(0x12345678u, e.offset_b_lo);
  EXPECT_EQ(0xABCu, e.offset_b_hi);
  EXPECT_EQ(1u, e.disk_b);
  // The end writes the highest number into the next item (without the interval's counts).
  const auto items = Records<TimeIndexItem>("can2.time");
  ASSERT_EQ(2u, items.size());
  EXPECT_EQ(0u, items[0].wave_counts);
  EXPECT_EQ(3u, items[1].last_wave_number);
}

TEST_F(ChannelFilesTest, TwoHundredThousandFrames) {
  ChannelContext& channel = Channel(0);
  ASSERT_TRUE(channel.Setup(0, project_.get(), 0, 0));
  for (uint64_t k = 0; k < 200000; ++k) ASSERT_TRUE(channel.OnFrame(Frame(k * 1000)));
  EXPECT_EQ(131072u * 40, FileBytes("can0.frame").size());
  EXPECT_EQ(68928u, channel.PendingFrameCount());
  std::vector<_CAN_RECORD> frames;
  EXPECT_FALSE(channel.ReadFrames(10, 100000, &frames));
  ASSERT_TRUE(channel.ReadFrames(3, 131072, &frames));
  ASSERT_EQ(4u, frames.size());
  EXPECT_EQ(131072u * 1000, frames[0].time_stamp);
  ASSERT_TRUE(channel.Flush());
  const auto all = Records<_CAN_RECORD>("can0.frame");
  ASSERT_EQ(200000u, all.size());
  for (uint64_t k = 0; k < all.size(); ++k) ASSERT_EQ(k * 1000, all[k].time_stamp) << k;
  const auto items = Records<TimeIndexItem>("can0.time");
  ASSERT_EQ(21u, items.size());
  for (uint64_t k = 0; k < items.size(); ++k) EXPECT_EQ(k * 10000, items[k].frame_number()) << k;
}

TEST_F(ChannelFilesTest, SparseWaveformsFillTheTimeFileAtTheirPlaces) {
  ChannelContext& channel = Channel(0);
  ASSERT_TRUE(channel.Setup(0, project_.get(), 2, 100));
  const std::vector<uint8_t> samples(64, 9);
  const uint64_t kMs = 100000;
  for (uint64_t k = 0; k < 400000; ++k) {
    if (k == 10000) channel.OnWaveRecord(Head(1, 10000 * kMs, 64), samples.data(), 0, 0, false);
    ASSERT_TRUE(channel.OnFrame(Frame(k * kMs)));
  }
  // A record number far ahead moves the index ring past entry 1.
  channel.OnWaveRecord(Head(100000, 400000 * kMs, 64), samples.data(), 128, 1, false);
  // A frame that arrives late with its link to record 1.
  ASSERT_TRUE(channel.OnFrame(Frame(400000 * kMs, 0, 1)));
  ASSERT_TRUE(channel.Flush());
  EXPECT_FALSE(channel.write_failed());

  const auto items = Records<TimeIndexItem>("can0.time");
  ASSERT_EQ(4002u, items.size());
  for (uint64_t k = 0; k < items.size(); ++k) {
    // Waveform half: the highest record number before the item; item 101 counts the record
    // of 10 s; the end writes the highest number into the next item.
    const uint32_t last_wave = k <= 100 ? 0 : k <= 4000 ? 1 : 100000;
    ASSERT_EQ(last_wave, items[k].last_wave_number) << k;
    ASSERT_EQ(k == 101 ? 1u : 0u, items[k].wave_counts) << k;
    // Frame half, untouched by the waveform half written into the file later.
    const uint64_t frame = k <= 4000 ? k * 100 : 400001;
    ASSERT_EQ(frame, items[k].frame_number()) << k;
  }
  const auto entries = Records<_ADC_RECORD_INDEX_K>("can0.widx");
  ASSERT_EQ(100001u, entries.size());
  EXPECT_EQ(10000 * kMs, entries[1].time_stamp);
  EXPECT_EQ(400000u, entries[1].frame_lo);
  EXPECT_EQ(64u, entries[1].count_a);
  EXPECT_EQ(128u, entries[100000].offset_a_lo);
  const ChannelRefusals refused = channel.refusals();
  EXPECT_EQ(0u, refused.time_jumps + refused.wave_records + refused.frame_links);
}

TEST_F(ChannelFilesTest, AFailedWriteShiftsNothingAndIsReported) {
  ChannelContext& channel = Channel(0);
  ASSERT_TRUE(channel.Setup(0, project_.get(), 0, 0));
  const uint64_t kSpillAt = 3 * comm::FrameRecordCache::kN;
  for (uint64_t k = 0; k < kSpillAt; ++k) ASSERT_TRUE(channel.OnFrame(Frame(k)));
  int failures = 0;
  os::SetFileFaultHookForTesting([&](const std::string& path, bool write, int64_t, os::DWORD) -> os::DWORD {
    if (!write || path.find("can0.frame") == std::string::npos || failures > 0) return 0;
    ++failures;
    return os::ERROR_DISK_FULL;
  });
  // The window cannot move on: the frame is not taken.
  EXPECT_FALSE(channel.OnFrame(Frame(kSpillAt)));
  EXPECT_TRUE(channel.write_failed());
  EXPECT_EQ(kSpillAt, channel.frames());
  // Offered again, the write is retried.
  for (uint64_t k = kSpillAt; k < kSpillAt + 10; ++k) ASSERT_TRUE(channel.OnFrame(Frame(k)));
  EXPECT_EQ(1, failures);
  ASSERT_TRUE(channel.Flush());
  const auto frames = Records<_CAN_RECORD>("can0.frame");
  ASSERT_EQ(kSpillAt + 10, frames.size());
  for (uint64_t k = 0; k < frames.size(); ++k) ASSERT_EQ(k, frames[k].time_stamp) << k;
  const std::string dump = HostText("frame_buffer.log");
  const auto text = os::Utf16LEBytesToUtf8(dump.data(), dump.size());
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(std::string::npos, text->find("Save 1 time(s) (write 2 times) with 1 time(s) Errors")) << *text;
}

// The reader hands a channel its frames of a span together: the files are those that frames
// taken one by one make (frames, time items with error counts, waveform links), and a frame
// the ring refuses stops the span there, as it stops the one-by-one reader.
TEST_F(ChannelFilesTest, FramesTakenTogetherLeaveTheFilesOfFramesTakenOneByOne) {
  ChannelContext& single = Channel(1);
  ChannelContext& together = Channel(2);
  ASSERT_TRUE(single.Setup(1, project_.get(), 1, 100));
  ASSERT_TRUE(together.Setup(2, project_.get(), 1, 100));
  // Frames past the first window move, some with errors, some linked, across time items; every
  // third position of the buffer belongs to another channel.
  const uint64_t kSpillAt = 3 * comm::FrameRecordCache::kN;
  std::vector<_CAN_RECORD> buffer;
  std::vector<uint32_t> mine;
  for (uint64_t k = 0; k < kSpillAt + 5000; ++k) {
    if (k % 2 == 0) buffer.push_back(Frame(k * 7000, 0, 0));
    mine.push_back(static_cast<uint32_t>(buffer.size()));
    buffer.push_back(Frame(k * 5000, k % 97 == 0 ? 0x25 : 0, k % 10 == 3 ? k / 10 + 1 : 0));
  }
  EXPECT_EQ(kSpillAt, together.FrameRoom());
  for (uint32_t position : mine) ASSERT_TRUE(single.OnFrame(buffer[position]));
  for (size_t at = 0; at < mine.size();) {
    const size_t n = std::min<size_t>(1 + at % 3000, mine.size() - at);
    ASSERT_EQ(n, together.OnFrames(buffer.data(), mine.data() + at, n));
    at += n;
  }
  EXPECT_EQ(2 * comm::FrameRecordCache::kN - 5000, together.FrameRoom());
  EXPECT_EQ(single.frames(), together.frames());
  EXPECT_EQ(single.error_frames(), together.error_frames());
  ASSERT_TRUE(single.Flush());
  ASSERT_TRUE(together.Flush());
  for (const char* kind : {".frame", ".time", ".widx"}) {
    EXPECT_EQ(FileBytes(std::string("can1") + kind), FileBytes(std::string("can2") + kind)) << kind;
  }
  EXPECT_EQ(kSpillAt + 5000, Records<_CAN_RECORD>("can2.frame").size());
  uint64_t errors1 = 0, errors2 = 0;
  ASSERT_TRUE(project_->GetByteCount(1, &errors1));
  ASSERT_TRUE(project_->GetByteCount(2, &errors2));
  EXPECT_EQ(errors1, errors2);

  // A window move that fails: the frames before it are taken, it and those after it are not.
  context_ = std::make_shared<RecordingContext>();
  ChannelContext& channel = Channel(0);
  ASSERT_TRUE(channel.Setup(0, project_.get(), 0, 0));
  std::vector<uint32_t> first(kSpillAt - 3);
  for (uint32_t k = 0; k < first.size(); ++k) first[k] = mine[k];
  ASSERT_EQ(first.size(), channel.OnFrames(buffer.data(), first.data(), first.size()));
  EXPECT_EQ(3u, channel.FrameRoom());
  os::SetFileFaultHookForTesting([](const std::string& path, bool write, int64_t, os::DWORD) -> os::DWORD {
    return write && path.find("can0.frame") != std::string::npos ? os::ERROR_DISK_FULL : 0;
  });
  EXPECT_EQ(3u, channel.OnFrames(buffer.data(), mine.data() + first.size(), 10));
  EXPECT_TRUE(channel.write_failed());
  EXPECT_EQ(kSpillAt, channel.frames());
  EXPECT_EQ(0u, channel.FrameRoom());
  EXPECT_EQ(0u, channel.OnFrames(buffer.data(), mine.data() + kSpillAt, 7));
  os::SetFileFaultHookForTesting(nullptr);
  EXPECT_EQ(7u, channel.OnFrames(buffer.data(), mine.data() + kSpillAt, 7));
  EXPECT_EQ(kSpillAt + 7, channel.frames());
}

TEST_F(ChannelFilesTest, DeviceValuesOutOfBoundsAreLeftOut) {
  ChannelContext& channel = Channel(0);
  ASSERT_TRUE(channel.Setup(0, project_.get(), 2, 100));
  ASSERT_TRUE(channel.OnFrame(Frame(5)));
  // A time far beyond the jump bound: the frame is stored, the time index stays.
  ASSERT_TRUE(channel.OnFrame(Frame(uint64_t{1} << 62)));
  ASSERT_TRUE(channel.OnFrame(Frame(kItem + 1)));
  // A record number beyond the index ring's bound, and a link to one.
  const std::vector<uint8_t> samples(64, 1);
  channel.OnWaveRecord(Head(uint64_t{1} << 39, 20, 64), samples.data(), 0, 0, false);
  channel.OnWaveRecord(Head(uint64_t{1} << 39, uint64_t{1} << 62, 64), samples.data(), 0, 0, false);
  ASSERT_TRUE(channel.OnFrame(Frame(kItem + 2, 0, uint64_t{1} << 39)));
  const ChannelRefusals refused = channel.refusals();
  EXPECT_EQ(2u, refused.time_jumps);
  EXPECT_EQ(2u, refused.wave_records);
  EXPECT_EQ(1u, refused.frame_links);
  EXPECT_EQ(0u, channel.highest_wave_number());
  ASSERT_TRUE(channel.Flush());
  EXPECT_EQ(4u * 40, FileBytes("can0.frame").size());
  const auto items = Records<TimeIndexItem>("can0.time");
  ASSERT_EQ(3u, items.size());
  EXPECT_EQ(2u, items[1].frame_number());
  EXPECT_EQ(4u, items[2].frame_number());
  EXPECT_EQ(40u, FileBytes("can0.widx").size());
}

TEST_F(ChannelFilesTest, AClockJumpBeyondTheBoundRestartsTheTimeIndexThere) {
  ChannelContext& channel = Channel(0);
  ASSERT_TRUE(channel.Setup(0, project_.get(), 0, 0));
  const uint64_t jump = (comm::TimeIndexCache::kMaxJump + 10) * kItem;  // item number of the new time
  ASSERT_TRUE(channel.OnFrame(Frame(5)));
  // The first frame past the bound is taken as a corrupt stamp; the next one confirms the jump.
  for (uint64_t t : {jump + 3, jump + kItem + 3, jump + 2 * kItem + 1}) ASSERT_TRUE(channel.OnFrame(Frame(t)));
  EXPECT_EQ(1u, channel.refusals().time_jumps);
  ASSERT_TRUE(channel.Flush());
  EXPECT_EQ(4u * 40, FileBytes("can0.frame").size());

  // Items are read one by one: the gap makes the file large (and sparse).
  const std::filesystem::path time_file = ProjectFolder("P") / "can0.time";
  const uint64_t first = jump / kItem;
  ASSERT_EQ((first + 4) * sizeof(TimeIndexItem), std::filesystem::file_size(time_file));
  auto item = [&](uint64_t k) {
    TimeIndexItem read{};
    std::ifstream in(time_file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(k * sizeof(TimeIndexItem)));
    in.read(reinterpret_cast<char*>(&read), sizeof(read));
    return read.frame_word;
  };
  EXPECT_EQ(0u, item(first)) << "the refused frame's item stays unwritten";
  TimeIndexItem expected{};
  for (uint64_t n : {2u, 3u, 4u}) {
    expected.set_frame_number(n);
    EXPECT_EQ(expected.frame_word, item(first + n - 1)) << "item " << first + n - 1;
  }
}

}  // namespace
}  // namespace recording_test
