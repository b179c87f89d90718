#include "workfold/channel_data_info.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "platform/os/file.h"
#include "workfold/packed_payload.h"

namespace {

constexpr uint64_t kNoTime = std::numeric_limits<uint64_t>::max();

// A record whose first 8 bytes are all ones could not be read.
template <typename T>
bool IsMissing(const T& record) {
  uint64_t first;
  std::memcpy(&first, &record, sizeof(first));
  return first == kNoTime;
}

template <typename T>
bool IsZero(const T& record) {
  static const T zero{};
  return std::memcmp(&record, &zero, sizeof(T)) == 0;
}

void Flush(IFile* file) {
  if (file == nullptr) return;
  os::HANDLE handle = file->GetHandle();
  if (handle != nullptr && handle != os::INVALID_HANDLE_VALUE) os::FlushFileBuffers(handle);
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) return std::numeric_limits<int64_t>::min();
  return a + b;
}

// Of two neighbours around t (time(before) <= t < time(after)), the nearer; ties to the later.
uint64_t Nearer(uint64_t before, uint64_t before_time, uint64_t after, uint64_t after_time, int64_t t) {
  const int64_t d_before = t - static_cast<int64_t>(before_time);
  const int64_t d_after = static_cast<int64_t>(after_time) - t;
  return d_before < d_after ? before : after;
}

}  // namespace

uint64_t RecordsIn(IFile* file, uint64_t record_size) {
  int64_t size = 0;
  if (file == nullptr || !file->GetSize(&size) || size <= 0) return 0;
  return static_cast<uint64_t>(size) / record_size;
}

CChannelDataInfo::CChannelDataInfo(uint32_t channel, IProject* project) : channel_(channel), project_(project) {}

void CChannelDataInfo::SetFiles(IFile* frame, IFile* time, IFile* widx) {
  base::AutoRecursiveLock lock(mu_);
  frame_file_ = frame;
  time_file_ = time;
  widx_file_ = widx;
}

void CChannelDataInfo::SetIndexBuilder(IIndexBuild* builder, IFile* head, IFile* idx) {
  base::AutoRecursiveLock lock(mu_);
  builder_ = builder;
  head_file_ = head;
  idx_file_ = idx;
}

void CChannelDataInfo::CheckIndexComplete(bool flush) {
  if (builder_ == nullptr) return;
  index_complete_ = builder_->GetProgress() >= 100;
  if (!index_complete_) return;
  if (flush) Flush(head_file_);
  head_count_ = static_cast<uint32_t>(RecordsIn(head_file_, sizeof(IFrameIndexHead)));
}

void CChannelDataInfo::Refresh() {
  base::AutoRecursiveLock lock(mu_);
  frame_count_ = RecordsIn(frame_file_, sizeof(_CAN_RECORD));
  frame_cache_.Attach(frame_file_);
  widx_count_ = RecordsIn(widx_file_, sizeof(_ADC_RECORD_INDEX_K));
  widx_cache_.Attach(widx_file_);
  time_count_ = RecordsIn(time_file_, sizeof(TimeIndexItem));
  time_cache_.Attach(time_file_);
  if (head_file_ != nullptr) {
    head_cache_.Attach(head_file_);
    CheckIndexComplete(false);
  }
  std::string text;
  // Read as "%I64d" reads: the leading number, 0 when there is none.
  start_time_ = project_->GetConfig(-1, "systemtime", text) ? std::strtoll(text.c_str(), nullptr, 10) : 0;
}

uint32_t CChannelDataInfo::GetChannel() { return channel_; }
uint8_t CChannelDataInfo::GetFlagOn() { return flag_on_; }
uint8_t CChannelDataInfo::GetFlagOff() { return flag_off_; }
int64_t CChannelDataInfo::GetStartTime() {
  base::AutoRecursiveLock lock(mu_);
  return start_time_;
}
uint64_t CChannelDataInfo::GetTimeIndexCount() {
  base::AutoRecursiveLock lock(mu_);
  return time_count_;
}
uint64_t CChannelDataInfo::GetAdcIndexTotal() {
  base::AutoRecursiveLock lock(mu_);
  return widx_count_;
}

