#include "communication/index/index_builder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "busforge/crc.h"
#include "communication/channel_files.h"
#include "communication/comm.h"
#include "communication/index/index_groups.h"
#include "communication/index/time_index_rebuild.h"
#include "communication/tests/host_files.h"
#include "communication/tests/test_doubles.h"
#include "platform/base/logging.h"
#include "platform/os/drives.h"
#include "platform/os/file.h"
#include "platform/os/testing/temp_machine_folder.h"

namespace comm {
namespace {

namespace fs = std::filesystem;

using test_files::ReadHostFile;

template <typename T>
void WriteRecords(const fs::path& path, const std::vector<T>& records) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(records.data()), static_cast<std::streamsize>(records.size() * sizeof(T)));
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

template <typename T>
std::vector<T> ReadRecords(const fs::path& path) {
  std::string bytes = ReadHostFile(path);
  std::vector<T> records(bytes.size() / sizeof(T));
  std::memcpy(records.data(), bytes.data(), records.size() * sizeof(T));
  return records;
}

// A recorded frame: identifier `id`, or an error frame when `error_code` is not 0.
_CAN_RECORD Frame(uint64_t time, uint32_t id, uint8_t error_code = 0) {
  _CAN_RECORD record{};
  record.time_stamp = time;
  record.body.extended = id > 0x7FF;
  record.body.dlc = 8;
  record.body.error_code = error_code;
  record.body.identifier = id;
  return record;
}

// Frames whose identifiers come from `id_of(n)`, one every millisecond; every 97th is an
// error frame with code 0x82.
std::vector<_CAN_RECORD> MakeRecording(uint64_t count, const std::function<uint32_t(uint64_t)>& id_of) {
  std::vector<_CAN_RECORD> frames;
  frames.reserve(count);
  for (uint64_t n = 0; n < count; ++n) {
    frames.push_back(Frame(n * 100000, id_of(n), n % 97 == 96 ? 0x82 : 0));
  }
  return frames;
}

uint32_t KeyOf(const _CAN_RECORD& frame, uint32_t mask) {
  if (frame.body.error_code != 0) return 0x80000000u | frame.body.error_code;
  return frame.body.identifier & mask;
}

using FramesByKey = std::map<uint32_t, std::vector<uint64_t>>;

FramesByKey ExpectedIndex(const std::vector<_CAN_RECORD>& frames, uint32_t mask) {
  FramesByKey expected;
  for (uint64_t n = 0; n < frames.size(); ++n) expected[KeyOf(frames[n], mask)].push_back(n);
  return expected;
}

// Reads canN.head and canN.idx the way a reader of the index does: kind 0 entries list their
// frames; kinds 1 and 2 name a chunk in which the frames of the key are looked up (and must
// agree with the entry's counts).
FramesByKey DecodeIndex(const fs::path& head_path, const fs::path& idx_path, const std::vector<_CAN_RECORD>& frames,
                        uint32_t mask) {
  FramesByKey found;
  const std::string idx = ReadHostFile(idx_path);
  uint32_t previous_key = 0;
  bool first_head = true;
  for (const IFrameIndexHead& head : ReadRecords<IFrameIndexHead>(head_path)) {
    EXPECT_TRUE(first_head || head.key > previous_key) << "heads out of key order";
    first_head = false;
    previous_key = head.key;
    const uint64_t bytes = uint64_t{head.entry_count} * 16 + uint64_t{head.word_count} * 2;
    EXPECT_LE(head.offset + bytes, idx.size());
    if (head.offset + bytes > idx.size()) continue;
    IndexGroup group;
    ParseGroup(reinterpret_cast<const uint8_t*>(idx.data()) + head.offset, head.entry_count, head.word_count, group);
    std::vector<uint64_t>& list = found[head.key];
    uint64_t running = 0;
    for (const FrameIndexEntry& entry : group.entries) {
      EXPECT_EQ(running, entry.earlier_count());
      running += entry.count();
      if (entry.kind() == kFrameList) {
        list.push_back(entry.frame_number());
        for (uint32_t w = 1; w < entry.count(); ++w) {
          list.push_back(entry.frame_number() + group.words.at(entry.low_field() + w - 1));
        }
        continue;
      }
      uint32_t quarters[4] = {0, 0, 0, 0};
      uint32_t n = 0;
      for (uint64_t f = entry.frame_number(); f < std::min<uint64_t>(frames.size(), entry.frame_number() + 4000); ++f) {
        if (KeyOf(frames[f], mask) != head.key) continue;
        list.push_back(f);
        ++quarters[(f - entry.frame_number()) / 1000];
        ++n;
      }
      EXPECT_EQ(entry.count(), n);
      if (entry.kind() == kFrameCounters) {
        for (int q = 0; q < 4; ++q) EXPECT_EQ(quarters[q], entry.quarter_counter(q)) << "quarter " << q;
      }
    }
    EXPECT_EQ(head.count(), running);
  }
  return found;
}

// Writes the checksum of an unfinished saved state into it, as the builder does.
void SignState(std::string& bytes) {
  const size_t at =
      bytes.size() - sizeof(IndexBuilderState) - sizeof(ImpBlockDescriptor) + offsetof(ImpBlockDescriptor, reserved1);
  std::memset(&bytes[at], 0, 4);
  const uint32_t crc = CRC32(bytes.data(), static_cast<uint32_t>(bytes.size()));
  std::memcpy(&bytes[at], &crc, 4);
}

TimeIndexItem Item(uint64_t frame_number, uint32_t errors, uint32_t last_wave = 0, uint32_t first_input = 0,
                   uint32_t second_input = 0) {
  TimeIndexItem item{};
  item.set_frame_number(frame_number);
  item.set_error_count(errors);
  item.last_wave_number = last_wave;
  item.set_wave_count(0, first_input);
  item.set_wave_count(1, second_input);
  return item;
}

std::string Describe(const TimeIndexItem& item) {
  std::ostringstream text;
  text << "{frame " << item.frame_number() << ", errors " << item.error_count() << ", wave " << item.last_wave_number
       << ", inputs " << item.wave_count(0) << "/" << item.wave_count(1) << "}";
  return text.str();
}

void ExpectItems(const std::vector<TimeIndexItem>& expected, const std::vector<TimeIndexItem>& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(0, std::memcmp(&expected[k], &actual[k], sizeof(TimeIndexItem)))
        << "item " << k << ": expected " << Describe(expected[k]) << ", got " << Describe(actual[k]);
  }
}

TEST(IndexGroupsTest, EntryKindFollowsTheFramesOfAKeyInAChunk) {
  struct Case {
    uint32_t frames;  // of one key, in the first thousand frames of the chunk
    uint32_t kind;
    uint32_t words;
  };
  for (Case c : {Case{1, kFrameList, 0}, Case{100, kFrameList, 99}, Case{101, kFrameCounters, 0},
                 Case{254, kFrameCounters, 0}, Case{255, kFrameTotal, 0}}) {
    SCOPED_TRACE(c.frames);
    IndexGroupMap groups;
    groups[7].frames = 0;
    std::vector<uint16_t> offsets(c.frames);
    for (uint32_t i = 0; i < c.frames; ++i) offsets[i] = static_cast<uint16_t>(3 + i);
    for (uint64_t chunk = 0; chunk < 2; ++chunk) {
      std::vector<uint32_t> keys(c.frames, 7);
      AppendChunkFrames(groups, chunk * 4000, keys.data(), offsets.data(), c.frames);
    }
    const IndexGroup& group = groups[7];
    ASSERT_EQ(2u, group.entries.size());
    const FrameIndexEntry& second = group.entries[1];
    EXPECT_EQ(c.kind, second.kind());
    EXPECT_EQ(c.frames, second.count());
    EXPECT_EQ(c.frames, second.earlier_count());
    EXPECT_EQ(2u * c.words, group.words.size());
    EXPECT_EQ(c.kind == kFrameList ? 4003u : 4000u, second.frame_number());
    if (c.kind == kFrameCounters) {
      EXPECT_EQ(c.frames, second.quarter_counter(0));
    }
    if (c.kind == kFrameList) {
      EXPECT_EQ(c.words, second.low_field());
    }
    EXPECT_EQ(2u * c.frames, group.FrameCount());
  }
}

