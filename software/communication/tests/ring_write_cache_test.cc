/*
 * Tests the ring-buffered write caches that stand between a recorder and a flat file of fixed-size
 * records, where key k lives at byte k times the record size. Each test fills records through
 * Record, which hands back a slot in a ring of 4N slots. Reaching key base + 3N spills the lower
 * 2N records to the file and moves base up by 2N. Flush writes whatever is left, and a failed
 * write keeps records in place so a later call can retry. RecordingFile wraps the real file so
 * tests can check every write's offset and length, and a fault hook injects disk errors.
 */
#include "communication/ring_write_cache.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "communication/store/local_file.h"
#include "communication/tests/host_files.h"
#include "platform/os/file.h"

namespace comm {
namespace {

// A local file that remembers every write it was asked for.
class RecordingFile final : public IFile {
 public:
  // One write as the file saw it: the 64-bit byte offset rebuilt from its two halves, the length
  // in bytes, and whether the wrapped file reported success.
  struct WriteCall {
    uint64_t offset;
    uint32_t length;
    bool ok;
  };
  explicit RecordingFile(CFileLocal* file) : file_(file) {}
  os::BOOL GetSize(int64_t* size) override { return file_->GetSize(size); }
  os::BOOL SetSize(os::DWORD low, os::DWORD high) override { return file_->SetSize(low, high); }
  os::BOOL Write(os::DWORD low, os::DWORD high, os::DWORD length, const void* data,
                 os::OVERLAPPED* overlapped) override {
    // The write is forwarded first and recorded afterwards, so writes failed by the fault hook are
    // listed too, with ok false; write counts in the tests are attempts, not successes.
    os::BOOL ok = file_->Write(low, high, length, data, overlapped);
    // The high word is shifted above the low one, e.g. high 1 and low 40 give offset 4294967336.
    writes.push_back({(static_cast<uint64_t>(high) << 32) | low, length, ok != 0});
    return ok;
  }
  os::BOOL Read(os::DWORD low, os::DWORD high, os::DWORD length, void* buffer, os::OVERLAPPED* overlapped) override {
    return file_->Read(low, high, length, buffer, overlapped);
  }
  os::HANDLE GetHandle() override { return file_->GetHandle(); }

  // Appended to on every Write; FinalFlushCases clears it whenever it starts a fresh run on the
  // same file.
  std::vector<WriteCall> writes;

 private:
  // Borrowed, not owned: the fixture's local_ owns the file and must outlive this wrapper.
  CFileLocal* file_;
};

class RingWriteCacheTest : public ::testing::Test {
 protected:
  // The tests treat N as a quarter of the ring and kUnit as the time span of one key, so time t
  // belongs to key t / kUnit.
  static constexpr uint32_t N = TimeIndexCache::kN;
  static constexpr uint64_t kUnit = TimeIndexCache::kUnit;

  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a
    // literal pointer.
    char templ[] = "/tmp/ring_cache_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    folder_ = templ;
    path_ = folder_ + "/can0.time";
    os::HANDLE h =
        os::CreateFile(path_, os::GENERIC_READ | os::GENERIC_WRITE, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE,
                       os::CREATE_ALWAYS, os::FILE_FLAG_OVERLAPPED);
    ASSERT_NE(os::INVALID_HANDLE_VALUE, h);
    // Members are destroyed in reverse order: cache_ first, then file_, then local_, so nothing
    // outlives the file it writes through.
    local_ = std::make_unique<CFileLocal>(&lock_, h);
    file_ = std::make_unique<RecordingFile>(local_.get());
    // Stale bytes are written after the file is opened, so the size check below proves SetUp
    // empties the file rather than writing over old data.
    std::ofstream(path_) << "old content";
    ASSERT_TRUE(cache_.SetUp(file_.get()));
    EXPECT_EQ(0u, std::filesystem::file_size(path_));
  }
  void TearDown() override {
    // Cleared here as well as inside tests, because an assertion that fails midway returns before
    // the test can remove its own hook.
    os::SetFileFaultHookForTesting(nullptr);
    std::filesystem::remove_all(folder_);
  }