uint64_t CChannelDataInfo::GetRecordCount(os::BOOL refresh) {
  base::AutoRecursiveLock lock(mu_);
  if (refresh) frame_count_ = RecordsIn(frame_file_, sizeof(_CAN_RECORD));
  return frame_count_;
}

uint64_t CChannelDataInfo::GetAdcIndexCount(os::BOOL refresh) {
  base::AutoRecursiveLock lock(mu_);
  if (refresh) widx_count_ = RecordsIn(widx_file_, sizeof(_ADC_RECORD_INDEX_K));
  return widx_count_;
}

void CChannelDataInfo::Recount() {
  base::AutoRecursiveLock lock(mu_);
  frame_count_ = RecordsIn(frame_file_, sizeof(_CAN_RECORD));
  Flush(widx_file_);
  Flush(time_file_);
  widx_count_ = RecordsIn(widx_file_, sizeof(_ADC_RECORD_INDEX_K));
  time_count_ = RecordsIn(time_file_, sizeof(TimeIndexItem));
  if (head_file_ != nullptr) CheckIndexComplete(true);
}

os::BOOL CChannelDataInfo::GetRecord(uint64_t position, _CAN_RECORD* record) {
  base::AutoRecursiveLock lock(mu_);
  if (record == nullptr || position >= frame_count_) return 0;
  *record = frame_cache_.Lookup(position);
  // Read before it was written: read the page again next time.
  if (record->time_stamp == 0) frame_cache_.DropPage(position);
  return !IsMissing(*record);
}

os::BOOL CChannelDataInfo::GetAdcIndexRecord(uint64_t position, _ADC_RECORD_INDEX_K* record) {
  base::AutoRecursiveLock lock(mu_);
  if (record == nullptr || position >= widx_count_) return 0;
  *record = widx_cache_.Lookup(position);
  if (record->time_stamp == 0) widx_cache_.DropPage(position);
  return !IsMissing(*record);
}

uint64_t CChannelDataInfo::GetRecordTime(uint64_t position) {
  base::AutoRecursiveLock lock(mu_);
  const uint64_t time = frame_cache_.Lookup(position).time_stamp;
  if (time == 0) frame_cache_.DropPage(position);
  return time;
}

uint64_t CChannelDataInfo::GetAdcIndexTime(uint64_t position) {
  base::AutoRecursiveLock lock(mu_);
  const _ADC_RECORD_INDEX_K record = widx_cache_.Lookup(position);
  if (record.time_stamp == 0 && record.wave_mode == 0) {
    widx_cache_.DropPage(position);
    if (widx_cache_.Lookup(position).wave_mode == 0) return kNoTime;
  }
  return record.time_stamp;
}

os::BOOL CChannelDataInfo::GetTimeIndexItem(uint64_t position, TimeIndexItem* item) {
  base::AutoRecursiveLock lock(mu_);
  if (item == nullptr || position >= time_count_) return 0;
  *item = time_cache_.Lookup(position);
  return !IsMissing(*item);
}

os::BOOL CChannelDataInfo::GetTimeIndexItemAt(int64_t time, TimeIndexItem* item) {
  base::AutoRecursiveLock lock(mu_);
  if (item == nullptr) return 0;
  if (time_count_ == 0) {
    *item = TimeIndexItem{};  // an empty time file has only the zero item to give
    return 1;
  }
  int64_t position = time / static_cast<int64_t>(kTimeIndexUnit);
  if (position < 0) position = 0;
  if (static_cast<uint64_t>(position) >= time_count_) position = static_cast<int64_t>(time_count_ - 1);
  const TimeIndexItem found = time_cache_.Lookup(static_cast<uint64_t>(position));
  if (IsMissing(found)) return 0;
  *item = found;
  return 1;
}