TEST(IndexGroupsTest, ListsBeyondTheWordIndexRangeAreEnteredByCounters) {
  // A group whose word array has reached the 24-bit index range: a list entry could no longer
  // say where its words are, so the chunk is entered by its counters; the index stays true.
  struct Case {
    size_t words_before;
    uint32_t kind;
  };
  for (Case c : {Case{kMaxWordIndex, kFrameList}, Case{kMaxWordIndex + 1, kFrameCounters}}) {
    SCOPED_TRACE(c.words_before);
    IndexGroupMap groups;
    groups[7].words.resize(c.words_before);
    uint32_t keys[] = {7, 7, 7};
    const uint16_t offsets[] = {5, 6, 1500};
    AppendChunkFrames(groups, 8000, keys, offsets, 3);
    const IndexGroup& group = groups[7];
    ASSERT_EQ(1u, group.entries.size());
    const FrameIndexEntry& entry = group.entries[0];
    EXPECT_EQ(c.kind, entry.kind());
    EXPECT_EQ(3u, entry.count());
    if (c.kind == kFrameList) {
      EXPECT_EQ(kMaxWordIndex, entry.low_field());
      EXPECT_EQ(8005u, entry.frame_number());
      EXPECT_EQ(c.words_before + 2, group.words.size());
    } else {
      EXPECT_EQ(8000u, entry.frame_number());
      EXPECT_EQ(2u, entry.quarter_counter(0));
      EXPECT_EQ(1u, entry.quarter_counter(1));
      EXPECT_EQ(c.words_before, group.words.size());
    }
  }
}

TEST(IndexGroupsTest, ChunkSummariesMatchFrameByFrameSummaries) {
  // Frames appended group by group must give the index the frame-by-frame summaries give
  // (AppendChunk adds each frame to its key's ChunkSummary): lists, counters, totals, many
  // keys and few, one key's frames crowded into one thousand, and a short last chunk.
  struct Case {
    uint32_t keys;
    uint32_t crowded_key_share;  // per 1000 frames, frames of key 1 in offsets 1000-1399
  };
  for (Case c : {Case{1, 0}, Case{3, 0}, Case{40, 0}, Case{64, 500}, Case{3000, 0}, Case{3000, 900}, Case{100000, 0}}) {
    SCOPED_TRACE(c.keys);
    IndexGroupMap expected;
    IndexGroupMap by_group;  // the builder's path: frames through their group indexes
    std::mt19937 random(c.keys + c.crowded_key_share);
    for (uint64_t chunk = 0; chunk < 6; ++chunk) {
      const uint32_t frames = chunk == 5 ? 1234 : kFramesPerBlock;
      std::vector<uint32_t> keys;
      std::vector<uint16_t> offsets;
      std::vector<uint64_t> pairs;
      std::vector<ChunkCount> counts;
      for (uint32_t i = 0; i < frames; ++i) {
        if (random() % 7 == 0) continue;  // a frame out of range
        uint32_t key = static_cast<uint32_t>(random() % c.keys) * 2654435761u;
        if (i >= 1000 && i < 1400 && random() % 1000 < c.crowded_key_share) key = 1;
        keys.push_back(key);
        offsets.push_back(static_cast<uint16_t>(i));
        pairs.push_back(KeyOffset(key, i));
      }
      AppendChunk(expected, chunk * kFramesPerBlock, pairs, counts);
      AppendChunkFrames(by_group, chunk * kFramesPerBlock, keys.data(), offsets.data(), keys.size());
    }
    auto bytes = [](IndexGroupMap& groups, std::vector<IFrameIndexHead>& heads) {
      std::vector<uint8_t> out;
      EXPECT_TRUE(groups.WriteOut(100, 1000, heads, [&](const uint8_t* data, size_t size) {
        out.insert(out.end(), data, data + size);
        return true;
      }));
      return out;
    };
    std::vector<IFrameIndexHead> expected_heads;
    const std::vector<uint8_t> expected_bytes = bytes(expected, expected_heads);
    std::vector<IFrameIndexHead> actual_heads;
    EXPECT_EQ(expected_bytes, bytes(by_group, actual_heads));
    ASSERT_EQ(expected_heads.size(), actual_heads.size());
    EXPECT_EQ(0,
              std::memcmp(expected_heads.data(), actual_heads.data(), expected_heads.size() * sizeof(IFrameIndexHead)));
  }
}

TEST(IndexGroupsTest, LongRunsAndMixedAppendsMatchFrameByFrameSummaries) {
  // More frames than a map defers at once (its log then goes to the groups' arrays between two
  // goes), and deferred chunks taken turn about with chunks appended directly, must still give
  // the index the frame-by-frame summaries give.
  constexpr uint64_t kChunks = 270;  // 1.08 M frames
  IndexGroupMap expected;
  IndexGroupMap long_run;
  IndexGroupMap mixed;
  std::mt19937 random(17);
  for (uint64_t chunk = 0; chunk < kChunks; ++chunk) {
    std::vector<uint32_t> keys;
    std::vector<uint16_t> offsets;
    std::vector<uint64_t> pairs;
    std::vector<ChunkCount> counts;
    for (uint32_t i = 0; i < kFramesPerBlock; ++i) {
      // Key 1 crowds a thousand in every fifth chunk (counters), the others are spread (lists).
      const uint32_t key = chunk % 5 == 0 && i >= 2000 && i < 2300 ? 1 : 2 + static_cast<uint32_t>(random() % 300);
      keys.push_back(key);
      offsets.push_back(static_cast<uint16_t>(i));
      pairs.push_back(KeyOffset(key, i));
    }
    const uint64_t first = chunk * kFramesPerBlock;
    std::vector<uint64_t> pairs_copy = pairs;
    AppendChunk(expected, first, pairs, counts);
    std::vector<uint32_t> copy = keys;
    AppendChunkFrames(long_run, first, copy.data(), offsets.data(), copy.size());
    if (chunk % 3 == 2) {
      AppendChunk(mixed, first, pairs_copy, counts);
    } else {
      AppendChunkFrames(mixed, first, keys.data(), offsets.data(), keys.size());
    }
  }
  auto bytes = [](IndexGroupMap& groups, std::vector<IFrameIndexHead>& heads) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(groups.WriteOut(0, 1 << 20, heads, [&](const uint8_t* data, size_t size) {
      out.insert(out.end(), data, data + size);
      return true;
    }));
    return out;
  };
  std::vector<IFrameIndexHead> expected_heads;
  const std::vector<uint8_t> expected_bytes = bytes(expected, expected_heads);
  for (IndexGroupMap* groups : {&long_run, &mixed}) {
    std::vector<IFrameIndexHead> heads;
    EXPECT_TRUE(expected_bytes == bytes(*groups, heads));
    ASSERT_EQ(expected_heads.size(), heads.size());
    EXPECT_EQ(0, std::memcmp(expected_heads.data(), heads.data(), heads.size() * sizeof(IFrameIndexHead)));
  }
}