  // Item k marked with frame number k + 1 (the mark of a filled item).
  void Mark(uint64_t k) {
    // The middle of key k's span keeps rounding at either edge from moving it to a neighbour; if
    // kUnit were 1000, k = 3 would give time 3500.
    TimeIndexItem* item = cache_.Record(k * kUnit + kUnit / 2);
    ASSERT_NE(nullptr, item) << k;
    // Frame number k + 1 means a zero read back can only come from a record nobody filled.
    item->set_frame_number(k + 1);
  }
  std::vector<TimeIndexItem> FileItems() {
    std::ifstream in(path_, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // A partial trailing record would mean a write of the wrong length.
    EXPECT_EQ(0u, bytes.size() % sizeof(TimeIndexItem));
    std::vector<TimeIndexItem> items(bytes.size() / sizeof(TimeIndexItem));
    std::memcpy(static_cast<void*>(items.data()), bytes.data(), items.size() * sizeof(TimeIndexItem));
    return items;
  }

  std::string folder_;
  std::string path_;
  base::RecursiveLock lock_;
  std::unique_ptr<CFileLocal> local_;
  std::unique_ptr<RecordingFile> file_;
  TimeIndexCache cache_;
};

TEST_F(RingWriteCacheTest, WindowSpillsTwoQuartersOnceAKeyReachesThreeQuarters) {
  // Keys 0 to 3N - 1 fill three quarters of the ring, and none of them makes the cache write.
  for (uint64_t k = 0; k < 3 * N; ++k) Mark(k);
  EXPECT_TRUE(file_->writes.empty());
  // Key 3N is the first to reach base + 3N, so keys 0 to 2N - 1 go out in one write at offset 0
  // and base moves to 2N.
  Mark(3 * N);
  ASSERT_EQ(1u, file_->writes.size());
  EXPECT_EQ(0u, file_->writes[0].offset);
  EXPECT_EQ(2 * N * sizeof(TimeIndexItem), file_->writes[0].length);
  EXPECT_EQ(2 * N, cache_.base());
  // A writer may still update the window's records behind the newest one.
  cache_.Record(2 * N * kUnit)->set_error_count(7);
  // Flush writes keys 2N to 3N, including the late error count on key 2N.
  ASSERT_TRUE(cache_.Flush());
  auto items = FileItems();
  ASSERT_EQ(3 * N + 1, items.size());
  for (uint64_t k = 0; k <= 3 * N; ++k) ASSERT_EQ(k + 1, items[k].frame_number()) << k;
  EXPECT_EQ(7u, items[2 * N].error_count());
}

TEST_F(RingWriteCacheTest, AWriteThroughBelowABoundLeavesTheRestForLater) {
  for (uint64_t k = 0; k < 10; ++k) Mark(k);
  uint64_t records = 0;
  // Bound 6 writes keys 0 to 5 and reports six records.
  ASSERT_TRUE(cache_.WriteThrough(&records, 6));
  EXPECT_EQ(6u, records);
  EXPECT_EQ(6u, FileItems().size());
  ASSERT_TRUE(cache_.WriteThrough(&records, 6));
  // Nothing below 6 changed since the last call, so nothing is written.
  EXPECT_EQ(0u, records);
  // A record below the bound changed again, and the bound moved on: from it to the new bound.
  cache_.Record(4 * kUnit)->set_error_count(3);
  ASSERT_TRUE(cache_.WriteThrough(&records, 9));
  // From the changed key 4 up to the new bound 9, keys 4 to 8 are rewritten: five records.
  EXPECT_EQ(5u, records);
  auto items = FileItems();
  ASSERT_EQ(9u, items.size());
  for (uint64_t k = 0; k < 9; ++k) EXPECT_EQ(k + 1, items[k].frame_number()) << k;
  EXPECT_EQ(3u, items[4].error_count());
}

TEST_F(RingWriteCacheTest, RecordsFilledInAnyOrderLandAtTheirNumbers) {
  std::mt19937 random(12345);
  const uint64_t kLast = 9 * N + 17;
  std::vector<uint64_t> order;
  // Rising numbers, each visited late and out of order, but never more than 2N behind.
  for (uint64_t k = 0; k <= kLast; k += 7) {
    // A key is skipped when it is a multiple of both 7 and 3, i.e. of 21.
    if (k % 3 == 0) continue;  // some records never filled: written as zeros
    order.push_back(k);
  }
  // Only whole blocks of 64 entries are shuffled, each spanning about 64 × 7 = 448 keys; a shorter
  // tail stays in order.
  for (size_t i = 0; i + 64 < order.size(); i += 64) std::shuffle(order.begin() + i, order.begin() + i + 64, random);
  for (uint64_t k : order) Mark(k);
  // Marked explicitly so the newest key, and hence the file length, is kLast whether or not the
  // step of 7 lands on it.
  Mark(kLast);
  ASSERT_TRUE(cache_.Flush());
  auto items = FileItems();
  ASSERT_EQ(kLast + 1, items.size());
  for (uint64_t k = 0; k <= kLast; ++k) {
    const bool filled = k == kLast || (k % 7 == 0 && k % 3 != 0);
    ASSERT_EQ(filled ? k + 1 : 0, items[k].frame_number()) << k;
  }
  // Every spill and flush must start on a record boundary, even though keys arrive out of order.
  for (const auto& w : file_->writes) EXPECT_EQ(0u, w.offset % sizeof(TimeIndexItem));
}

TEST_F(RingWriteCacheTest, FinalFlushCases) {
  struct Case {
    const char* name;
    uint64_t last;        // newest number asked for
    size_t flush_writes;  // writes the final flush makes
  };
  // Key 2N + 5 stays below 3N, so there is no spill and one write from slot 0. Key 3N + 10 spills
  // once, so the ring starts at slot 2N and keys 2N to 3N + 10 are contiguous. Key 5N - 1 also
  // spills once, but keys 2N to 5N - 1 fill slots 2N to 4N - 1 and then 0 to N - 1, so two writes.
  const Case cases[] = {
      {"no record: one zero record", 0, 1},
      {"ring position 0", 2 * N + 5, 1},
      {"ring position 2N, last at slot 2N or beyond", 3 * N + 10, 1},
      {"ring position 2N, last wrapped to slot N - 1", 5 * N - 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp on each pass resets the cache and empties the file, so the cases do not see each
    // other's records.
    ASSERT_TRUE(cache_.SetUp(file_.get()));
    file_->writes.clear();
    // A last of 0 stands for a run with nothing marked.
    if (c.last > 0) Mark(c.last);
    const size_t before = file_->writes.size();
    ASSERT_TRUE(cache_.Flush());
    EXPECT_EQ(c.flush_writes, file_->writes.size() - before);
    auto items = FileItems();
    ASSERT_EQ(c.last + 1, items.size());
    EXPECT_EQ(c.last > 0 ? c.last + 1 : 0, items[c.last].frame_number());
    // Key 0 is never marked in any case, so it must read back as zeros.
    EXPECT_EQ(0u, items[0].frame_number());
  }
}

TEST_F(RingWriteCacheTest, SteppingTheNewestBackLeavesItOutOfTheFlush) {
  Mark(5);
  // The newest key 5 is dropped, so Flush writes only keys 0 to 4.
  cache_.StepBackNewest();
  EXPECT_EQ(4u, cache_.last());
  ASSERT_TRUE(cache_.Flush());
  EXPECT_EQ(5u, FileItems().size());

  // At the window's first record it leaves the window empty; it never goes further back.
  ASSERT_TRUE(cache_.SetUp(file_.get()));
  Mark(3 * N);
  ASSERT_EQ(2 * N, cache_.base());
  // N steps bring the newest key down from 3N to 2N, the window's first record.
  for (uint64_t k = 3 * N; k > 2 * N; --k) cache_.StepBackNewest();
  // The first extra step empties the window, leaving last at 2N - 1; the second must change
  // nothing.
  cache_.StepBackNewest();
  cache_.StepBackNewest();
  EXPECT_EQ(2 * N - 1, cache_.last());
  ASSERT_TRUE(cache_.Flush());
  // Only the 2N records spilled earlier remain in the file.
  EXPECT_EQ(2 * N, FileItems().size());
  // A later record takes the window on from there.
  Mark(2 * N + 1);
  ASSERT_TRUE(cache_.Flush());
  auto items = FileItems();
  ASSERT_EQ(2 * N + 2, items.size());
  EXPECT_EQ(2 * N + 2, items[2 * N + 1].frame_number());
}

TEST_F(RingWriteCacheTest, LargeJumpSpillsRepeatedlyAndAnImplausibleOneIsRefused) {
  Mark(1);
  // Base must rise past 12N + 3 - 3N, so it moves 0, 2N, 4N, 6N, 8N, 10N: five spills, each one
  // write.
  Mark(12 * N + 3);  // far ahead: the window moves on several times, writing zeros
  EXPECT_EQ(5u, file_->writes.size());
  EXPECT_EQ(10 * N, cache_.base());
  ASSERT_TRUE(cache_.Flush());
  auto items = FileItems();
  ASSERT_EQ(12 * N + 4, items.size());
  EXPECT_EQ(2u, items[1].frame_number());
  EXPECT_EQ(0u, items[5 * N].frame_number());
  EXPECT_EQ(12 * N + 4, items[12 * N + 3].frame_number());

  const size_t writes = file_->writes.size();
  const uint64_t newest = cache_.last();
  // A key more than kMaxJump ahead is refused without spilling or moving the newest key.
  EXPECT_EQ(nullptr, cache_.Record((newest + TimeIndexCache::kMaxJump + 1) * kUnit));
  EXPECT_EQ(nullptr, cache_.Record(0));  // below the window
  EXPECT_EQ(writes, file_->writes.size());
  EXPECT_EQ(newest, cache_.last());
  // The next key in order is still accepted after both refusals.
  EXPECT_NE(nullptr, cache_.Record((newest + 1) * kUnit));
}

TEST_F(RingWriteCacheTest, RestartWritesTheWindowAndGoesOnFarAhead) {
  Mark(1);
  // Key 2N + 5 stays below 3N, so base remains 0 until the restart.
  Mark(2 * N + 5);  // in a window whose first half wraps at the flush
  const uint64_t far = 2 * N + 5 + TimeIndexCache::kMaxJump + 7;
  // A failed write moves nothing: the window and the newest number stay.
  os::SetFileFaultHookForTesting([](const std::string&, bool write, int64_t, os::DWORD) {
    return write ? os::ERROR_DISK_FULL : os::ERROR_SUCCESS;
  });
  EXPECT_FALSE(cache_.Restart(far * kUnit));
  EXPECT_EQ(0u, cache_.base());
  EXPECT_EQ(2 * N + 5, cache_.last());
  os::SetFileFaultHookForTesting(nullptr);

  // With the disk back, the window is written out and both base and last jump to far.
  ASSERT_TRUE(cache_.Restart(far * kUnit));
  EXPECT_EQ(far, cache_.base());
  EXPECT_EQ(far, cache_.last());
  // Key 2N now lies below the new base, so Record refuses it.
  EXPECT_EQ(nullptr, cache_.Record(2 * N * kUnit));  // the old window is gone
  Mark(far);
  // far + 3N reaches base + 3N, so the new window spills once like any other.
  Mark(far + 3 * N);  // the new window moves on as any other
  ASSERT_TRUE(cache_.Flush());
  // The gap is never written; records are read at their places.
  ASSERT_EQ((far + 3 * N + 1) * sizeof(TimeIndexItem), std::filesystem::file_size(path_));
  // Reads one record by seeking to k times the record size, without loading the whole file.
  auto at = [&](uint64_t k) {
    TimeIndexItem item{};
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(k * sizeof(TimeIndexItem)));
    in.read(reinterpret_cast<char*>(&item), sizeof(item));
    return item.frame_number();
  };
  EXPECT_EQ(2u, at(1));
  EXPECT_EQ(2 * N + 6, at(2 * N + 5));
  // The key just past the old newest was never filled, so it reads as zero.
  EXPECT_EQ(0u, at(2 * N + 6));
  EXPECT_EQ(far + 1, at(far));
  EXPECT_EQ(far + 3 * N + 1, at(far + 3 * N));
}

TEST_F(RingWriteCacheTest, FailedWriteKeepsRecordsAndLaterPositions) {
  int failures_left = 2;
  os::SetFileFaultHookForTesting([&](const std::string& path, bool write, int64_t offset, os::DWORD) {
    // Only writes at offset 0 to this file fail, and only twice, so the first spill attempt fails
    // and so does its retry.
    if (write && offset == 0 && path.find("can0.time") != std::string::npos && failures_left > 0) {
      --failures_left;
      return os::ERROR_DISK_FULL;
    }
    return os::ERROR_SUCCESS;
  });
  for (uint64_t k = 0; k < 3 * N; ++k) Mark(k);
  // The spill of keys 0 to 2N - 1 fails, so key 3N gets no slot and base stays 0.
  EXPECT_EQ(nullptr, cache_.Record(3 * N * kUnit));  // the window cannot move: reported
  EXPECT_TRUE(cache_.failed());
  EXPECT_EQ(0u, cache_.base());
  EXPECT_EQ(nullptr, cache_.Record(3 * N * kUnit));  // tried again, fails again
  // Both failures are used up, so this spill succeeds and the key is recorded.
  Mark(3 * N);                                       // the disk is back: written now
  for (uint64_t k = 3 * N + 1; k < 6 * N; ++k) Mark(k);
  ASSERT_TRUE(cache_.Flush());
  auto items = FileItems();
  ASSERT_EQ(6 * N, items.size());
  // Every key keeps its own place even though its first spill failed.
  for (uint64_t k = 0; k < 6 * N; ++k) ASSERT_EQ(k + 1, items[k].frame_number()) << k;
}

TEST_F(RingWriteCacheTest, FailedFlushCanBeRepeated) {
  Mark(5);
  os::SetFileFaultHookForTesting([](const std::string&, bool write, int64_t, os::DWORD) {
    return write ? os::ERROR_WRITE_FAULT : os::ERROR_SUCCESS;
  });
  // Every write fails, so Flush reports failure and the records stay cached.
  EXPECT_FALSE(cache_.Flush());
  os::SetFileFaultHookForTesting(nullptr);
  ASSERT_TRUE(cache_.Flush());
  auto items = FileItems();
  // The retried flush writes all six records, keys 0 to 5.
  ASSERT_EQ(6u, items.size());
  EXPECT_EQ(6u, items[5].frame_number());
}

// The recording engine's frame ring over the same temporary file: frame k at byte 40 x k.
class FrameRingTest : public RingWriteCacheTest {
 protected:
  // Frames are keyed by frame number itself, with no time conversion.
  static constexpr uint64_t kFrameN = FrameRecordCache::kN;