uint64_t CChannelDataInfo::GetLastTime() {
  base::AutoRecursiveLock lock(mu_);
  uint64_t frame_time = 0;
  uint64_t wave_time = 0;
  if (frame_count_ > 0) {
    const _CAN_RECORD last = frame_cache_.Lookup(frame_count_ - 1);
    if (!IsMissing(last)) frame_time = last.time_stamp;
  }
  if (widx_count_ > 0) {
    const _ADC_RECORD_INDEX_K last = widx_cache_.Lookup(widx_count_ - 1);
    if (!IsMissing(last)) wave_time = last.time_stamp;
  }
  last_time_ = std::max(frame_time, wave_time);
  return last_time_;
}

uint64_t CChannelDataInfo::FindRecordByTime(int64_t t) {
  base::AutoRecursiveLock lock(mu_);
  const uint64_t n = frame_count_;
  if (t <= 0 || n == 0) return 0;
  auto time_of = [this](uint64_t p) EXCLUSIVE_LOCKS_REQUIRED(mu_) { return frame_cache_.Lookup(p).time_stamp; };
  // Bracket from the time index: the first frame of the item a second before t, minus one, to
  // the first frame of the item after t's. Anything implausible searches the whole file.
  uint64_t lo = 0;
  uint64_t hi = n - 1;
  TimeIndexItem before, after;
  if (GetTimeIndexItemAt(SaturatingAdd(t, -kFrameWindow), &before) && !IsZero(before) &&
      GetTimeIndexItemAt(SaturatingAdd(t, static_cast<int64_t>(kTimeIndexUnit)), &after) && !IsZero(after)) {
    uint64_t l = before.frame_number();
    l = std::min(l > 0 ? l - 1 : 0, n - 1);
    const uint64_t h = std::min(after.frame_number(), n - 1);
    const bool lo_ok = l == 0 || static_cast<int64_t>(time_of(l)) <= t;
    const bool hi_ok = h == n - 1 || static_cast<int64_t>(time_of(h)) >= t;
    if (l <= h && lo_ok && hi_ok) {
      lo = l;
      hi = h;
    }
  }
  // The first record after t in [lo, hi + 1].
  uint64_t first = lo;
  uint64_t last = hi + 1;
  while (first < last) {
    const uint64_t mid = first + (last - first) / 2;
    if (static_cast<int64_t>(time_of(mid)) > t) {
      last = mid;
    } else {
      first = mid + 1;
    }
  }
  if (first == lo) return lo;
  if (first > hi) return hi;
  return Nearer(first - 1, time_of(first - 1), first, time_of(first), t);
}

bool CChannelDataInfo::WaveTime(uint64_t position, uint64_t* time) {
  const _ADC_RECORD_INDEX_K record = widx_cache_.Lookup(position);
  if (IsMissing(record) || record.wave_mode == 0) return false;
  *time = record.time_stamp;
  return true;
}

bool CChannelDataInfo::ReadWaveBlock(uint64_t first, uint64_t count) {
  if (widx_file_ == nullptr) return false;
  scan_.resize(count);
  const uint64_t at = first * sizeof(_ADC_RECORD_INDEX_K);
  return widx_file_->Read(static_cast<os::DWORD>(at), static_cast<os::DWORD>(at >> 32),
                          static_cast<os::DWORD>(count * sizeof(_ADC_RECORD_INDEX_K)), scan_.data(), nullptr) != 0;
}

uint64_t CChannelDataInfo::NextWave(uint64_t position, uint64_t limit) {
  uint64_t time;
  // Most searches meet no hole or a short run: a page's worth through the cache.
  for (uint64_t end = position + kHoleProbe; position <= limit && position < end; ++position) {
    if (WaveTime(position, &time)) return position;
  }
  // A long run of holes: read ahead in growing blocks and look at each record once.
  for (uint64_t block = kHoleProbe; position <= limit; block = std::min(2 * block, kMaxHoleBlock)) {
    const uint64_t n = std::min(block, limit - position + 1);
    if (!ReadWaveBlock(position, n)) break;
    for (uint64_t k = 0; k < n; ++k) {
      // The cache has the last word on the record found.
      if (scan_[k].wave_mode != 0 && WaveTime(position + k, &time)) return position + k;
    }
    position += n;
  }
  while (position <= limit && !WaveTime(position, &time)) ++position;
  return position;
}