TEST(IndexGroupsTest, PartsWrittenTogetherMatchOneMap) {
  // A pass taken in parts side by side must give the index one map taking every chunk gives:
  // keys met in some parts only, lists, counters and totals, keys beyond an upper bound or a
  // number of keys left out, and key 1 with so many words that in later parts its lists and totals become counter
  // entries (its lists every third chunk, totals and counters between).
  struct Case {
    uint32_t keys;
    uint32_t parts;
    size_t threads;
    uint32_t upper_key;
    size_t max_keys;
    size_t words_before;  // of key 1, before the first chunk
  };
  for (Case c : {Case{3000, 3, 3, 0xFFFFFFFF, SIZE_MAX, 0}, Case{40, 4, 2, 0xFFFFFFFF, SIZE_MAX, 0},
                 Case{100000, 2, 1, 50000, SIZE_MAX, 0}, Case{5000, 3, 2, 0xFFFFFFFF, 1000, 0},
                 Case{64, 3, 3, 0xFFFFFFFF, SIZE_MAX, kMaxWordIndex - 100}}) {
    SCOPED_TRACE(c.keys);
    IndexGroupMap whole;
    std::vector<std::unique_ptr<IndexGroupMap>> parts;
    for (uint32_t part = 0; part < c.parts; ++part) {
      parts.push_back(std::make_unique<IndexGroupMap>());
      if (part > 0) parts.back()->SetLaterPart();
    }
    if (c.words_before != 0) {
      whole[1].words.resize(c.words_before);
      (*parts[0])[1].words.resize(c.words_before);
    }
    std::mt19937 random(c.keys);
    constexpr uint64_t kChunks = 12;
    for (uint64_t chunk = 0; chunk < kChunks; ++chunk) {
      const uint32_t frames = chunk == kChunks - 1 ? 1234 : kFramesPerBlock;
      std::vector<uint32_t> keys;
      std::vector<uint16_t> offsets;
      for (uint32_t i = 0; i < frames; ++i) {
        const bool key1 = chunk % 3 == 0   ? i < 3000 && i % 50 == 0
                          : chunk % 3 == 1 ? i < 600 && i % 2 == 0
                                           : i % 25 == 0;
        if (!key1 && random() % 7 == 0) continue;  // a frame out of range
        keys.push_back(key1 ? 1 : 2 + static_cast<uint32_t>(random() % c.keys));
        offsets.push_back(static_cast<uint16_t>(i));
      }
      std::vector<uint32_t> copy = keys;
      AppendChunkFrames(whole, chunk * kFramesPerBlock, copy.data(), offsets.data(), copy.size());
      IndexGroupMap& part = *parts[chunk * c.parts / kChunks];
      AppendChunkFrames(part, chunk * kFramesPerBlock, keys.data(), offsets.data(), keys.size());
    }
    auto bytes = [&](const std::vector<IndexGroupMap*>& maps, size_t threads, std::vector<IFrameIndexHead>& heads) {
      std::vector<uint8_t> out;
      EXPECT_TRUE(IndexGroupMap::WriteOut(maps, c.upper_key, c.max_keys, 100, 4096, threads, heads,
                                          [&](const uint8_t* data, size_t size) {
                                            out.insert(out.end(), data, data + size);
                                            return true;
                                          }));
      return out;
    };
    std::vector<IFrameIndexHead> expected_heads;
    const std::vector<uint8_t> expected = bytes({&whole}, 1, expected_heads);
    std::vector<IndexGroupMap*> maps;
    for (auto& part : parts) maps.push_back(part.get());
    std::vector<IFrameIndexHead> actual_heads;
    EXPECT_TRUE(expected == bytes(maps, c.threads, actual_heads));
    ASSERT_EQ(expected_heads.size(), actual_heads.size());
    if (c.max_keys != SIZE_MAX) {
      EXPECT_EQ(c.max_keys, actual_heads.size());
    }
    EXPECT_EQ(0,
              std::memcmp(expected_heads.data(), actual_heads.data(), expected_heads.size() * sizeof(IFrameIndexHead)));
    if (c.words_before != 0) {
      // Key 1's later lists did become counter entries.
      const IndexGroup& group = whole[1];
      EXPECT_EQ(kFrameCounters, group.entries.back().kind());
      EXPECT_GT(group.words.size(), kMaxWordIndex);
    }
  }
}

// A store on a temporary data disk D: with one project folder "proj".
class IndexBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_folder_ = std::make_unique<os::testing::TempMachineFolder>("index_builder_test");
    ASSERT_TRUE(machine_folder_->ok());
    machine_ = machine_folder_->path();
    ASSERT_FALSE(machine_folder_->AddDrive('D', "d").empty());
    os::SetDiskSpaceForTesting('D', 8ull << 30, 16ull << 30);
    // Other tests of the store put factories of their own in place.
    RegisterLocalIndexBuilderFactory();
    store_ = CreateComm("file\\D:\\pelmar\\", 1);
    ASSERT_NE(nullptr, store_);
    fs::create_directories(project());
  }

  void TearDown() override {
    if (store_) store_->Release();
    machine_folder_.reset();
  }

  std::unique_ptr<os::testing::TempMachineFolder> machine_folder_;

  fs::path project(const std::string& name = "proj") const { return machine_ / "d" / "pelmar" / name; }
  fs::path file(const std::string& kind, int channel = 0, const std::string& name = "proj") const {
    return project(name) / ("can" + std::to_string(channel) + "." + kind);
  }

  IIndexBuild* Builder(int channel = 0, const std::string& name = "proj") {
    return store_->CreateIndexBuilder(name + "\\can" + std::to_string(channel) + ".", channel);
  }

  // Waits for the build to end. The bound only keeps a build that never ends from hanging the
  // run: a large build under a sanitizer on a loaded machine takes well over ten seconds.
  static bool WaitIdle(IIndexBuild* builder) {
    auto* local = dynamic_cast<CIndexBuilderLocal*>(builder);
    if (!local) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (local->running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !local->running();
  }

  // Runs one whole build and gives the builder back.
  void BuildOnce(int channel = 0, const std::string& name = "proj", const IndexFilter* filter = nullptr) {
    IIndexBuild* builder = Builder(channel, name);
    ASSERT_NE(nullptr, builder);
    if (filter) {
      ASSERT_TRUE(builder->SetFilter(filter));
    }
    ASSERT_TRUE(builder->Start());
    ASSERT_TRUE(WaitIdle(builder));
    EXPECT_DOUBLE_EQ(100.0, builder->GetProgress());
    EXPECT_TRUE(store_->ReleaseIndexBuilder(builder));
  }

  // No time index: a build rebuilds it first.
  void WriteTimeIndexEmpty(int channel = 0, const std::string& name = "proj") {
    WriteBytes(file("time", channel, name), "");
  }

  // A time index that is present, so that a build skips the rebuild.
  void WriteTimeIndex(int channel = 0, const std::string& name = "proj") {
    WriteRecords(file("time", channel, name), std::vector<TimeIndexItem>{Item(0, 0)});
  }

  fs::path machine_;
  IComm* store_ = nullptr;
};

TEST_F(IndexBuilderTest, BuildFindsEveryFrameOfEachKey) {
  // Over three chunks: 0x100 in every other frame (past 254 per thousand: totals), 0x200 in
  // every 30th (more than 100 per chunk: counters), a few keys with one or two frames per
  // chunk (lists), error frames, and a partial record at the end that is ignored.
  std::vector<_CAN_RECORD> frames = MakeRecording(10500, [](uint64_t n) -> uint32_t {
    if (n % 2 == 0) return 0x100;
    if (n % 30 == 1) return 0x200;
    if (n % 1999 == 3) return 0x1ABCDEF0;  // extended, beyond 0x7FF
    return 0x300 + static_cast<uint32_t>(n % 7);
  });
  WriteRecords(file("frame"), frames);
  { std::ofstream(file("frame"), std::ios::binary | std::ios::app) << std::string(17, '\x55'); }
  WriteTimeIndex();

  struct Case {
    uint32_t mask;
  };
  for (Case c : {Case{0x1FFFFFFF}, Case{0x7FF}}) {
    SCOPED_TRACE(c.mask);
    IndexFilter filter{0, c.mask, nullptr};
    // An older index, longer than the new one, is overwritten and cut to the new groups.
    WriteBytes(file("idx"), std::string(1 << 20, '\x5A'));
    BuildOnce(0, "proj", &filter);
    EXPECT_EQ(ExpectedIndex(frames, c.mask), DecodeIndex(file("head"), file("idx"), frames, c.mask));
    uint64_t group_bytes = 0;
    for (const IFrameIndexHead& head : ReadRecords<IFrameIndexHead>(file("head"))) {
      group_bytes += uint64_t{head.entry_count} * 16 + uint64_t{head.word_count} * 2;
    }
    EXPECT_EQ(group_bytes, fs::file_size(file("idx")));
    // A finished build leaves only the filter in its state and nothing spilled.
    EXPECT_EQ(12u, fs::file_size(file("filter")));
    EXPECT_EQ(0u, fs::file_size(file("imp")));

    // A new builder for the channel reports the finished build at once, with its filter.
    IIndexBuild* again = Builder();
    ASSERT_NE(nullptr, again);
    EXPECT_DOUBLE_EQ(100.0, again->GetProgress());
    IndexFilter out{};
    ASSERT_TRUE(again->GetFilter(&out));
    EXPECT_EQ(0u, out.enable);
    EXPECT_EQ(c.mask, out.size);
    EXPECT_EQ(nullptr, out.data);
    store_->ReleaseIndexBuilder(again);
  }
}

