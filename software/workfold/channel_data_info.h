// CChannelDataInfo: one CAN channel of an open project, for readers of recordings. Created by
// CProject::Open and deleted by CProject::Close, which must not run while another thread is
// inside the object. The files and the index builder it reads are not owned: the project and
// the store hand them back.
//
// Locks: GetRecord, ReadWave, ReadRecordWave, GetRecordTime, FindRecordByTime, GetAdcIndexTime
// and FindAdcIndexByTime hold this object's re-entrant lock; the others rely on the page caches'
// own locks. Order: this object's lock, then the project's, then the store's; a page cache's
// lock is always taken last (channel, cache, store).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/base/lock.h"
#include "workfold/page_cache.h"
#include "workfold/workfold.h"

class CChannelDataInfo final : public IChannelDataInfo {
 public:
  // Blocks the waveform block cache keeps.
  static constexpr size_t kCachedBlocks = 129;
  // Largest waveform payload a block may carry (the device's block size).
  static constexpr uint32_t kMaxPayload = 10 * 1024 * 1024;
  // Largest unpacked sample count taken from a packed payload.
  static constexpr int32_t kMaxUnpackedSamples = 32704;
  // Time search windows, in 10 ns units.
  static constexpr int64_t kFrameWindow = 100000000;
  static constexpr int64_t kWaveWindow = 10000000;
  // Holes a time search looks at one by one before it reads the wave index in blocks, and the
  // largest such block (1.25 MiB).
  static constexpr uint64_t kHoleProbe = 512;
  static constexpr uint64_t kMaxHoleBlock = 32768;

  CChannelDataInfo(uint32_t channel, IProject* project);
  ~CChannelDataInfo() = default;
  CChannelDataInfo(const CChannelDataInfo&) = delete;
  CChannelDataInfo& operator=(const CChannelDataInfo&) = delete;

  // The files the project opened for this channel (null where none), and the builder with its
  // head and idx files when the store gave one.
  void SetFiles(IFile* frame, IFile* time, IFile* widx);
  void SetIndexBuilder(IIndexBuild* builder, IFile* head, IFile* idx);
  IIndexBuild* index_builder() const { return builder_; }

  // Counts from the file sizes, the caches attached, the index state and the start time; run
  // once after opening.
  void Refresh();

  uint32_t GetChannel() override;
  uint8_t GetFlagOn() override;
  int GetWaveMode() override;
  uint8_t GetFlagOff() override;
  uint64_t GetRecordCount(os::BOOL refresh) override;
  os::BOOL GetRecord(uint64_t position, _CAN_RECORD* record) override;
  uint64_t GetAdcIndexCount(os::BOOL refresh) override;
  os::BOOL ReadWave(uint64_t position, uint32_t location, ADCRecordHead* head, std::vector<uint8_t>* samples,
                    os::BOOL unpack) override;
  os::BOOL ReadRecordWave(_CAN_RECORD* frame, uint8_t* heads, std::vector<uint8_t>* samples, os::BOOL context) override;
  os::BOOL ApplyFilter(const IndexFilter* filter) override;
  void GetFilter(IndexFilter* filter) override;
  uint32_t GetFrameIndexCount() override;
  os::BOOL GetFrameIndexHead(uint32_t position, uint32_t* key, uint64_t* reached) override;
  os::BOOL QueryFrameIndex(uint64_t from, uint64_t to, uint32_t head, std::vector<FrameIndexEntry>* entries,
                           std::vector<uint16_t>* words) override;
  double GetIndexProgress() override;
  int64_t GetStartTime() override;
  uint64_t GetLastTime() override;
  uint64_t GetTimeIndexCount() override;
  os::BOOL GetTimeIndexItem(uint64_t position, TimeIndexItem* item) override;
  os::BOOL GetTimeIndexItemAt(int64_t time, TimeIndexItem* item) override;
  uint64_t GetRecordTime(uint64_t position) override;
  uint64_t FindRecordByTime(int64_t time) override;
  uint64_t GetAdcIndexTime(uint64_t position) override;
  uint64_t FindAdcIndexByTime(int64_t time) override;
  os::BOOL GetAdcIndexRecord(uint64_t position, _ADC_RECORD_INDEX_K* record) override;
  uint64_t GetAdcIndexTotal() override;
  void Recount() override;
  uint32_t RefreshFrameIndex() override;