std::optional<uint64_t> CChannelDataInfo::PrevWave(uint64_t position, uint64_t floor) {
  uint64_t time;
  // As NextWave, towards the start.
  for (uint64_t probed = 0; probed < kHoleProbe; ++probed, --position) {
    if (WaveTime(position, &time)) return position;
    if (position == floor) return std::nullopt;
  }
  for (uint64_t block = kHoleProbe;; block = std::min(2 * block, kMaxHoleBlock)) {
    const uint64_t n = std::min(block, position - floor + 1);
    const uint64_t first = position + 1 - n;
    if (!ReadWaveBlock(first, n)) break;
    for (uint64_t k = n; k-- > 0;) {
      if (scan_[k].wave_mode != 0 && WaveTime(first + k, &time)) return first + k;
    }
    if (first == floor) return std::nullopt;
    position = first - 1;
  }
  for (;; --position) {
    if (WaveTime(position, &time)) return position;
    if (position == floor) return std::nullopt;
  }
}

uint64_t CChannelDataInfo::FindAdcIndexByTime(int64_t t) {
  base::AutoRecursiveLock lock(mu_);
  // The blocks read across holes are not kept between searches.
  struct ReleaseScan {
    std::vector<_ADC_RECORD_INDEX_K>& scan;
    ~ReleaseScan() { std::vector<_ADC_RECORD_INDEX_K>().swap(scan); }
  } release_scan{scan_};
  const uint64_t n = widx_count_;
  if (n == 0) return 0;
  uint64_t time = 0;
  // Bracket from the time index: the highest record number before the item 0.1 s before t,
  // and before the item after t's, moved on to the first record at or after t. Numbers never
  // written for this channel (holes) are never a bound.
  uint64_t lo = 0;
  uint64_t hi = n - 1;
  TimeIndexItem before, after;
  if (GetTimeIndexItemAt(SaturatingAdd(t, -kWaveWindow), &before) && !IsZero(before) &&
      GetTimeIndexItemAt(SaturatingAdd(t, static_cast<int64_t>(kTimeIndexUnit)), &after) && !IsZero(after)) {
    uint64_t l = std::min<uint64_t>(before.last_wave_number, n - 1);
    if (l > 0) l = PrevWave(l, 1).value_or(0);
    // The first written record at or after t, stopping at the last position.
    uint64_t h = std::min<uint64_t>(after.last_wave_number, n - 1);
    while (h < n - 1) {
      const uint64_t q = NextWave(h, n - 1);
      if (q >= n - 1 || (WaveTime(q, &time), static_cast<int64_t>(time) >= t)) {
        h = std::min(q, n - 1);
        break;
      }
      h = q + 1;
    }
    const bool lo_ok = l == 0 || (WaveTime(l, &time) && static_cast<int64_t>(time) <= t);
    const bool hi_ok = h == n - 1 || (WaveTime(h, &time) && static_cast<int64_t>(time) >= t);
    if (l <= h && lo_ok && hi_ok) {
      lo = l;
      hi = h;
    }
  }
  // The first position whose next written record lies after t.
  uint64_t first = lo;
  uint64_t last = hi + 1;
  while (first < last) {
    const uint64_t mid = first + (last - first) / 2;
    // Holes up to `last` say the same as `last` does: no need to look past it, so a run of
    // holes is crossed once however often the halving lands in it.
    const uint64_t q = NextWave(mid, last - 1);
    if (q >= last || (WaveTime(q, &time), static_cast<int64_t>(time) > t)) {
      last = mid;
    } else {
      first = q + 1;
    }
  }
  const uint64_t after_pos = NextWave(first, hi);
  uint64_t after_time = 0;
  const bool has_after = after_pos <= hi && WaveTime(after_pos, &after_time);
  uint64_t before_pos = first;
  uint64_t before_time = 0;
  bool has_before = false;
  if (first > lo) {
    const std::optional<uint64_t> found = PrevWave(first - 1, lo);
    has_before = found && WaveTime(*found, &before_time);
    if (has_before) before_pos = *found;
  }
  if (has_before && has_after) return Nearer(before_pos, before_time, after_pos, after_time, t);
  if (has_after) return after_pos;
  if (has_before) return before_pos;
  return 0;
}

