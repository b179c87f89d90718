#include "communication/index/time_index_rebuild.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "communication/channel_files.h"
#include "communication/ring_write_cache.h"
#include "platform/base/logging.h"

namespace comm {

namespace {

// Records read per file transfer.
constexpr uint32_t kRecordsPerRead = 1000;

// Items before the first record (a year of 0.1 s items): a clock origin further back than
// that is taken for a corrupt time stamp.
constexpr uint64_t kMaxLeadingItems = 366ull * 24 * 36000;

// Items a rebuild may write after the first record: a day, and an hour more for each record
// read (a channel quiet for hours still gets its items).
constexpr uint64_t kSpanItemsFloor = 24ull * 36000;
constexpr uint64_t kSpanItemsPerRecord = 36000;

// Waveform record numbers a rebuild may index: the cache's window, and four per record read.
constexpr uint64_t kWaveNumbersFloor = 4ull * WaveIndexCache::kN;
constexpr uint64_t kWaveNumbersPerRecord = 4;

// Items filled between two looks at the stop flag.
constexpr uint64_t kItemsPerStopCheck = 4096;

int64_t SizeOrError(IFile* file) {
  int64_t size = 0;
  if (!file || !file->GetSize(&size) || size < 0) return -1;
  return size;
}

// Reads a file of fixed-size records front to back in blocks; whole records only.
template <typename R>
class RecordStream {
 public:
  void Open(IFile* file) {
    file_ = file;
    size_ = SizeOrError(file);
    count_ = size_ > 0 ? static_cast<uint64_t>(size_) / sizeof(R) : 0;
    block_.resize(static_cast<size_t>(std::min<uint64_t>(count_, kRecordsPerRead)));
  }
  // The same file opened anew: true when it still has the size it had.
  bool Rebind(IFile* file) {
    if (SizeOrError(file) != size_) return false;
    file_ = file;
    return true;
  }
  bool Matches(IFile* file) const { return SizeOrError(file) == size_; }

  uint64_t count() const { return count_; }
  uint64_t done() const { return next_; }
  bool failed() const { return failed_; }

  // The next record, or null at the end or after a failed read.
  const R* Peek() {
    if (failed_ || next_ >= count_) return nullptr;
    if (next_ >= block_first_ + block_size_) {
      const uint64_t n = std::min<uint64_t>(count_ - next_, kRecordsPerRead);
      const uint64_t offset = next_ * sizeof(R);
      if (!file_->Read(static_cast<os::DWORD>(offset), static_cast<os::DWORD>(offset >> 32),
                       static_cast<os::DWORD>(n * sizeof(R)), block_.data(), nullptr)) {
        failed_ = true;
        return nullptr;
      }
      block_first_ = next_;
      block_size_ = n;
    }
    return &block_[next_ - block_first_];
  }
  void Pop() { ++next_; }

 private:
  IFile* file_ = nullptr;
  int64_t size_ = -1;
  uint64_t count_ = 0;
  uint64_t next_ = 0;
  uint64_t block_first_ = 0;
  uint64_t block_size_ = 0;
  bool failed_ = false;
  std::vector<R> block_;
};

double Share(uint64_t done, uint64_t total) { return total == 0 ? 1.0 : static_cast<double>(done) / total; }

// Why a record was not taken.
enum class Refusal { kNone, kImplausible, kCorrupt, kFailed, kStopped };

}  // namespace

class TimeIndexRebuild::State {
 public:
  State(const TimeIndexRebuildFiles& files, const RoomCheck& room)
      : with_waves_(files.wave_first && files.wave_second), room_(room) {
    frames_.Open(files.frame);
    waves_[0].Open(with_waves_ ? files.wave_first : nullptr);
    waves_[1].Open(with_waves_ ? files.wave_second : nullptr);
    time_file_ = files.time;
    widx_file_ = files.widx;
    const uint64_t records = frames_.count() + waves_[0].count() + waves_[1].count();
    max_span_items_ = kSpanItemsFloor + records * kSpanItemsPerRecord;
    max_wave_number_ = kWaveNumbersFloor + (waves_[0].count() + waves_[1].count()) * kWaveNumbersPerRecord;
  }

  bool SetUp() {
    time_ = std::make_unique<TimeIndexCache>();
    if (!time_->SetUp(time_file_)) return false;
    if (widx_file_) {
      widx_ = std::make_unique<WaveIndexCache>();
      if (!widx_->SetUp(widx_file_)) return false;
    }
    return true;
  }