  // Raw waveform reads made so far (each block read from the raw files counts once).
  uint64_t raw_block_reads() const {
    base::AutoRecursiveLock lock(mu_);
    return raw_block_reads_;
  }

 private:
  struct CachedWaveBlock {
    ADCRecordHead head;
    std::vector<uint8_t> samples;
  };
  // {waveform index position, location | unpack << 16}
  using WaveBlockKey = std::tuple<uint64_t, uint32_t>;

  // Asks the builder for its progress; once complete, counts the heads (flushing the head file
  // first when `flush`).
  void CheckIndexComplete(bool flush) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  os::BOOL ReadOneWave(uint64_t position, uint32_t location, ADCRecordHead* head, std::vector<uint8_t>* samples,
                       os::BOOL unpack) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Time of a waveform index record, or nothing when its number was never written (a hole).
  bool WaveTime(uint64_t position, uint64_t* time) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // The nearest non-hole at or after `position` up to `limit`, or `limit` + 1.
  uint64_t NextWave(uint64_t position, uint64_t limit) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // The nearest non-hole at or before `position` down to `floor` (<= position), if any.
  std::optional<uint64_t> PrevWave(uint64_t position, uint64_t floor) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Reads `count` widx records from `first` into scan_, past the page cache.
  bool ReadWaveBlock(uint64_t first, uint64_t count) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  class GroupReader;
  // Position of the last entry whose frame number is at most x (0 when none); nullopt when an
  // entry cannot be read.
  static std::optional<uint32_t> EntryPosition(GroupReader& group, uint64_t x);

  const uint32_t channel_;
  IProject* const project_;  // owns this object
  const uint8_t flag_on_ = 1;
  const uint8_t flag_off_ = 0;
  // The files and the builder are set by the project's Open before anyone else reaches this
  // object, and read without the lock afterwards.
  IFile* frame_file_ = nullptr;
  IFile* time_file_ = nullptr;
  IFile* widx_file_ = nullptr;
  IFile* head_file_ = nullptr;
  IFile* idx_file_ = nullptr;
  IIndexBuild* builder_ = nullptr;
  // Re-entrant: the readers call each other (a time search reads time items, the wave mode
  // reads records). Taken before the project's lock.
  mutable base::RecursiveLock mu_;
  bool index_complete_ GUARDED_BY(mu_) = false;
  int wave_mode_ GUARDED_BY(mu_) = -1;
  int64_t start_time_ GUARDED_BY(mu_) = 0;
  uint64_t last_time_ GUARDED_BY(mu_) = 0;
  uint64_t time_count_ GUARDED_BY(mu_) = 0;
  uint64_t frame_count_ GUARDED_BY(mu_) = 0;
  uint64_t widx_count_ GUARDED_BY(mu_) = 0;
  uint32_t head_count_ GUARDED_BY(mu_) = 0;
  my_file_read_buffer<_CAN_RECORD> frame_cache_ GUARDED_BY(mu_);
  my_file_read_buffer<IFrameIndexHead> head_cache_ GUARDED_BY(mu_);
  my_file_read_buffer<_ADC_RECORD_INDEX_K> widx_cache_ GUARDED_BY(mu_);
  // Blocks read across holes, during a time search.
  std::vector<_ADC_RECORD_INDEX_K> scan_ GUARDED_BY(mu_);
  my_file_read_buffer<TimeIndexItem> time_cache_ GUARDED_BY(mu_);
  // First in, first out; a block's key leaves the map with it.
  std::list<std::pair<WaveBlockKey, CachedWaveBlock>> blocks_ GUARDED_BY(mu_);
  std::map<WaveBlockKey, std::list<std::pair<WaveBlockKey, CachedWaveBlock>>::iterator> block_map_ GUARDED_BY(mu_);
  uint64_t raw_block_reads_ GUARDED_BY(mu_) = 0;
};

// Size of a store file in records of `record_size` bytes; 0 without a file or a size.
uint64_t RecordsIn(IFile* file, uint64_t record_size);