  void SetUp() override {
    RingWriteCacheTest::SetUp();
    ASSERT_TRUE(frames_->SetUp(file_.get()));
  }
  // Frame k carries time stamp k + 1 and identifier k.
  void Put(uint64_t k) {
    _CAN_RECORD* frame = frames_->Record(k);
    ASSERT_NE(nullptr, frame) << k;
    frame->time_stamp = k + 1;
    frame->body.identifier = static_cast<uint32_t>(k);
  }
  void ExpectFileHoldsFrames(uint64_t count) {
    const std::string bytes = test_files::ReadHostFile(path_);
    // Each frame is 40 bytes, and its first 8 bytes hold the time stamp that Put set to k + 1.
    ASSERT_EQ(count * 40, bytes.size());
    for (uint64_t k = 0; k < count; ++k) {
      uint64_t time = 0;
      std::memcpy(&time, bytes.data() + 40 * k, sizeof(time));
      ASSERT_EQ(k + 1, time) << k;
    }
  }

  // Held by pointer so a test can destroy it and build a fresh cache in the same fixture.
  std::unique_ptr<FrameRecordCache> frames_ = std::make_unique<FrameRecordCache>();
};

TEST_F(FrameRingTest, MovesByHalfWindowsAndCountsItsWrites) {
  for (uint64_t k = 0; k < 3 * kFrameN; ++k) Put(k);
  EXPECT_TRUE(file_->writes.empty());
  Put(3 * kFrameN);
  ASSERT_EQ(1u, file_->writes.size());
  EXPECT_EQ(0u, file_->writes[0].offset);
  EXPECT_EQ(2 * kFrameN * 40, file_->writes[0].length);
  // One spill counts as one window move.
  EXPECT_EQ(1u, frames_->window_moves());
  // The ring now starts at slot 2N: frame 5N - 1 lies in slot N - 1, so the end wraps.
  for (uint64_t k = 3 * kFrameN + 1; k < 5 * kFrameN; ++k) Put(k);
  ASSERT_TRUE(frames_->Flush());
  // Frames 2N to 5N - 1 fill slots 2N to 4N - 1 and then wrap to 0 to N - 1, so the final flush
  // needs two writes.
  EXPECT_EQ(2u, frames_->final_writes());
  EXPECT_EQ(1u, frames_->window_moves());
  EXPECT_EQ(0u, frames_->failed_writes());
  // The one spill plus the two final writes.
  ASSERT_EQ(3u, file_->writes.size());
  ExpectFileHoldsFrames(5 * kFrameN);

  ASSERT_TRUE(frames_->SetUp(file_.get()));  // a new run counts afresh
  EXPECT_EQ(0u, frames_->window_moves());
  EXPECT_EQ(0u, frames_->final_writes());
  Put(0);
  ASSERT_TRUE(frames_->Flush());
  // A single frame at slot 0 is contiguous, so one final write.
  EXPECT_EQ(1u, frames_->final_writes());
}

TEST_F(FrameRingTest, FailedWriteIsCountedAndEveryFrameKeepsItsPosition) {
  int failures_left = 1;
  os::SetFileFaultHookForTesting([&](const std::string&, bool write, int64_t offset, os::DWORD) {
    if (write && offset == 0 && failures_left > 0) {
      --failures_left;
      return os::ERROR_DISK_FULL;
    }
    return os::ERROR_SUCCESS;
  });
  for (uint64_t k = 0; k < 3 * kFrameN; ++k) Put(k);
  // The spill write at offset 0 fails, so frame 3N gets no slot.
  EXPECT_EQ(nullptr, frames_->Record(3 * kFrameN));
  // The failure is counted, but the window move is not, since it never happened.
  EXPECT_EQ(1u, frames_->failed_writes());
  EXPECT_EQ(0u, frames_->window_moves());
  Put(3 * kFrameN);  // the next try moves the window
  EXPECT_EQ(1u, frames_->window_moves());
  ASSERT_TRUE(frames_->Flush());
  EXPECT_EQ(1u, frames_->failed_writes());
  // Frames 0 to 3N all sit at 40 × k despite the failed first attempt.
  ExpectFileHoldsFrames(3 * kFrameN + 1);
}

// A run's ring takes the memory the last run's ring gave back: the frames nobody filled are
// still written as zeros, never as the last run's records.
TEST_F(FrameRingTest, ARingInTheMemoryOfAnEarlierRunWritesZerosWhereNothingWasFilled) {
  for (uint64_t k = 0; k < 3 * kFrameN; ++k) Put(k);
  // The earlier ring is destroyed with its frames never flushed.
  frames_.reset();
  frames_ = std::make_unique<FrameRecordCache>();
  ASSERT_TRUE(frames_->SetUp(file_.get()));
  Put(5);
  ASSERT_TRUE(frames_->Flush());
  const std::string bytes = test_files::ReadHostFile(path_);
  ASSERT_EQ(6u * 40, bytes.size());
  // Frames 0 to 4 were filled by the earlier ring but not by this run, so they must be zeros.
  EXPECT_EQ(std::string(5 * 40, '\0'), bytes.substr(0, 5 * 40));
}

TEST(WaveIndexCacheTest, KeysAreWaveformRecordNumbers) {
  char templ[] = "/tmp/ring_cache_test_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(templ));
  const std::string path = std::string(templ) + "/can1.widx";
  base::RecursiveLock lock;
  CFileLocal file(&lock, os::CreateFile(path, os::GENERIC_READ | os::GENERIC_WRITE, 0, os::CREATE_ALWAYS,
                                        os::FILE_FLAG_OVERLAPPED));
  auto cache = std::make_unique<WaveIndexCache>();
  ASSERT_TRUE(cache->SetUp(&file));
  const uint64_t kN = WaveIndexCache::kN;
  // Key 3kN + 1 reaches 3kN, so keys 0 to 2kN - 1 spill before the last two keys are stored.
  for (uint64_t n : {uint64_t{3}, 3 * kN + 1, 3 * kN + 2}) cache->Record(n)->time_stamp = n * 100;
  ASSERT_TRUE(cache->Flush());
  // File length is the newest key plus one, times 40 bytes.
  EXPECT_EQ((3 * kN + 3) * 40, std::filesystem::file_size(path));
  _ADC_RECORD_INDEX_K rec;
  // The offset fits in the low 32-bit half, so the high half is 0.
  ASSERT_TRUE(file.Read(static_cast<os::DWORD>((3 * kN + 1) * 40), 0, 40, &rec, nullptr));
  EXPECT_EQ((3 * kN + 1) * 100, uint64_t{rec.time_stamp});
  ASSERT_TRUE(file.Read(3 * 40, 0, 40, &rec, nullptr));
  EXPECT_EQ(300u, uint64_t{rec.time_stamp});
  // Closed before removing the folder so its handle does not outlive the file.
  file.Close();
  std::filesystem::remove_all(templ);
}

}  // namespace
}  // namespace comm