  bool Matches(const TimeIndexRebuildFiles& files) const {
    const bool with_waves = files.wave_first && files.wave_second;
    if (!frames_.Matches(files.frame) || with_waves != with_waves_ || (files.widx != nullptr) != (widx_ != nullptr)) {
      return false;
    }
    if (with_waves_ && !(waves_[0].Matches(files.wave_first) && waves_[1].Matches(files.wave_second))) return false;
    // The outputs hold what the caches had written, no more and no less.
    if (SizeOrError(files.time) != static_cast<int64_t>(time_bytes_written())) return false;
    return !widx_ || SizeOrError(files.widx) == static_cast<int64_t>(widx_->base() * sizeof(_ADC_RECORD_INDEX_K));
  }

  void Rebind(const TimeIndexRebuildFiles& files) {
    frames_.Rebind(files.frame);
    if (with_waves_) {
      waves_[0].Rebind(files.wave_first);
      waves_[1].Rebind(files.wave_second);
    }
    time_file_ = files.time;
    widx_file_ = files.widx;
    time_->Rebind(time_file_);
    if (widx_) widx_->Rebind(widx_file_);
  }

  uint64_t time_bytes_written() const { return time_ ? time_->base() * sizeof(TimeIndexItem) : 0; }

  TimeIndexRebuildResult Run(const std::atomic<bool>& stop, std::atomic<double>& progress) {
    stop_ = &stop;
    for (uint64_t events = 0;; ++events) {
      if (events % kRecordsPerRead == 0) {
        progress = Progress();
        if (stop) return TimeIndexRebuildResult::kStopped;
      }
      const _CAN_RECORD* frame = frames_.Peek();
      const WaveIdxRecord* wave[2] = {waves_[0].Peek(), waves_[1].Peek()};
      if (frames_.failed() || waves_[0].failed() || waves_[1].failed()) return Fail();
      // The three streams are taken in time order so that the items filled stay in the
      // caches' window.
      int next = -1;
      uint64_t time = 0;
      if (frame) {
        next = 2;
        time = frame->time_stamp;
      }
      for (int input = 0; input < 2; ++input) {
        if (wave[input] && (next < 0 || wave[input]->time_stamp < time)) {
          next = input;
          time = wave[input]->time_stamp;
        }
      }
      if (next < 0) break;
      const Refusal refusal = next == 2 ? OnFrame(*frame) : OnWave(next, *wave[next]);
      if (refusal == Refusal::kStopped) return TimeIndexRebuildResult::kStopped;
      if (refusal == Refusal::kFailed) return Fail();
      if (refusal == Refusal::kCorrupt) return Corrupt();
      if (refusal == Refusal::kImplausible) {
        LOG_RATE_LIMITED(ERROR)
            << "time index rebuild: a time stamp lies implausibly far ahead; the rest is not indexed";
        break;
      }
      if (next == 2) {
        frames_.Pop();
      } else {
        waves_[next].Pop();
      }
    }
    if (Finish() != Refusal::kNone || !time_->Flush() || (widx_ && !widx_->Flush())) return Fail();
    progress = 100.0;
    return TimeIndexRebuildResult::kComplete;
  }

 private:
  TimeIndexRebuildResult Fail() {
    LOG_RATE_LIMITED(ERROR) << "time index rebuild failed: a channel file could not be read or written";
    return Abandon();
  }

  TimeIndexRebuildResult Corrupt() {
    LOG_RATE_LIMITED(ERROR) << "time index rebuild ended: " << corrupt_reason_
                            << "; the channel's files are taken for corrupt";
    return Abandon();
  }

  // A partial index is worse than none: the next build starts the rebuild again.
  TimeIndexRebuildResult Abandon() {
    if (time_file_) time_file_->SetSize(0, 0);
    if (widx_file_) widx_file_->SetSize(0, 0);
    return TimeIndexRebuildResult::kFailed;
  }

  Refusal Corrupt(const char* why) {
    corrupt_reason_ = why;
    return Refusal::kCorrupt;
  }

  double Progress() const {
    if (!with_waves_) return 100.0 * Share(frames_.done(), frames_.count());
    return 40.0 * Share(frames_.done(), frames_.count()) + 30.0 * Share(waves_[0].done(), waves_[0].count()) +
           30.0 * Share(waves_[1].done(), waves_[1].count());
  }

  // Whether the volume still has room, asked when a cache has moved its window on (its file
  // has grown).
  template <typename Cache>
  bool RoomAfter(const Cache& cache, uint64_t base_before) const {
    return cache.base() == base_before || !room_ || room_();
  }