TEST_F(IndexBuilderTest, ManyKeysTakeSeveralPasses) {
  // More keys than a pass keeps: the index still holds every one of them, in key order.
  std::vector<_CAN_RECORD> frames =
      MakeRecording(100000, [](uint64_t n) { return static_cast<uint32_t>((n * 7919) % 80021) + 1; });
  WriteRecords(file("frame"), frames);
  WriteTimeIndex();
  BuildOnce();
  FramesByKey expected = ExpectedIndex(frames, 0x1FFFFFFF);
  ASSERT_GT(expected.size(), CIndexBuilderLocal::kMaxGroups);
  EXPECT_EQ(expected, DecodeIndex(file("head"), file("idx"), frames, 0x1FFFFFFF));
}

TEST_F(IndexBuilderTest, KeysOfLaterPartsOnlyAreKeptInLaterPasses) {
  // The recording is taken in parts side by side; together they hold more keys than a pass
  // keeps, so a second pass takes the largest keys, of which the first part holds none.
  std::vector<_CAN_RECORD> frames = MakeRecording(112500, [](uint64_t n) {
    return n < 37500 ? 1 + static_cast<uint32_t>(n % 10) : 100 + static_cast<uint32_t>(n - 37500);
  });
  for (_CAN_RECORD& frame : frames) frame.body.error_code = 0;  // no error key, which is the largest
  WriteRecords(file("frame"), frames);
  WriteTimeIndex();
  BuildOnce();
  FramesByKey expected = ExpectedIndex(frames, 0x1FFFFFFF);
  ASSERT_GT(expected.size(), CIndexBuilderLocal::kMaxGroups);
  EXPECT_EQ(expected, DecodeIndex(file("head"), file("idx"), frames, 0x1FFFFFFF));
}

TEST_F(IndexBuilderTest, ResumeAfterStopGivesTheUninterruptedResult) {
  std::vector<_CAN_RECORD> frames = MakeRecording(
      300000, [](uint64_t n) { return static_cast<uint32_t>((n * 7919) % 20011) % (n % 3 ? 40 : 20011); });
  for (const char* name : {"whole", "pieces"}) {
    fs::create_directories(project(name));
    WriteRecords(file("frame", 0, name), frames);
    WriteTimeIndex(0, name);
  }
  BuildOnce(0, "whole");

  // Stop and start again until the build is done, each time with a new builder object. The
  // recording spans several read chunks, so a stop mostly lands inside the build; when a busy
  // machine let the build finish before any stop did, it is run again from scratch.
  int unfinished_stops = 0;
  for (int attempt = 0; attempt < 20 && unfinished_stops == 0; ++attempt) {
    for (const char* kind : {"imp", "filter", "head", "idx"}) fs::remove(file(kind, 0, "pieces"));
    for (int round = 0; round < 2000; ++round) {
      IIndexBuild* builder = Builder(0, "pieces");
      ASSERT_NE(nullptr, builder);
      if (builder->GetProgress() == 100.0) {
        store_->ReleaseIndexBuilder(builder);
        break;
      }
      // Stopped once the build has got further than where it was resumed.
      const double resumed_at = builder->GetProgress();
      ASSERT_TRUE(builder->Start());
      auto* local = dynamic_cast<CIndexBuilderLocal*>(builder);
      for (int wait = 0; wait < 20000 && local->running() && builder->GetProgress() <= resumed_at; ++wait) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      EXPECT_TRUE(builder->Stop());
      const double progress = builder->GetProgress();
      store_->ReleaseIndexBuilder(builder);
      std::string state = ReadHostFile(file("filter", 0, "pieces"));
      ASSERT_GE(state.size(), 12u);
      uint32_t pending = 0;
      std::memcpy(&pending, state.data(), 4);
      if (pending != 0) {
        ++unfinished_stops;
        // Never reported or saved as finished while it is not.
        EXPECT_LT(progress, 100.0);
        EXPECT_EQ(12u + 40u + 36u, state.size());
      } else {
        EXPECT_DOUBLE_EQ(100.0, progress);
      }
    }
  }
  EXPECT_GT(unfinished_stops, 0);
  EXPECT_EQ(fs::file_size(file("head", 0, "whole")), fs::file_size(file("head", 0, "pieces")));
  EXPECT_TRUE(ReadHostFile(file("head", 0, "whole")) == ReadHostFile(file("head", 0, "pieces")));
  EXPECT_TRUE(ReadHostFile(file("idx", 0, "whole")) == ReadHostFile(file("idx", 0, "pieces")));
  EXPECT_EQ(ExpectedIndex(frames, 0x1FFFFFFF),
            DecodeIndex(file("head", 0, "pieces"), file("idx", 0, "pieces"), frames, 0x1FFFFFFF));
}

TEST_F(IndexBuilderTest, FlippedBitsInTheSpilledStateCountAsNoState) {
  std::vector<_CAN_RECORD> frames =
      MakeRecording(60000, [](uint64_t n) { return static_cast<uint32_t>((n * 7919) % 20011) % (n % 3 ? 40 : 20011); });
  WriteRecords(file("frame"), frames);
  WriteTimeIndex();
  // A build stopped with groups spilled, kept as it was left.
  std::string filter;
  std::string imp;
  for (int attempt = 0; attempt < 200 && imp.empty(); ++attempt) {
    IndexFilter all{0, 0x1FFFFFFF, nullptr};
    IIndexBuild* builder = Builder();
    ASSERT_NE(nullptr, builder);
    ASSERT_TRUE(builder->SetFilter(&all));
    ASSERT_TRUE(builder->Start());
    auto* local = dynamic_cast<CIndexBuilderLocal*>(builder);
    for (int wait = 0; wait < 20000 && local->running() && builder->GetProgress() <= 0.0; ++wait) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    builder->Stop();
    store_->ReleaseIndexBuilder(builder);
    if (fs::file_size(file("imp")) > 0) {
      filter = ReadHostFile(file("filter"));
      imp = ReadHostFile(file("imp"));
    }
  }
  ASSERT_FALSE(imp.empty()) << "no stop left a spilled block";
  const std::string head = ReadHostFile(file("head"));
  const std::string idx = ReadHostFile(file("idx"));

  struct Flip {
    const char* what;
    bool in_filter;
    size_t byte;
  };
  const Flip flips[] = {
      {"first entry of the spill", false, 3},
      {"a word in the middle of the spill", false, imp.size() / 2},
      {"last head of the spill", false, imp.size() - 10},
      {"position in the state", true, filter.size() - 30},
      {"upper key bound in the state", true, filter.size() - 26},
      {"descriptor in the state", true, 12 + 9},
  };
  for (const Flip& flip : flips) {
    SCOPED_TRACE(flip.what);
    std::string damaged_filter = filter;
    std::string damaged_imp = imp;
    (flip.in_filter ? damaged_filter : damaged_imp)[flip.byte] ^= 0x10;
    WriteBytes(file("filter"), damaged_filter);
    WriteBytes(file("imp"), damaged_imp);
    WriteBytes(file("head"), head);
    WriteBytes(file("idx"), idx);
    IIndexBuild* builder = Builder();
    ASSERT_NE(nullptr, builder);
    ASSERT_TRUE(builder->Start());
    ASSERT_TRUE(WaitIdle(builder));
    EXPECT_DOUBLE_EQ(100.0, builder->GetProgress());
    store_->ReleaseIndexBuilder(builder);
    EXPECT_EQ(ExpectedIndex(frames, 0x1FFFFFFF), DecodeIndex(file("head"), file("idx"), frames, 0x1FFFFFFF));
  }
}

