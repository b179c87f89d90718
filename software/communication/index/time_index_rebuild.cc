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

// Reads a file of fixed-size records front to back in blocks; whole records only.
template <typename R>
class RecordStream {
 public:
  explicit RecordStream(IFile* file) : file_(file) {
    int64_t size = 0;
    if (file_ && file_->GetSize(&size) && size > 0) count_ = static_cast<uint64_t>(size) / sizeof(R);
    block_.resize(static_cast<size_t>(std::min<uint64_t>(count_, kRecordsPerRead)));
  }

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
  IFile* file_;
  uint64_t count_ = 0;
  uint64_t next_ = 0;
  uint64_t block_first_ = 0;
  uint64_t block_size_ = 0;
  bool failed_ = false;
  std::vector<R> block_;
};

double Share(uint64_t done, uint64_t total) { return total == 0 ? 1.0 : static_cast<double>(done) / total; }

class Rebuild {
 public:
  explicit Rebuild(const TimeIndexRebuildFiles& files)
      : frames_(files.frame),
        with_waves_(files.wave_first && files.wave_second),
        waves_{RecordStream<WaveIdxRecord>(with_waves_ ? files.wave_first : nullptr),
               RecordStream<WaveIdxRecord>(with_waves_ ? files.wave_second : nullptr)},
        time_file_(files.time),
        widx_file_(files.widx) {}