  // The item of time `item_time`, or why not.
  Refusal Item(uint64_t item_time, TimeIndexItem** item) {
    const uint64_t k = item_time / kTimeIndexUnit;
    if (k > first_item_ + max_span_items_) return Corrupt("more time index items than the records allow");
    const uint64_t base = time_->base();
    *item = time_->Record(item_time);
    if (!*item) return time_->failed() ? Refusal::kFailed : Refusal::kImplausible;
    if (!RoomAfter(*time_, base)) return Corrupt("the volume is running short of space");
    return Refusal::kNone;
  }

  // Whether filling the items from `item_time` up to `record_time` one by one is reasonable.
  // Time stamps count from the clock's origin (the board's or the machine's start), not from
  // the start of the recording, so the first record may lie far beyond item 0.
  bool Plausible(uint64_t item_time, uint64_t record_time) const {
    const uint64_t bound = started_ ? TimeIndexCache::kMaxJump : kMaxLeadingItems;
    return record_time / kTimeIndexUnit - item_time / kTimeIndexUnit <= bound;
  }

  // Fills the frame half of the next item: the frames met so far lie before it. After the last
  // frame, the items repeat the total with no counts.
  Refusal FillFrameItem(bool frames_left) {
    TimeIndexItem* item = nullptr;
    if (Refusal refusal = Item(next_frame_item_, &item); refusal != Refusal::kNone) return refusal;
    item->set_frame_number(frame_count_);
    item->set_error_count(frames_left ? errors_since_item_ : 0);
    errors_since_item_ = 0;
    next_frame_item_ += kTimeIndexUnit;
    return Refusal::kNone;
  }

  // Fills the waveform half of the next item; after the last waveform record, the items repeat
  // the highest number with no counts.
  Refusal FillWaveItem(bool waves_left) {
    TimeIndexItem* item = nullptr;
    if (Refusal refusal = Item(next_wave_item_, &item); refusal != Refusal::kNone) return refusal;
    item->last_wave_number = static_cast<uint32_t>(highest_wave_);
    item->set_wave_count(0, waves_left ? waves_since_item_[0] : 0);
    item->set_wave_count(1, waves_left ? waves_since_item_[1] : 0);
    waves_since_item_[0] = waves_since_item_[1] = 0;
    next_wave_item_ += kTimeIndexUnit;
    return Refusal::kNone;
  }

  // Fills the items up to `time`. Records are taken in time order, so when one stream reaches
  // `time`, the other stream's half of the items before it is final too; it is filled now, as
  // that stream's next record would fill it, and the two halves advance together, lower item
  // first, so that neither lags behind the cache's window. A stream with no record left fills
  // its final value.
  Refusal FillItems(uint64_t time) {
    const bool frames_left = frames_.Peek() != nullptr;
    const bool waves_left = waves_[0].Peek() != nullptr || waves_[1].Peek() != nullptr;
    bool fill_frames = time >= next_frame_item_;
    bool fill_waves = time >= next_wave_item_;
    if ((fill_frames && !Plausible(next_frame_item_, time)) || (fill_waves && !Plausible(next_wave_item_, time))) {
      return Refusal::kImplausible;
    }
    if (!started_) first_item_ = time / kTimeIndexUnit;
    for (uint64_t filled = 0; fill_frames || fill_waves; ++filled) {
      if (filled % kItemsPerStopCheck == kItemsPerStopCheck - 1 && *stop_) return Refusal::kStopped;
      const bool frame_first = fill_frames && (!fill_waves || next_frame_item_ <= next_wave_item_);
      const Refusal refusal = frame_first ? FillFrameItem(frames_left) : FillWaveItem(waves_left);
      if (refusal != Refusal::kNone) return refusal;
      fill_frames = time >= next_frame_item_;
      fill_waves = time >= next_wave_item_;
    }
    started_ = true;
    return Refusal::kNone;
  }

  Refusal OnFrame(const _CAN_RECORD& frame) {
    if (Refusal refusal = FillItems(frame.time_stamp); refusal != Refusal::kNone) return refusal;
    if (frame.body.error_code != 0) ++errors_since_item_;
    ++frame_count_;
    return Refusal::kNone;
  }