TEST_F(IndexBuilderTest, AFailedIndexWriteFailsTheBuild) {
  // canN.idx is written in pieces, the last still under way while the next is filled: a piece that
  // cannot be written, the first or the last, ends the build unfinished, and a later build
  // writes the whole index.
  std::vector<_CAN_RECORD> frames =
      MakeRecording(300000, [](uint64_t n) { return static_cast<uint32_t>((n * 7919) % 3001); });
  WriteRecords(file("frame"), frames);
  WriteTimeIndex();
  BuildOnce();
  const FramesByKey expected = ExpectedIndex(frames, 0x1FFFFFFF);
  ASSERT_EQ(expected, DecodeIndex(file("head"), file("idx"), frames, 0x1FFFFFFF));
  const int64_t idx_size = static_cast<int64_t>(fs::file_size(file("idx")));
  ASSERT_GT(idx_size, 2 << 20);  // several pieces
  struct Case {
    int64_t failing_byte;
  };
  for (Case c : {Case{0}, Case{idx_size - 1}}) {
    SCOPED_TRACE(c.failing_byte);
    os::SetFileFaultHookForTesting([&](const std::string& path, bool write, int64_t offset, os::DWORD length) {
      const bool hit = write && path.ends_with("can0.idx") && offset <= c.failing_byte &&
                       c.failing_byte < offset + static_cast<int64_t>(length);
      return hit ? os::ERROR_DISK_FULL : os::ERROR_SUCCESS;
    });
    IIndexBuild* builder = Builder();
    ASSERT_NE(nullptr, builder);
    ASSERT_TRUE(builder->Start());
    ASSERT_TRUE(WaitIdle(builder));
    EXPECT_LT(builder->GetProgress(), 100.0);
    EXPECT_TRUE(store_->ReleaseIndexBuilder(builder));
    os::SetFileFaultHookForTesting(nullptr);
    BuildOnce();
    EXPECT_EQ(expected, DecodeIndex(file("head"), file("idx"), frames, 0x1FFFFFFF));
  }
}

TEST_F(IndexBuilderTest, ReleaseDuringABuildStopsTheWorker) {
  std::vector<_CAN_RECORD> frames = MakeRecording(200000, [](uint64_t n) { return static_cast<uint32_t>(n % 50); });
  WriteRecords(file("frame"), frames);
  // Without a time index the worker rebuilds it first: releasing may land in either phase.
  for (int round = 0; round < 4; ++round) {
    IIndexBuild* builder = Builder();
    ASSERT_NE(nullptr, builder);
    IndexFilter filter{0, 0x1FFFFFFF, nullptr};
    ASSERT_TRUE(builder->SetFilter(&filter));
    ASSERT_TRUE(builder->Start());
    // A running build keeps its filter.
    if (dynamic_cast<CIndexBuilderLocal*>(builder)->running()) {
      EXPECT_EQ(0, builder->SetFilter(&filter));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(round));
    EXPECT_TRUE(store_->ReleaseIndexBuilder(builder));
  }
  // The store itself released with a build running.
  IIndexBuild* builder = Builder();
  ASSERT_NE(nullptr, builder);
  ASSERT_TRUE(builder->Start());
  store_->Release();
  store_ = CreateComm("file\\D:\\pelmar\\", 1);
  ASSERT_NE(nullptr, store_);

  // Whatever was left, a later build completes both indexes.
  BuildOnce();
  EXPECT_EQ(ExpectedIndex(frames, 0x1FFFFFFF), DecodeIndex(file("head"), file("idx"), frames, 0x1FFFFFFF));
  EXPECT_GT(fs::file_size(file("time")), 0u);
}

TEST_F(IndexBuilderTest, DamagedStateCountsAsNoState) {
  std::vector<_CAN_RECORD> frames = MakeRecording(9000, [](uint64_t n) { return static_cast<uint32_t>(n % 13); });
  WriteRecords(file("frame"), frames);
  WriteTimeIndex();

  auto state = [](uint32_t pending, uint32_t enable, uint32_t size, const std::string& data,
                  const ImpBlockDescriptor* block, const IndexBuilderState* counters) {
    std::string bytes(12, '\0');
    std::memcpy(&bytes[0], &pending, 4);
    std::memcpy(&bytes[4], &enable, 4);
    std::memcpy(&bytes[8], &size, 4);
    bytes += data;
    if (block) bytes.append(reinterpret_cast<const char*>(block), sizeof(*block));
    if (counters) bytes.append(reinterpret_cast<const char*>(counters), sizeof(*counters));
    // Signed as the builder signs its own, so that each case meets the check it is about.
    if (block && counters) SignState(bytes);
    return bytes;
  };
  ImpBlockDescriptor block{};
  block.position = 160000;
  block.upper_key = 0xFFFFFFFF;
  block.head_count = 1;
  block.head_offset = 0;
  IndexBuilderState counters{0xFFFFFFFF, 0, 0xFFFFFFFF, 160000, 9000 * 40, 40.0};
  // Within what the frames read could fill, beyond the 64-byte spill file of its row.
  ImpBlockDescriptor far_block = block;
  far_block.head_offset = 1000;
  IndexBuilderState past_end = counters;
  past_end.position = past_end.end + 40;
  IndexBuilderState other_source = counters;
  other_source.end += 40;
  IndexBuilderState no_span = counters;
  no_span.key_span = 0;
  IndexBuilderState bad_progress = counters;
  bad_progress.progress = std::nan("");
  IndexBuilderState reversed = counters;
  reversed.lower_key = 7;
  reversed.upper_key = 6;

  // A block that claims gigabytes of groups in a sparse spill file: refused before anything
  // is allocated for it.
  ImpBlockDescriptor huge_block = block;
  huge_block.head_offset = 0xF0000000u;
  ImpBlockDescriptor many_heads = block;
  many_heads.head_count = 0x100000;

  // Each row names the check that must refuse it (the reason the builder logs), so a row
  // refused for another reason shows.
  struct Case {
    const char* what;
    const char* guard;
    std::string filter;
    std::string imp;
    uint64_t imp_size = 0;  // grown (sparse) to this size when larger
  };
  const Case cases[] = {
      {"too short", "too short", std::string(5, '\x01'), ""},
      {"many pending blocks", "pending block count out of range", state(7, 0, kNoFilterSize, "", &block, &counters),
       ""},
      {"pending block cut off", "size does not match its counts", state(1, 0, kNoFilterSize, "", &block, nullptr), ""},
      {"filter size beyond the file", "filter size out of range", state(0, 1, 4000, "abc", nullptr, nullptr), ""},
      {"huge filter size", "filter size out of range", state(0, 1, 0xFFFFFFF0, "", nullptr, nullptr), ""},
      {"block beyond the spill file", "block beyond the spill file",
       state(1, 0, kNoFilterSize, "", &far_block, &counters), std::string(64, '\0')},
      {"heads beyond the spill file", "block beyond the spill file", state(1, 0, kNoFilterSize, "", &block, &counters),
       std::string(10, '\0')},
      {"position past the end", "counters out of range", state(1, 0, kNoFilterSize, "", &block, &past_end), ""},
      {"saved for another source", "the source changed", state(1, 0, kNoFilterSize, "", &block, &other_source), ""},
      {"zero key span", "counters out of range", state(1, 0, kNoFilterSize, "", &block, &no_span), ""},
      {"progress not a number", "counters out of range", state(1, 0, kNoFilterSize, "", &block, &bad_progress), ""},
      {"reversed key bounds", "counters out of range", state(1, 0, kNoFilterSize, "", &block, &reversed), ""},
      {"huge block in a sparse spill file", "more group data than frames read",
       state(1, 0, kNoFilterSize, "", &huge_block, &counters), "", 8ull << 30},
      {"more heads than a build holds", "more groups than a build holds",
       state(1, 0, kNoFilterSize, "", &many_heads, &counters), "", 64ull << 20},
  };
  // A group head whose entries lie beyond its block.
  IFrameIndexHead wild{};
  wild.key = 3;
  wild.offset = 0;
  wild.entry_count = 0x10000000;
  std::string wild_imp(reinterpret_cast<const char*>(&wild), sizeof(wild));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(file("filter"), c.filter);
    WriteBytes(file("imp"), c.imp);
    if (c.imp_size > c.imp.size()) fs::resize_file(file("imp"), c.imp_size);
    WriteBytes(file("head"), "");
    WriteBytes(file("idx"), "");
    logging::ScopedLogCapture log;
    IIndexBuild* builder = Builder();
    ASSERT_NE(nullptr, builder);
    EXPECT_LT(builder->GetProgress(), 100.0);
    ASSERT_TRUE(builder->Start());
    ASSERT_TRUE(WaitIdle(builder));
    EXPECT_TRUE(log.Contains(std::string(": ") + c.guard)) << "not refused by: " << c.guard;
    EXPECT_DOUBLE_EQ(100.0, builder->GetProgress());
    store_->ReleaseIndexBuilder(builder);
    EXPECT_EQ(ExpectedIndex(frames, 0x1FFFFFFF), DecodeIndex(file("head"), file("idx"), frames, 0x1FFFFFFF));
  }
  {
    SCOPED_TRACE("group beyond its block");
    WriteBytes(file("filter"), state(1, 0, 0x1FFFFFFF, "", &block, &counters));
    WriteBytes(file("imp"), wild_imp);
    WriteBytes(file("head"), "");
    WriteBytes(file("idx"), "");
    BuildOnce();
    EXPECT_EQ(ExpectedIndex(frames, 0x1FFFFFFF), DecodeIndex(file("head"), file("idx"), frames, 0x1FFFFFFF));
  }
}