int CChannelDataInfo::GetWaveMode() {
  base::AutoRecursiveLock lock(mu_);
  if (wave_mode_ >= 0 && wave_mode_ <= 2) return wave_mode_;
  if (GetRecordCount(1) > 0) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      _CAN_RECORD frame;
      if (GetRecord(0, &frame) && frame.has_wave) {
        wave_mode_ = (frame.board_flags & kBoardFlagOneInput) ? 2 : 1;
        return wave_mode_;
      }
    }
  }
  if (GetAdcIndexCount(1) > 0) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      _ADC_RECORD_INDEX_K record;
      if (GetAdcIndexRecord(0, &record) && record.wave_mode != 0) {
        wave_mode_ = static_cast<int>(record.wave_mode);
        return wave_mode_;
      }
    }
  }
  std::string value;
  wave_mode_ =
      project_->GetConfig(static_cast<int>(channel_), "WaveMode", value) && !value.empty() ? value[0] - '0' : 0;
  return wave_mode_;
}

os::BOOL CChannelDataInfo::ReadWave(uint64_t position, uint32_t location, ADCRecordHead* head,
                                    std::vector<uint8_t>* samples, os::BOOL unpack) {
  base::AutoRecursiveLock lock(mu_);
  if (head == nullptr || samples == nullptr) return 0;
  if (position >= widx_count_ || wave_mode_ == 0) return 0;
  if (wave_mode_ == 1 && location == 2) {
    ADCRecordHead first_head{}, second_head{};
    std::vector<uint8_t> first, second;
    if (!ReadOneWave(position, 1, &first_head, &first, 1) || !ReadOneWave(position, 0, &second_head, &second, 1)) {
      return 0;
    }
    const size_t length = std::min(first.size(), second.size());
    samples->resize(length);
    for (size_t i = 0; i < length; ++i) (*samples)[i] = static_cast<uint8_t>(first[i] - second[i]);
    *head = first_head;
    head->byte_count = static_cast<uint32_t>(length);
    return 1;
  }
  // An input the channel does not record: nothing to deliver.
  if ((wave_mode_ == 2 && location != 1) || (wave_mode_ != 1 && wave_mode_ != 2)) return 1;
  return ReadOneWave(position, location, head, samples, unpack);
}

os::BOOL CChannelDataInfo::ReadOneWave(uint64_t position, uint32_t location, ADCRecordHead* head,
                                       std::vector<uint8_t>* samples, os::BOOL unpack) {
  if (location > 1) return 0;
  const _ADC_RECORD_INDEX_K record = widx_cache_.Lookup(position);
  // Location 0 is the second input's block (B), location 1 the first's (A).
  const uint64_t offset = location == 0 ? (record.offset_b_lo | (uint64_t{record.offset_b_hi} << 32))
                                        : (record.offset_a_lo | (uint64_t{record.offset_a_hi} << 32));
  const unsigned disk = location == 0 ? record.disk_b : record.disk_a;

  const WaveBlockKey key{position, location | (unpack ? 1u << 16 : 0u)};
  auto cached = block_map_.find(key);
  if (cached != block_map_.end()) {
    *head = cached->second->second.head;
    *samples = cached->second->second.samples;
    return 1;
  }

  ADCRecordHead read{};
  if (!project_->ReadWave(disk, offset, sizeof(read), &read)) return 0;
  if (read.record_number != position || read.byte_count == 0) return 0;
  const uint32_t bytes = read.byte_count;
  if (bytes >= project_->GetWaveFileSize(disk) || bytes > kMaxPayload) return 0;
  std::vector<uint8_t> payload(bytes);
  if (!project_->ReadWave(disk, offset + sizeof(read), bytes, payload.data())) return 0;
  ++raw_block_reads_;

  CachedWaveBlock block;
  block.head = read;
  if (read.packed != 0 && unpack) {
    const int32_t n = GetPackedSampleCount(payload.data(), bytes);
    bool unpacked = false;
    if (n >= 1 && n <= kMaxUnpackedSamples) {
      block.samples.resize(static_cast<size_t>(n));
      unpacked = UnpackWaveSamples(payload.data(), bytes, block.samples.data(), static_cast<uint32_t>(n)) == n;
    }
    if (unpacked) {
      block.head.byte_count = static_cast<uint32_t>(n);
    } else {
      // What cannot be unpacked is delivered as stored.
      block.samples = std::move(payload);
      block.head.byte_count = bytes;
    }
  } else {
    block.samples = std::move(payload);
  }
  *head = block.head;
  *samples = block.samples;

  if (blocks_.size() >= kCachedBlocks) {
    block_map_.erase(blocks_.front().first);
    blocks_.pop_front();
  }
  blocks_.emplace_back(key, std::move(block));
  block_map_[key] = std::prev(blocks_.end());
  return 1;
}