  Refusal OnWave(int input, const WaveIdxRecord& record) {
    const uint64_t time = record.time_stamp;
    if (Refusal refusal = FillItems(time); refusal != Refusal::kNone) return refusal;
    if (record.record_number > max_wave_number_) return Corrupt("a waveform record number beyond the records read");
    highest_wave_ = std::max(highest_wave_, record.record_number);
    if (widx_) {
      const uint64_t base = widx_->base();
      _ADC_RECORD_INDEX_K* entry = widx_->Record(record.record_number);
      if (!entry && widx_->failed()) return Refusal::kFailed;
      if (!RoomAfter(*widx_, base)) return Corrupt("the volume is running short of space");
      // A number far out of order is left out; the rest of the index still holds.
      if (entry) {
        entry->time_stamp = time;
        entry->wave_mode = 1;
        // canN.widx keeps 12 bits of the offset's high part.
        if (input == 0) {
          entry->count_a = record.sample_count;
          entry->offset_a_lo = record.location.offset_low;
          entry->offset_a_hi = record.location.offset_word & 0xFFF;
          entry->disk_a = record.location.file();
        } else {
          entry->count_b = record.sample_count;
          entry->offset_b_lo = record.location.offset_low;
          entry->offset_b_hi = record.location.offset_word & 0xFFF;
          entry->disk_b = record.location.file();
        }
      }
    }
    if (record.sample_count != 0) ++waves_since_item_[input];
    return Refusal::kNone;
  }

  // The item after the last record: both halves hold their final values, with no counts.
  Refusal Finish() {
    const uint64_t last = std::max(next_frame_item_, next_wave_item_);
    while (next_frame_item_ < last || next_wave_item_ < last) {
      const bool frame_first = next_frame_item_ <= next_wave_item_;
      if (Refusal refusal = frame_first ? FillFrameItem(false) : FillWaveItem(false); refusal != Refusal::kNone) {
        return refusal == Refusal::kFailed ? refusal : Refusal::kNone;
      }
    }
    TimeIndexItem* item = nullptr;
    if (Refusal refusal = Item(last, &item); refusal != Refusal::kNone) {
      return refusal == Refusal::kFailed ? refusal : Refusal::kNone;
    }
    item->set_frame_number(frame_count_);
    item->last_wave_number = static_cast<uint32_t>(highest_wave_);
    return Refusal::kNone;
  }

  RecordStream<_CAN_RECORD> frames_;
  const bool with_waves_;
  RecordStream<WaveIdxRecord> waves_[2];
  IFile* time_file_ = nullptr;
  IFile* widx_file_ = nullptr;
  std::unique_ptr<TimeIndexCache> time_;
  std::unique_ptr<WaveIndexCache> widx_;
  const RoomCheck& room_;
  const std::atomic<bool>* stop_ = nullptr;
  const char* corrupt_reason_ = "";
  uint64_t max_span_items_ = 0;
  uint64_t max_wave_number_ = 0;
  bool started_ = false;     // the items up to a record were filled
  uint64_t first_item_ = 0;  // the item of the first record

  uint64_t next_frame_item_ = 0;  // time of the next item whose frame half is filled
  uint64_t frame_count_ = 0;
  uint32_t errors_since_item_ = 0;
  uint64_t next_wave_item_ = 0;  // time of the next item whose waveform half is filled
  uint64_t highest_wave_ = 0;
  uint32_t waves_since_item_[2] = {0, 0};
};

TimeIndexRebuild::TimeIndexRebuild(RoomCheck room) : room_(std::move(room)) {}

TimeIndexRebuild::~TimeIndexRebuild() = default;

TimeIndexRebuildResult TimeIndexRebuild::Run(const TimeIndexRebuildFiles& files, const std::atomic<bool>& stop,
                                             std::atomic<double>& progress) {
  progress = 0.0;
  state_.reset();
  if (!files.time) return TimeIndexRebuildResult::kFailed;
  state_ = std::make_unique<State>(files, room_);
  if (!state_->SetUp()) {
    LOG_RATE_LIMITED(ERROR) << "time index rebuild failed: a channel file could not be emptied";
    if (files.time) files.time->SetSize(0, 0);
    if (files.widx) files.widx->SetSize(0, 0);
    return TimeIndexRebuildResult::kFailed;
  }
  return state_->Run(stop, progress);
}

bool TimeIndexRebuild::CanResume(const TimeIndexRebuildFiles& files) const {
  return state_ && files.time && state_->Matches(files);
}

TimeIndexRebuildResult TimeIndexRebuild::Resume(const TimeIndexRebuildFiles& files, const std::atomic<bool>& stop,
                                                std::atomic<double>& progress) {
  if (!CanResume(files)) return Run(files, stop, progress);
  state_->Rebind(files);
  return state_->Run(stop, progress);
}

uint64_t TimeIndexRebuild::time_bytes_written() const { return state_ ? state_->time_bytes_written() : 0; }

TimeIndexRebuildResult RebuildTimeIndex(const TimeIndexRebuildFiles& files, const std::atomic<bool>& stop,
                                        std::atomic<double>& progress) {
  TimeIndexRebuild rebuild;
  return rebuild.Run(files, stop, progress);
}

}  // namespace comm