TEST_F(IndexBuilderTest, EmptyOrFilteredSourcesFinish) {
  // No frames at all.
  WriteTimeIndex();
  BuildOnce();
  EXPECT_EQ(0u, fs::file_size(file("head")));

  // An enabled filter: this library defines no rules for it, so nothing is kept, but the
  // build ends and the filter data are kept with the state.
  WriteRecords(file("frame"), MakeRecording(5000, [](uint64_t n) { return static_cast<uint32_t>(n % 5); }));
  uint8_t data[4] = {1, 2, 3, 4};
  IndexFilter filter{1, 4, data};
  BuildOnce(0, "proj", &filter);
  EXPECT_EQ(0u, fs::file_size(file("head")));
  IIndexBuild* builder = Builder();
  ASSERT_NE(nullptr, builder);
  IndexFilter out{};
  ASSERT_TRUE(builder->GetFilter(&out));
  EXPECT_EQ(1u, out.enable);
  ASSERT_EQ(4u, out.size);
  ASSERT_NE(nullptr, out.data);
  EXPECT_EQ(0, std::memcmp(data, out.data, 4));
  delete[] out.data;
  // Filter data that are missing or too large are refused.
  IndexFilter missing{1, 4, nullptr};
  EXPECT_EQ(0, builder->SetFilter(&missing));
  IndexFilter huge{1, CIndexBuilderLocal::kMaxFilterData + 1, data};
  EXPECT_EQ(0, builder->SetFilter(&huge));
  store_->ReleaseIndexBuilder(builder);
}

TEST_F(IndexBuilderTest, PrefixAndStartRefusals) {
  EXPECT_EQ(nullptr, store_->CreateIndexBuilder("proj\\can1.", 0));
  EXPECT_EQ(nullptr, store_->CreateIndexBuilder("proj\\can0.", 8));
  EXPECT_EQ(nullptr, store_->CreateIndexBuilder("proj\\can0", 0));
  EXPECT_EQ(nullptr, store_->CreateIndexBuilder("..\\can0.", 0));
  EXPECT_EQ(nullptr, store_->CreateIndexBuilder("proj\\sub\\can0.", 0));
  EXPECT_EQ(nullptr, CIndexBuilderLocal::Create(store_, "", "proj\\can3.", 2));
  EXPECT_EQ(nullptr, CIndexBuilderLocal::Create(store_, "", "proj/can3.", 3));

  IIndexBuild* builder = Builder(3);
  ASSERT_NE(nullptr, builder);
  EXPECT_EQ(builder, Builder(3));
  EXPECT_TRUE(store_->ReleaseIndexBuilder(builder));

  // Less than 1 GiB free.
  os::SetDiskSpaceForTesting('D', (1ull << 30) - 1, 16ull << 30);
  EXPECT_EQ(0, builder->Start());
  os::SetDiskSpaceForTesting('D', 8ull << 30, 16ull << 30);

  // The project being recorded.
  test_doubles::CANNotifyController controller;
  store_->SetCANController(&controller);
  ASSERT_TRUE(store_->CreateDirectory("live"));
  IIndexBuild* live = Builder(0, "live");
  ASSERT_NE(nullptr, live);
  controller.SetRecording(true);
  EXPECT_EQ(0, live->Start());
  EXPECT_EQ(0u, fs::file_size(file("time", 0, "live")));
  controller.SetRecording(false);
  EXPECT_EQ(1, live->Start());
  EXPECT_TRUE(WaitIdle(live));
  store_->ReleaseIndexBuilder(live);
  store_->ReleaseIndexBuilder(builder);
  store_->SetCANController(nullptr);
}

TEST_F(IndexBuilderTest, PrimaryIndexBlocksAndDamagedOnes) {
  // Block 0: key 0x10 at offsets 5 and 9 (kind 0), key 0x20 at 1, 2, 3000 (kind 1), error key
  // 0x82 counted per quarter (kind 2), key 0x30 counted (kind 3).
  // Block 1: a kind 1 range running backwards: the block is skipped.
  // Block 2: beyond the end of canN.pidx: skipped.
  // Block 3: key 0x10 at offset 3999 and a word offset of 4000: skipped.
  // Block 4: key 0x10 alone at offset 7.
  std::string pidx;
  std::vector<PrimaryIndexHead> heads;
  auto block = [&](const std::vector<PrimaryIndexEntry>& entries, const std::vector<uint16_t>& words) {
    heads.push_back(
        PrimaryIndexHead{pidx.size(), static_cast<uint16_t>(entries.size()), static_cast<uint16_t>(words.size())});
    pidx.append(reinterpret_cast<const char*>(entries.data()), entries.size() * sizeof(PrimaryIndexEntry));
    pidx.append(reinterpret_cast<const char*>(words.data()), words.size() * 2);
  };
  auto entry = [](uint32_t key, uint32_t kind, bool error, uint16_t a, uint16_t b) {
    return PrimaryIndexEntry{PrimaryIndexEntry::MakeKeyWord(key, kind, error), a, b};
  };
  PrimaryIndexEntry counters = entry(0x82, kPrimaryCounters, true, 0, 0);
  std::memcpy(&counters.a, "\x01\x00\x02\x03", 4);
  PrimaryIndexEntry count = entry(0x30, kPrimaryCount, false, 0, 0);
  const uint32_t thirty = 30;
  std::memcpy(&count.a, &thirty, 4);
  const uint16_t words_at = 4 * 8;
  block({entry(0x10, kPrimaryOffsets, false, 5, 9), entry(0x20, kPrimaryWords, false, words_at, words_at + 6), counters,
         count},
        {1, 2, 3000});
  block({entry(0x10, kPrimaryWords, false, 8 + 2, 8)}, {4});
  heads.push_back(PrimaryIndexHead{1u << 20, 1, 0});
  block({entry(0x10, kPrimaryOffsets, false, 3999, 3999), entry(0x11, kPrimaryWords, false, 16, 18)}, {4000});
  block({entry(0x10, kPrimaryOffsets, false, 7, 7)}, {});
  WriteRecords(file("phead"), heads);
  WriteBytes(file("pidx"), pidx);
  WriteTimeIndex();
  BuildOnce();

  std::map<uint32_t, std::vector<FrameIndexEntry>> found;
  const std::string idx = ReadHostFile(file("idx"));
  for (const IFrameIndexHead& head : ReadRecords<IFrameIndexHead>(file("head"))) {
    IndexGroup group;
    ASSERT_LE(head.offset + head.entry_count * 16u + head.word_count * 2u, idx.size());
    ParseGroup(reinterpret_cast<const uint8_t*>(idx.data()) + head.offset, head.entry_count, head.word_count, group);
    found[head.key] = group.entries;
    if (head.key == 0x20) {
      EXPECT_EQ((std::vector<uint16_t>{1, 2999}), group.words);
    }
    if (head.key == 0x10) {
      EXPECT_EQ((std::vector<uint16_t>{4}), group.words);
    }
  }
  ASSERT_EQ(4u, found.size());
  ASSERT_EQ(2u, found[0x10].size());
  EXPECT_EQ(5u, found[0x10][0].frame_number());
  EXPECT_EQ(2u, found[0x10][0].count());
  EXPECT_EQ(4u * 4000 + 7, found[0x10][1].frame_number());
  ASSERT_EQ(1u, found[0x20].size());
  EXPECT_EQ(1u, found[0x20][0].frame_number());
  EXPECT_EQ(3u, found[0x20][0].count());
  ASSERT_EQ(1u, found[0x80000082].size());
  EXPECT_EQ(uint32_t{kFrameCounters}, found[0x80000082][0].kind());
  EXPECT_EQ(6u, found[0x80000082][0].count());
  EXPECT_EQ(3u, found[0x80000082][0].quarter_counter(3));
  ASSERT_EQ(1u, found[0x30].size());
  EXPECT_EQ(uint32_t{kFrameTotal}, found[0x30][0].kind());
  EXPECT_EQ(30u, found[0x30][0].count());
}