os::BOOL CChannelDataInfo::ReadRecordWave(_CAN_RECORD* frame, uint8_t* heads, std::vector<uint8_t>* samples,
                                          os::BOOL context) {
  base::AutoRecursiveLock lock(mu_);
  if (frame == nullptr || heads == nullptr || samples == nullptr) return 0;
  const uint64_t n = frame->wave_record;
  const uint64_t start = frame->wave_start;
  const uint64_t original_length = frame->wave_length;

  struct Candidate {
    bool read = false;
    ADCRecordHead head[2]{};
    std::vector<uint8_t> samples[2];
  };
  bool with_context = context && n >= 1 && n - 1 < widx_count_;
  for (;;) {
    Candidate candidates[3];
    uint64_t length = original_length;
    uint64_t total = 0;
    bool restart = false;
    const int first = with_context ? 0 : 1;
    for (int k = first; k < 3 && total < start + length; ++k) {
      const uint64_t position = n + k - 1;
      if (position >= widx_count_) continue;
      Candidate& c = candidates[k];
      if (!ReadWave(position, 0, &c.head[0], &c.samples[0], 1) ||
          !ReadWave(position, 1, &c.head[1], &c.samples[1], 1)) {
        c = Candidate{};
        continue;
      }
      c.read = true;
      const uint32_t count = c.head[1].byte_count;
      total += count;
      if (k == 0) {
        // The 16-bit start would wrap: read without the record before.
        if (start + count > 0xFFFF) {
          restart = true;
          break;
        }
        length += 2 * uint64_t{count};
      }
    }
    if (restart) {
      with_context = false;
      continue;
    }
    if (total == 0) return 0;
    if (with_context && candidates[0].read) frame->wave_start = start + candidates[0].head[1].byte_count;

    const Candidate& head_source = candidates[first];
    if (wave_mode_ == 1) {
      std::memcpy(heads, &head_source.head[0], sizeof(ADCRecordHead));
    } else {
      std::memcpy(heads, &head_source.head[1], sizeof(ADCRecordHead));
    }
    std::memcpy(heads + sizeof(ADCRecordHead), &head_source.head[1], sizeof(ADCRecordHead));

    samples->assign(2 * total, 0);
    for (int part = 0; part < 2; ++part) {
      uint64_t at = 0;
      for (const Candidate& c : candidates) {
        if (!c.read) continue;
        const uint64_t take = std::min<uint64_t>(c.samples[part].size(), total - at);
        // A one-input channel has no samples at location 0: that half stays zero.
        if (take == 0) continue;
        std::memcpy(samples->data() + part * total + at, c.samples[part].data(), take);
        at += take;
        if (at >= total) break;
      }
    }
    return 1;
  }
}

os::BOOL CChannelDataInfo::ApplyFilter(const IndexFilter* filter) {
  base::AutoRecursiveLock lock(mu_);
  if (builder_ == nullptr || filter == nullptr) return 0;
  IndexFilter current;
  builder_->GetFilter(&current);
  std::unique_ptr<uint8_t[]> current_data(current.data);
  bool same = current.enable == filter->enable && current.size == filter->size;
  if (same && filter->enable) {
    same = current.size == 0 || (current.data != nullptr && filter->data != nullptr &&
                                 std::memcmp(current.data, filter->data, current.size) == 0);
  }
  if (same) {
    if (builder_->GetProgress() > 0) return 1;
  } else {
    builder_->SetFilter(filter);
  }
  index_complete_ = false;
  head_count_ = 0;
  return builder_->Start();
}