  TimeIndexRebuildResult Run(const std::atomic<bool>& stop, std::atomic<double>& progress) {
    time_ = std::make_unique<TimeIndexCache>();
    if (!time_->SetUp(time_file_)) return Fail();
    if (widx_file_) {
      widx_ = std::make_unique<WaveIndexCache>();
      if (!widx_->SetUp(widx_file_)) return Fail();
    }
    for (uint64_t events = 0;; ++events) {
      if (events % kRecordsPerRead == 0) {
        progress = Progress();
        if (stop) return Abandon(TimeIndexRebuildResult::kStopped);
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
      const bool ok = next == 2 ? OnFrame(*frame) : OnWave(next, *wave[next]);
      if (!ok) {
        if (failed_) return Fail();
        LOG(ERROR) << "time index rebuild: a time stamp lies implausibly far ahead; the rest is not indexed";
        break;
      }
      if (next == 2) {
        frames_.Pop();
      } else {
        waves_[next].Pop();
      }
    }
    Finish();
    if (!time_->Flush() || (widx_ && !widx_->Flush())) return Fail();
    progress = 100.0;
    return TimeIndexRebuildResult::kComplete;
  }

 private:
  TimeIndexRebuildResult Fail() {
    LOG(ERROR) << "time index rebuild failed: a channel file could not be read or written";
    return Abandon(TimeIndexRebuildResult::kFailed);
  }

  // A partial index is worse than none: the next build starts the rebuild again.
  TimeIndexRebuildResult Abandon(TimeIndexRebuildResult result) {
    if (time_file_) time_file_->SetSize(0, 0);
    if (widx_file_) widx_file_->SetSize(0, 0);
    return result;
  }

  double Progress() const {
    if (!with_waves_) return 100.0 * Share(frames_.done(), frames_.count());
    return 40.0 * Share(frames_.done(), frames_.count()) + 30.0 * Share(waves_[0].done(), waves_[0].count()) +
           30.0 * Share(waves_[1].done(), waves_[1].count());
  }

  // The item of time `item_time`; null (and failed_ set when a write failed) when it cannot
  // be had.
  TimeIndexItem* Item(uint64_t item_time) {
    TimeIndexItem* item = time_->Record(item_time);
    if (!item && time_->failed()) failed_ = true;
    return item;
  }

  // Whether filling the items from `item_time` up to `record_time` one by one is reasonable.
  // Time stamps count from the clock's origin (the board's or the machine's start), not from
  // the start of the recording, so the first record may lie far beyond item 0.
  bool Plausible(uint64_t item_time, uint64_t record_time) const {
    const uint64_t bound = started_ ? TimeIndexCache::kMaxJump : kMaxLeadingItems;
    return record_time / kTimeIndexUnit - item_time / kTimeIndexUnit <= bound;
  }

  // Fills the frame half of the next item: the frames met so far lie before it.
  bool FillFrameItem() {
    TimeIndexItem* item = Item(next_frame_item_);
    if (!item) return false;
    item->set_frame_number(frame_count_);
    item->set_error_count(errors_since_item_);
    errors_since_item_ = 0;
    next_frame_item_ += kTimeIndexUnit;
    return true;
  }

  // Fills the waveform half of the next item.
  bool FillWaveItem() {
    TimeIndexItem* item = Item(next_wave_item_);
    if (!item) return false;
    item->last_wave_number = static_cast<uint32_t>(highest_wave_);
    item->set_wave_count(0, waves_since_item_[0]);
    item->set_wave_count(1, waves_since_item_[1]);
    waves_since_item_[0] = waves_since_item_[1] = 0;
    next_wave_item_ += kTimeIndexUnit;
    return true;
  }

  // Fills the items up to `time`. Records are taken in time order, so when one stream reaches
  // `time`, the other stream's half of the items before it is final too; it is filled now, as
  // that stream's next record would fill it, and the two halves advance together, lower item
  // first, so that neither lags behind the cache's window. A stream that has no record left
  // fills nothing more (only its last item at the end).
  bool FillItems(uint64_t time) {
    const bool frames_left = frames_.Peek() != nullptr;
    const bool waves_left = waves_[0].Peek() != nullptr || waves_[1].Peek() != nullptr;
    bool fill_frames = frames_left && time >= next_frame_item_;
    bool fill_waves = waves_left && time >= next_wave_item_;
    if ((fill_frames && !Plausible(next_frame_item_, time)) || (fill_waves && !Plausible(next_wave_item_, time))) {
      return false;
    }
    started_ = true;
    while (fill_frames || fill_waves) {
      const bool frame_first = fill_frames && (!fill_waves || next_frame_item_ <= next_wave_item_);
      if (!(frame_first ? FillFrameItem() : FillWaveItem())) return false;
      fill_frames = frames_left && time >= next_frame_item_;
      fill_waves = waves_left && time >= next_wave_item_;
    }
    return true;
  }

  bool OnFrame(const _CAN_RECORD& frame) {
    if (!FillItems(frame.time_stamp)) return false;
    if (frame.body.error_code != 0) ++errors_since_item_;
    ++frame_count_;
    return true;
  }

  bool OnWave(int input, const WaveIdxRecord& record) {
    const uint64_t time = record.time_stamp;
    if (!FillItems(time)) return false;
    highest_wave_ = std::max(highest_wave_, record.record_number);
    if (widx_) {
      _ADC_RECORD_INDEX_K* entry = widx_->Record(record.record_number);
      if (!entry && widx_->failed()) {
        failed_ = true;
        return false;
      }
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
    return true;
  }

  void Finish() {
    if (next_frame_item_ / kTimeIndexUnit >= time_->base()) {
      if (TimeIndexItem* item = Item(next_frame_item_)) item->set_frame_number(frame_count_);
    }
    if (next_wave_item_ / kTimeIndexUnit >= time_->base()) {
      if (TimeIndexItem* item = Item(next_wave_item_)) {
        item->last_wave_number = static_cast<uint32_t>(highest_wave_);
      }
    }
  }

  RecordStream<_CAN_RECORD> frames_;
  const bool with_waves_;
  RecordStream<WaveIdxRecord> waves_[2];
  IFile* const time_file_;
  IFile* const widx_file_;
  std::unique_ptr<TimeIndexCache> time_;
  std::unique_ptr<WaveIndexCache> widx_;
  bool failed_ = false;
  bool started_ = false;  // a record was met

  uint64_t next_frame_item_ = 0;  // time of the next item whose frame half is filled
  uint64_t frame_count_ = 0;
  uint32_t errors_since_item_ = 0;
  uint64_t next_wave_item_ = 0;  // time of the next item whose waveform half is filled
  uint64_t highest_wave_ = 0;
  uint32_t waves_since_item_[2] = {0, 0};
};

}  // namespace

TimeIndexRebuildResult RebuildTimeIndex(const TimeIndexRebuildFiles& files, const std::atomic<bool>& stop,
                                        std::atomic<double>& progress) {
  progress = 0.0;
  if (!files.time) return TimeIndexRebuildResult::kFailed;
  Rebuild rebuild(files);
  return rebuild.Run(stop, progress);
}

}  // namespace comm