TEST_F(IndexBuilderTest, TimeIndexRebuildMatchesItemsByHand) {
  const uint64_t kTick = 10000000;  // 0.1 s
  // On and off the 0.1 s boundaries; the frame at 0.25 s is an error frame.
  std::vector<_CAN_RECORD> frames = {Frame(kTick / 2, 1), Frame(kTick, 2), Frame(kTick * 5 / 2, 3, 0x82),
                                     Frame(kTick * 5 / 2, 4), Frame(3 * kTick, 5)};
  WriteRecords(file("frame"), frames);
  // Waveform index files of channel 0's two inputs.
  WaveIdxRecord first0{0, kTick / 5, 100, 0, {0x10, 0x1 | (1u << 28)}};
  WaveIdxRecord first1{1, kTick * 3 / 2, 0, 0, {0x20, 0}};
  WaveIdxRecord second0{0, kTick / 5, 100, 0, {0x30, 0x2 | (3u << 28)}};
  WriteRecords(project() / "wave0.idx", std::vector<WaveIdxRecord>{first0, first1});
  WriteRecords(project() / "wave1.idx", std::vector<WaveIdxRecord>{second0});
  // Channel 4 has no waveform side; channel 2 has none of its waveform index files.
  WriteRecords(file("frame", 4), std::vector<_CAN_RECORD>{Frame(kTick / 20, 1), Frame(kTick * 5 / 2, 2)});
  WriteRecords(file("frame", 2), std::vector<_CAN_RECORD>{});
  for (int channel : {0, 2, 4}) BuildOnce(channel);

  // Item k: frames before k x 0.1 s, error frames of the 0.1 s before, waveform half as
  // filled by the records from k x 0.1 s on; after the last record of a stream its items repeat
  // its final value (the highest waveform record number, 1, from item 2 on); the last item
  // holds the totals only.
  ExpectItems({Item(0, 0, 0, 0, 0), Item(1, 0, 0, 1, 1), Item(2, 0, 1), Item(4, 1, 1), Item(5, 0, 1)},
              ReadRecords<TimeIndexItem>(file("time")));
  std::vector<_ADC_RECORD_INDEX_K> widx = ReadRecords<_ADC_RECORD_INDEX_K>(file("widx"));
  ASSERT_EQ(2u, widx.size());
  EXPECT_EQ(kTick / 5, widx[0].time_stamp);
  EXPECT_EQ(1u, widx[0].wave_mode);
  EXPECT_EQ(0u, widx[0].frame_lo);
  EXPECT_EQ(100u, widx[0].count_a);
  EXPECT_EQ(0x10u, widx[0].offset_a_lo);
  EXPECT_EQ(1u, widx[0].offset_a_hi);
  EXPECT_EQ(1u, widx[0].disk_a);
  EXPECT_EQ(100u, widx[0].count_b);
  EXPECT_EQ(0x30u, widx[0].offset_b_lo);
  EXPECT_EQ(2u, widx[0].offset_b_hi);
  EXPECT_EQ(3u, widx[0].disk_b);
  EXPECT_EQ(kTick * 3 / 2, widx[1].time_stamp);
  EXPECT_EQ(0x20u, widx[1].offset_a_lo);

  // The example of the channel file layouts: frames at 0.05 s and 0.25 s.
  ExpectItems({Item(0, 0), Item(1, 0), Item(1, 0), Item(2, 0)}, ReadRecords<TimeIndexItem>(file("time", 4)));
  EXPECT_FALSE(fs::exists(file("widx", 4)) && fs::file_size(file("widx", 4)) != 0);
  // No frames and no waveform files: one item for time 0 and one zero waveform record.
  ExpectItems({Item(0, 0)}, ReadRecords<TimeIndexItem>(file("time", 2)));
  EXPECT_EQ(std::string(40, '\0'), ReadHostFile(file("widx", 2)));
}

TEST_F(IndexBuilderTest, TimeIndexRebuildFromALateClockOrigin) {
  // Time stamps count from the clock's origin, so a recording starts well past item 0: frames
  // and waveform records both start at 1000 s, further than the caches' window reaches.
  const uint64_t kTick = 10000000;
  const uint64_t kOrigin = 10000 * kTick;
  WriteRecords(file("frame"),
               std::vector<_CAN_RECORD>{Frame(kOrigin + kTick / 2, 1), Frame(kOrigin + kTick * 5 / 2, 2)});
  WaveIdxRecord first0{0, kOrigin + kTick / 5, 100, 0, {0x10, 0}};
  WaveIdxRecord first1{1, kOrigin + kTick * 3 / 2, 100, 0, {0x20, 0}};
  WaveIdxRecord second0{0, kOrigin + kTick / 5, 100, 0, {0x30, 0}};
  WriteRecords(project() / "wave0.idx", std::vector<WaveIdxRecord>{first0, first1});
  WriteRecords(project() / "wave1.idx", std::vector<WaveIdxRecord>{second0});
  // Channel 4: a second frame more than a week after the first is taken for a corrupt one.
  const uint64_t kWeek = 7ull * 24 * 3600 * 100000000;
  WriteRecords(file("frame", 4), std::vector<_CAN_RECORD>{Frame(10 * kTick, 1), Frame(10 * kTick + 2 * kWeek, 2)});
  for (int channel : {0, 4}) BuildOnce(channel);

  std::vector<TimeIndexItem> items = ReadRecords<TimeIndexItem>(file("time"));
  ASSERT_EQ(10004u, items.size());
  const std::vector<TimeIndexItem> leading(items.begin(), items.begin() + 10001);
  ExpectItems(std::vector<TimeIndexItem>(10001, Item(0, 0)), leading);
  ExpectItems({Item(1, 0, 0, 1, 1), Item(1, 0, 1), Item(2, 0, 1)},
              std::vector<TimeIndexItem>(items.begin() + 10001, items.end()));
  std::vector<_ADC_RECORD_INDEX_K> widx = ReadRecords<_ADC_RECORD_INDEX_K>(file("widx"));
  ASSERT_EQ(2u, widx.size());
  EXPECT_EQ(0x10u, widx[0].offset_a_lo);
  EXPECT_EQ(0x30u, widx[0].offset_b_lo);
  EXPECT_EQ(0x20u, widx[1].offset_a_lo);

  std::vector<TimeIndexItem> refused = ReadRecords<TimeIndexItem>(file("time", 4));
  ASSERT_EQ(12u, refused.size());
  ExpectItems({Item(0, 0), Item(1, 0)}, std::vector<TimeIndexItem>(refused.begin() + 10, refused.end()));
}

TEST_F(IndexBuilderTest, TimeIndexItemsPastAStreamsEndRepeatItsFinalValue) {
  const uint64_t kTick = 10000000;  // 0.1 s
  // Both cases run past the time cache's window (3000 items), which the ended stream's half
  // must keep up with.
  {
    SCOPED_TRACE("frames end first");
    // Two frames in the first 0.2 s; waveform records every second for 400 s.
    WriteRecords(file("frame"), std::vector<_CAN_RECORD>{Frame(kTick / 2, 1), Frame(kTick * 3 / 2, 2, 0x82)});
    std::vector<WaveIdxRecord> first;
    for (uint64_t n = 0; n <= 400; ++n) first.push_back(WaveIdxRecord{n, n * 10 * kTick + kTick / 5, 10, 0, {0, 0}});
    WriteRecords(project() / "wave0.idx", first);
    WriteRecords(project() / "wave1.idx", std::vector<WaveIdxRecord>{{0, kTick / 5, 10, 0, {0, 0}}});
    BuildOnce();
    std::vector<TimeIndexItem> items = ReadRecords<TimeIndexItem>(file("time"));
    ASSERT_EQ(4002u, items.size());
    for (size_t k = 2; k < items.size(); ++k) {
      ASSERT_EQ(2u, items[k].frame_number()) << "item " << k;
      ASSERT_EQ(0u, items[k].error_count()) << "item " << k;
    }
    ExpectItems({Item(2, 0, 399), Item(2, 0, 400)}, std::vector<TimeIndexItem>(items.end() - 2, items.end()));
  }
  {
    SCOPED_TRACE("waveform records end first");
    WriteTimeIndexEmpty();
    std::vector<_CAN_RECORD> frames;
    for (uint64_t n = 0; n < 400; ++n) frames.push_back(Frame(n * 10 * kTick + kTick / 2, 1));
    WriteRecords(file("frame"), frames);
    WriteRecords(project() / "wave0.idx", std::vector<WaveIdxRecord>{{5, kTick / 5, 10, 0, {0, 0}}});
    WriteRecords(project() / "wave1.idx", std::vector<WaveIdxRecord>{{4, kTick / 5, 10, 0, {0, 0}}});
    BuildOnce();
    std::vector<TimeIndexItem> items = ReadRecords<TimeIndexItem>(file("time"));
    ASSERT_EQ(3992u, items.size());
    for (size_t k = 1; k < items.size(); ++k) {
      ASSERT_EQ(5u, items[k].last_wave_number) << "item " << k;
      ASSERT_EQ(0u, items[k].wave_counts) << "item " << k;
    }
    ExpectItems({Item(400, 0, 5)}, std::vector<TimeIndexItem>(items.end() - 1, items.end()));
  }
}