void CChannelDataInfo::GetFilter(IndexFilter* filter) {
  if (builder_ != nullptr && filter != nullptr) builder_->GetFilter(filter);
}

double CChannelDataInfo::GetIndexProgress() {
  base::AutoRecursiveLock lock(mu_);
  if (index_complete_) return 100;
  if (builder_ == nullptr) return -100;
  const double progress = builder_->GetProgress();
  if (progress >= 100) {
    index_complete_ = true;
    Recount();
  }
  return progress;
}

uint32_t CChannelDataInfo::GetFrameIndexCount() {
  base::AutoRecursiveLock lock(mu_);
  if (head_count_ == 0 && head_file_ != nullptr) CheckIndexComplete(true);
  return head_count_;
}

uint32_t CChannelDataInfo::RefreshFrameIndex() {
  base::AutoRecursiveLock lock(mu_);
  if (head_file_ == nullptr) return 0;
  head_cache_.Attach(head_file_);
  if (builder_ == nullptr) return 0;
  index_complete_ = builder_->GetProgress() >= 100;
  if (!index_complete_) return 0;
  head_count_ = static_cast<uint32_t>(RecordsIn(head_file_, sizeof(IFrameIndexHead)));
  return head_count_;
}

os::BOOL CChannelDataInfo::GetFrameIndexHead(uint32_t position, uint32_t* key, uint64_t* reached) {
  base::AutoRecursiveLock lock(mu_);
  if (position >= head_count_) return 0;
  const IFrameIndexHead head = head_cache_.Lookup(position);
  if (IsMissing(head)) return 0;
  if (key != nullptr) *key = head.key;
  if (reached != nullptr) *reached = head.count();
  return 1;
}

// The entries of one group in the idx file, read a piece at a time: nothing is sized from the
// head's entry count, which a damaged index or a hostile remote store may inflate to far more
// than memory holds (the count is only checked against the file's reported size).
class CChannelDataInfo::GroupReader {
 public:
  // Entries read at once: a whole small group, or one piece of a large one (1 MiB).
  static constexpr uint32_t kPiece = 65536;

  GroupReader(IFile* file, uint64_t offset, uint32_t count) : file_(file), offset_(offset), count_(count) {}

  uint32_t count() const { return count_; }

  // Entry k (below count), or nullopt when it cannot be read. A small group is read whole by
  // the first access; a large one entry by entry, for the probes of a search.
  std::optional<FrameIndexEntry> At(uint32_t k) {
    if (k >= first_ && k - first_ < piece_.size()) return piece_[k - first_];
    if (count_ <= kPiece ? !Load(0) : !Load(k, 1)) return std::nullopt;
    return piece_[k - first_];
  }
  // Entries i to j in order, a piece at a time; false when a piece cannot be read.
  template <typename Visit>
  bool ForEach(uint32_t i, uint32_t j, Visit visit) {
    for (uint64_t k = i; k <= j; ++k) {
      const uint32_t at = static_cast<uint32_t>(k);
      if (!(at >= first_ && at - first_ < piece_.size()) && !Load(at)) return false;
      visit(piece_[at - first_]);
    }
    return true;
  }

 private:
  // Up to `n` entries from k.
  bool Load(uint32_t k, uint32_t n = kPiece) {
    n = static_cast<uint32_t>(std::min<uint64_t>(n, count_ - k));
    piece_.resize(n);
    const uint64_t at = offset_ + uint64_t{k} * sizeof(FrameIndexEntry);
    if (!file_->Read(static_cast<os::DWORD>(at), static_cast<os::DWORD>(at >> 32),
                     static_cast<os::DWORD>(n * sizeof(FrameIndexEntry)), piece_.data(), nullptr)) {
      piece_.clear();
      return false;
    }
    first_ = k;
    return true;
  }

  IFile* file_;
  uint64_t offset_;
  uint32_t count_;
  uint32_t first_ = 0;
  std::vector<FrameIndexEntry> piece_;
};

std::optional<uint32_t> CChannelDataInfo::EntryPosition(GroupReader& group, uint64_t x) {
  const uint32_t count = group.count();
  if (count == 1) return 0;
  std::optional<FrameIndexEntry> first = group.At(0);
  if (!first) return std::nullopt;
  if (x < first->frame_number()) return 0;
  uint32_t lo = 0;
  uint32_t hi = count - 1;
  for (;;) {
    if (hi - lo <= 1) {
      std::optional<FrameIndexEntry> upper = group.At(hi);
      if (!upper) return std::nullopt;
      return x >= upper->frame_number() ? hi : lo;
    }
    const uint32_t mid = lo + (hi - lo) / 2;
    std::optional<FrameIndexEntry> entry = group.At(mid);
    if (!entry) return std::nullopt;
    const uint64_t number = entry->frame_number();
    if (number == x) return mid;
    if (number < x) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
}

os::BOOL CChannelDataInfo::QueryFrameIndex(uint64_t from, uint64_t to, uint32_t head_position,
                                           std::vector<FrameIndexEntry>* entries, std::vector<uint16_t>* words) {
  base::AutoRecursiveLock lock(mu_);
  if (entries == nullptr || words == nullptr || idx_file_ == nullptr) return 0;
  if (head_position >= head_count_) return 0;
  const IFrameIndexHead head = head_cache_.Lookup(head_position);
  if (IsMissing(head)) return 0;
  const uint32_t count = head.entry_count;
  if (count == 0) return 1;
  int64_t size = 0;
  if (!idx_file_->GetSize(&size) || size < 0) return 0;
  const uint64_t idx_size = static_cast<uint64_t>(size);
  // The entry count comes from a file: it must fit the idx file.
  if (head.offset > idx_size || count > (idx_size - head.offset) / sizeof(FrameIndexEntry)) return 0;
  try {
    GroupReader group(idx_file_, head.offset, count);
    if (to == 0) to = frame_count_;
    const std::optional<uint32_t> i = EntryPosition(group, from);
    const std::optional<uint32_t> j = i ? EntryPosition(group, to) : std::nullopt;
    const std::optional<FrameIndexEntry> first = j ? group.At(*i) : std::nullopt;
    if (!first) return 0;
    if (first->frame_number() > to || *j < *i) return 1;
    // Each entry names a frame of its own, in ascending order: a group cannot list more entries
    // than the frame file holds frames. A damaged or hostile index that claims more is refused
    // before anything is gathered for it.
    const uint64_t wanted = uint64_t{*j} - *i + 1;
    if (wanted > frame_count_ && wanted > RecordsIn(frame_file_, sizeof(_CAN_RECORD))) return 0;

    // Gathered aside: the caller's vectors change only on success.
    std::vector<FrameIndexEntry> found;
    bool has_words = false;
    uint64_t base = 0;
    uint64_t end = 0;
    const bool read = group.ForEach(*i, *j, [&](FrameIndexEntry entry) {
      if (entry.kind() == kFrameList && entry.count() != 0) {
        // A list of n frames keeps the first frame's number and n - 1 offset words.
        const uint64_t offset = entry.low_field();
        if (!has_words) base = offset;
        has_words = true;
        end = offset + entry.count() - 1;
        entry.second = (entry.second & ~uint64_t{0xFFFFFF}) | ((offset - base) & 0xFFFFFF);
      }
      found.push_back(entry);
    });
    if (!read) return 0;
    std::vector<uint16_t> offsets;
    if (has_words && end > base) {
      // At most 2^24 + 4095 words: the 24-bit word index bounds them.
      const uint64_t at = head.offset + uint64_t{count} * sizeof(FrameIndexEntry) + base * 2;
      const uint64_t bytes = (end - base) * 2;
      if (at > idx_size || bytes > idx_size - at) return 0;
      offsets.resize(end - base);
      if (!idx_file_->Read(static_cast<os::DWORD>(at), static_cast<os::DWORD>(at >> 32), static_cast<os::DWORD>(bytes),
                           offsets.data(), nullptr)) {
        return 0;
      }
    }
    entries->insert(entries->end(), found.begin(), found.end());
    if (has_words) words->swap(offsets);
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}