TEST_F(IndexBuilderTest, ImplausibleNumbersEndTheRebuildAsCorruptWithoutFillingTheDisk) {
  const uint64_t kTick = 10000000;
  const uint64_t kDay = 24 * 36000 * kTick;
  struct Case {
    const char* what;
    std::vector<_CAN_RECORD> frames;
    std::vector<WaveIdxRecord> first;
  };
  const Case cases[] = {
      // Each step below the week a single step may jump, but far more than six frames fill.
      {"frames six days apart",
       {Frame(kTick, 1), Frame(6 * kDay, 2), Frame(12 * kDay, 3), Frame(18 * kDay, 4), Frame(24 * kDay, 5)},
       {{0, kTick, 10, 0, {0, 0}}}},
      {"waveform record number far beyond the records", {Frame(kTick, 1)}, {{0xFFFFFFFFull, kTick, 10, 0, {0, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteTimeIndexEmpty();
    WriteRecords(file("frame"), c.frames);
    WriteRecords(project() / "wave0.idx", c.first);
    WriteRecords(project() / "wave1.idx", std::vector<WaveIdxRecord>{{0, kTick, 10, 0, {0, 0}}});
    IIndexBuild* builder = Builder();
    ASSERT_NE(nullptr, builder);
    ASSERT_TRUE(builder->Start());
    ASSERT_TRUE(WaitIdle(builder));
    EXPECT_LT(builder->GetProgress(), 100.0);
    store_->ReleaseIndexBuilder(builder);
    EXPECT_EQ(0u, fs::file_size(file("time")));
    EXPECT_EQ(0u, fs::file_size(file("widx")));
  }
}

TEST_F(IndexBuilderTest, StoppedRebuildStopsInLeadingItemsAndResumesToTheSameFiles) {
  // A first frame half a day past the clock's origin: some 430,000 leading items. The stop is
  // seen while they are filled (here at the time cache's first flush), not after them.
  const uint64_t kTick = 10000000;
  const uint64_t kLead = 12 * 36000 * kTick;
  std::vector<_CAN_RECORD> frames;
  for (uint64_t n = 0; n < 3000; ++n) frames.push_back(Frame(kLead + n * kTick / 3, static_cast<uint32_t>(n % 5)));
  for (const char* name : {"whole", "pieces"}) {
    fs::create_directories(project(name));
    WriteRecords(file("frame", 4, name), frames);
    WriteTimeIndexEmpty(4, name);
  }
  auto files_of = [&](const std::string& name) {
    TimeIndexRebuildFiles files;
    files.frame = store_->OpenFile(name + "\\can4.frame", os::OPEN_EXISTING);
    files.time = store_->OpenFile(name + "\\can4.time", os::OPEN_ALWAYS);
    return files;
  };
  std::atomic<double> progress{0.0};
  std::atomic<bool> no_stop{false};
  TimeIndexRebuildFiles whole = files_of("whole");
  EXPECT_EQ(TimeIndexRebuildResult::kComplete, RebuildTimeIndex(whole, no_stop, progress));

  std::atomic<bool> stop{false};
  TimeIndexRebuild rebuild([&] {
    stop = true;
    return true;
  });
  TimeIndexRebuildFiles pieces = files_of("pieces");
  EXPECT_EQ(TimeIndexRebuildResult::kStopped, rebuild.Run(pieces, stop, progress));
  EXPECT_LT(rebuild.time_bytes_written(), 10000u * sizeof(TimeIndexItem));
  EXPECT_TRUE(rebuild.CanResume(pieces));
  // Stopped again and again: each time it goes on from where it was.
  int rounds = 0;
  TimeIndexRebuildResult result = TimeIndexRebuildResult::kStopped;
  for (; rounds < 2000 && result == TimeIndexRebuildResult::kStopped; ++rounds) {
    stop = false;
    result = rebuild.Resume(pieces, stop, progress);
  }
  EXPECT_EQ(TimeIndexRebuildResult::kComplete, result);
  EXPECT_GT(rounds, 100);
  for (IFile* file : {whole.frame, whole.time, pieces.frame, pieces.time}) store_->CloseFile(file);
  EXPECT_EQ(fs::file_size(file("time", 4, "whole")), fs::file_size(file("time", 4, "pieces")));
  EXPECT_TRUE(ReadHostFile(file("time", 4, "whole")) == ReadHostFile(file("time", 4, "pieces")));
}

TEST_F(IndexBuilderTest, RebuildStoppedAndStartedAgainGetsDoneWithTheUninterruptedResult) {
  // A client that stops and starts again, each time with a new builder object, still gets both
  // indexes, the same as one uninterrupted build.
  const uint64_t kTick = 10000000;
  const uint64_t kLead = 6 * 36000 * kTick;  // six hours of leading items to write
  std::vector<_CAN_RECORD> frames = MakeRecording(20000, [](uint64_t n) { return static_cast<uint32_t>(n % 7); });
  for (_CAN_RECORD& frame : frames) frame.time_stamp += kLead;
  std::vector<WaveIdxRecord> first;
  std::vector<WaveIdxRecord> second;
  for (uint64_t n = 0; n < 2000; ++n) {
    (n % 2 ? second : first).push_back(WaveIdxRecord{n, kLead + n * kTick / 100, 10, 0, {0, 0}});
  }
  for (const char* name : {"whole", "pieces"}) {
    fs::create_directories(project(name));
    WriteRecords(file("frame", 0, name), frames);
    WriteRecords(project(name) / "wave0.idx", first);
    WriteRecords(project(name) / "wave1.idx", second);
  }
  BuildOnce(0, "whole");

  // How far the build has got: canN.time grows while the leading items are written (they move
  // no progress), the progress moves after. Each round runs until the build has got further
  // than the last one left it, then stops; how much a round does is up to the scheduler.
  using Mark = std::pair<uintmax_t, double>;
  auto mark = [&](IIndexBuild* builder) {
    return Mark{fs::file_size(file("time", 0, "pieces")), builder->GetProgress()};
  };
  Mark left{0, 0.0};
  int rounds = 0;
  int unfinished_stops = 0;
  for (;; ++rounds) {
    IIndexBuild* builder = Builder(0, "pieces");
    ASSERT_NE(nullptr, builder);
    if (fs::file_size(file("time", 0, "pieces")) > 0 && builder->GetProgress() == 100.0) {
      store_->ReleaseIndexBuilder(builder);
      break;
    }
    // Each round keeps what it did, so the rounds are few; the bound only ends a build that
    // goes round in circles.
    ASSERT_LT(rounds, 2000) << "the stops lose what the rounds did";
    ASSERT_TRUE(builder->Start());
    // The bound only ends a wait for a build that never moves.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (mark(builder) <= left && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_GT(mark(builder), left) << "round " << rounds << " did not move on";
    EXPECT_TRUE(builder->Stop());
    left = mark(builder);
    if (builder->GetProgress() < 100.0) ++unfinished_stops;
    store_->ReleaseIndexBuilder(builder);
  }
  EXPECT_GT(unfinished_stops, 0);
  RecordProperty("rounds", rounds);
  for (const char* kind : {"time", "widx", "head", "idx"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(fs::file_size(file(kind, 0, "whole")), fs::file_size(file(kind, 0, "pieces")));
    EXPECT_TRUE(ReadHostFile(file(kind, 0, "whole")) == ReadHostFile(file(kind, 0, "pieces")));
  }
}

}  // namespace
}  // namespace comm
