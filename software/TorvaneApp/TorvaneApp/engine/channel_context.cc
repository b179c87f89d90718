#include "TorvaneApp/TorvaneApp/engine/channel_context.h"

#include <fmt/printf.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/base/logging.h"
#include "platform/os/file.h"
#include "platform/os/text.h"
#include "workfold/packed_payload.h"
#include "workfold/project.h"

namespace {

using comm::FrameRecordCache;
using comm::TimeIndexCache;
using comm::WaveIndexCache;

constexpr uint64_t kItemUnit = TimeIndexCache::kUnit;

// Re-arming event capture on every fifth time item closed.
constexpr uint32_t kCaptureSteps = 5;

// Samples of a record: its byte count, or the count a packed payload declares.
uint32_t SampleCount(const ADCRecordHead& head, const uint8_t* payload) {
  if (head.packed == 0) return head.byte_count;
  const int32_t n = GetPackedSampleCount(payload, payload != nullptr ? head.byte_count : 0);
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// Unpacks a stored packed payload in place. False (nothing changed) when it lacks the magic,
// declares more samples than its bytes can hold, or does not decode.
bool UnpackStored(StoredRecord& record) {
  if (record.head.packed == 0) return true;
  const uint32_t size = static_cast<uint32_t>(record.payload.size());
  const int32_t n = GetPackedSampleCount(record.payload.data(), size);
  if (n < 0) {
    LOG(WARNING) << "waveform record " << record.head.record_number << " is marked packed but has no packed head";
    return false;
  }
  // Every sample takes at least one bit of the stream.
  if (static_cast<uint64_t>(n) > (uint64_t{size} - kPackedHeadSize) * 8) {
    LOG(WARNING) << "waveform record " << record.head.record_number << " declares " << n << " samples in " << size
                 << " bytes";
    return false;
  }
  std::vector<uint8_t> samples(static_cast<size_t>(n));
  if (UnpackWaveSamples(record.payload.data(), size, samples.data(), static_cast<uint32_t>(n)) != n) {
    LOG(WARNING) << "waveform record " << record.head.record_number << " does not decode";
    return false;
  }
  record.payload.swap(samples);
  record.head.byte_count = static_cast<uint32_t>(n);
  record.head.packed = 0;
  return true;
}

// One event out to the live display: its first record of each line, unpacked.
bool CopyOutEvent(WaveEvent& event, ADCRecordHead* head1, std::vector<uint8_t>* samples1, ADCRecordHead* head2,
                  std::vector<uint8_t>* samples2) {
  if (event.first_count == 0) return false;
  const bool second = event.second_count > 0;
  if (!UnpackStored(event.first_line[0]) || (second && !UnpackStored(event.second_line[0]))) return false;
  std::memcpy(head1, &event.first_line[0].head, sizeof(ADCRecordHead));
  *samples1 = event.first_line[0].payload;
  if (head2 != nullptr) {
    if (second) {
      std::memcpy(head2, &event.second_line[0].head, sizeof(ADCRecordHead));
    } else {
      std::memset(head2, 0, sizeof(ADCRecordHead));
    }
  }
  if (samples2 != nullptr) {
    if (second) {
      *samples2 = event.second_line[0].payload;
    } else {
      samples2->clear();
    }
  }
  return true;
}

// Copies the ring's records first .. last (all inside the window) into `out`.
template <typename Ring, typename R>
void CopyRecords(Ring& ring, uint64_t first, uint64_t last, std::vector<R>* out) {
  out->resize(static_cast<size_t>(last - first + 1));
  for (uint64_t k = first; k <= last; ++k) std::memcpy(&(*out)[k - first], ring.Peek(k), sizeof(R));
  LOG(VERBOSE) << fmt::sprintf("CB ReadBuffer %lld(%lld), %lld(%lld)\n", static_cast<long long>(ring.base()),
                               static_cast<long long>(first), static_cast<long long>(ring.last()),
                               static_cast<long long>(last));
}

struct RingCounters {
  uint32_t moves = 0;
  uint32_t final_writes = 0;
  uint32_t failed = 0;
};

template <typename Ring>
RingCounters CountersOf(const Ring* ring) {
  if (ring == nullptr) return {};
  return {ring->window_moves(), ring->final_writes(), ring->failed_writes()};
}

// Appends one counter dump, as UTF-16LE text, to a file on the system drive; skipped when the
// file cannot be opened.
void AppendDump(const char* path, const RingCounters& c) {
  int day = 0, hour = -1, minute = -1, second = -1;
  const time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) != nullptr) {
    day = local.tm_mday;
    hour = local.tm_hour;
    minute = local.tm_min;
    second = local.tm_sec;
  }
  const std::string text = fmt::sprintf(
      "===================%d %d:%d:%d====================\nSave %u time(s) (write %u times) with %u time(s) Errors\n",
      day, hour, minute, second, c.moves, c.moves + c.final_writes, c.failed);
  os::HANDLE file = os::CreateFile(path, os::GENERIC_WRITE, os::FILE_SHARE_READ, os::OPEN_ALWAYS, 0);
  if (file == os::INVALID_HANDLE_VALUE) return;
  const std::string bytes = os::Utf8ToUtf16LEBytes(text);
  os::DWORD written = 0;
  if (!os::SetFilePointerEx(file, 0, nullptr, os::FILE_END) ||
      !os::WriteFile(file, bytes.data(), static_cast<os::DWORD>(bytes.size()), &written, nullptr)) {
    LOG(WARNING) << "debug dump " << path << " not written";
  }
  os::CloseHandle(file);
}

// Logs the first of each kind of refusal only: a faulty device repeats them.
void CountRefusal(std::atomic<uint64_t>& counter, const char* what, uint64_t value) {
  if (counter.fetch_add(1, std::memory_order_relaxed) == 0) {
    LOG(ERROR) << what << " " << value << " left out (further ones are only counted)";
  }
}

std::function<void(IFile*)>& DiskSyncHook() {
  static auto* hook = new std::function<void(IFile*)>;
  return *hook;
}

std::function<void()>& RawSyncWaitHook() {
  static auto* hook = new std::function<void()>;
  return *hook;
}

// Whether the waveform index ring refuses `number` as a jump beyond its newest one.
bool JumpsTooFar(const WaveIndexCache& ring, uint64_t number) {
  return number > ring.last() && number - ring.last() > WaveIndexCache::kMaxJump;
}

}  // namespace

void SetSyncHookForTesting(std::function<void(IFile*)> hook) { DiskSyncHook() = std::move(hook); }

void SetRawSyncWaitHookForTesting(std::function<void()> hook) { RawSyncWaitHook() = std::move(hook); }

void SyncToDisk(IFile* file) {
  if (file == nullptr) return;
  if (DiskSyncHook()) DiskSyncHook()(file);
  const os::HANDLE handle = file->GetHandle();
  // A remote file has no local handle: nothing to sync here.
  if (handle != nullptr && handle != os::INVALID_HANDLE_VALUE) os::FlushFileBuffers(handle);
}

ChannelContext::ChannelContext(CaptureCounter* capture_counter) : capture_counter_(capture_counter) {}

ChannelContext::~ChannelContext() = default;

bool ChannelContext::Setup(uint8_t channel, IProject* project, uint8_t wave_value, uint32_t event_window) {
  wave_value_ = wave_value;
  event_window_ = event_window;
  project_ = project;
  channel_ = channel;
  if (project != nullptr) {
    frame_file_ = project->GetFile(channel, kFrameFile);
    phead_file_ = project->GetFile(channel, kPheadFile);
    pidx_file_ = project->GetFile(channel, kPidxFile);
    time_file_ = project->GetFile(channel, kTimeFile);
    widx_file_ = project->GetFile(channel, kWidxFile);
    for (uint8_t k = 0; k < 2; ++k) raw_files_[k] = project->GetWaveFile(k);
  }
  bool ok = true;
  {
    base::AutoLock lock(frame_mu_);
    frame_ring_ = std::make_unique<FrameRecordCache>();
    ok = frame_ring_->SetUp(frame_file_) && ok;
  }
  {
    base::AutoLock lock(time_mu_);
    time_ring_ = std::make_unique<TimeIndexCache>();
    ok = time_ring_->SetUp(time_file_) && ok;
  }
  if (wave_value_ != 0) {
    {
      base::AutoLock lock(widx_mu_);
      widx_ring_ = std::make_unique<WaveIndexCache>();
      ok = widx_ring_->SetUp(widx_file_) && ok;
    }
    base::AutoLock lock(events_mu_);
    events_ = std::make_unique<WaveEventRing>();
  }
  if (!ok) {
    LOG(ERROR) << "channel " << int{channel} << ": recording files missing or not emptied";
    NoteFailure(true);
  }
  active_.store(true, std::memory_order_release);
  return ok;
}

void ChannelContext::NoteFailure(bool failed) {
  if (failed) write_failed_.store(true, std::memory_order_relaxed);
}

bool ChannelContext::PatchFile(IFile* file, uint64_t offset, const void* data, uint32_t length) {
  const bool ok = file != nullptr && file->Write(static_cast<os::DWORD>(offset), static_cast<os::DWORD>(offset >> 32),
                                                 length, data, nullptr);
  if (!ok) {
    LOG(ERROR) << "channel " << int{channel_} << ": record at " << offset << " could not be updated in its file";
    NoteFailure(true);
  }
  return ok;
}

bool ChannelContext::OnFrame(const _CAN_RECORD& record) {
  const uint32_t first = 0;
  return OnFrames(&record, &first, 1) == 1;
}

size_t ChannelContext::OnFrames(const _CAN_RECORD* buffer, const uint32_t* indices, size_t count) {
  if (!active()) return count;
  uint64_t first = 0;
  size_t taken = 0;
  uint64_t errors = 0;
  {
    base::AutoLock lock(frame_mu_);
    first = frames_.load(std::memory_order_relaxed);
    for (; taken < count; ++taken) {
      const _CAN_RECORD& record = buffer[indices[taken]];
      _CAN_RECORD* slot = frame_ring_->Record(first + taken);
      if (slot == nullptr) {
        NoteFailure(frame_ring_->failed());
        break;
      }
      std::memcpy(static_cast<void*>(slot), &record, sizeof(record));
      if (record.body.error_code != 0) {
        ++project_errors_;
        ++errors;
      }
    }
    frames_.store(first + taken, std::memory_order_relaxed);
  }
  if (taken == 0) return 0;
  if (errors != 0) error_frames_.fetch_add(errors, std::memory_order_relaxed);
  if (wave_value_ != 0) {
    size_t k = 0;
    while (k < taken && buffer[indices[k]].wave_record == 0) ++k;
    // A link that moves the index window over records not yet synced waits for their sync,
    // made without the lock. Should the writer enter more such records each time in between,
    // the last try syncs under the lock.
    constexpr int kSyncTries = 3;
    for (int tries = 1; k < taken; ++tries) {
      {
        base::AutoLock lock(widx_mu_);
        for (; k < taken; ++k) {
          const uint64_t wave_number = buffer[indices[k]].wave_record;
          if (wave_number == 0) continue;
          if (tries < kSyncTries && MoveNeedsSyncLocked(wave_number)) break;
          LinkFrameLocked(wave_number, first + k);
        }
      }
      if (k < taken) SyncRaw();
    }
    // Every frame up to this time has made its link: entries up to it wait for no frame.
    const uint64_t time = buffer[indices[taken - 1]].time_stamp;
    if (time > linked_time_.load(std::memory_order_relaxed)) linked_time_.store(time, std::memory_order_release);
  }
  base::AutoLock lock(time_mu_);
  for (size_t k = 0; k < taken; ++k) {
    const _CAN_RECORD& record = buffer[indices[k]];
    // The items this frame opens count the frames before it.
    AdvanceFrameTimeLocked(record.time_stamp, first + k);
    if (record.body.error_code != 0) ++errors_since_item_;
  }
  return taken;
}

uint64_t ChannelContext::FrameRoom() {
  if (!active()) return UINT64_MAX;
  base::AutoLock lock(frame_mu_);
  // The ring moves on when asked for a number 3N or more beyond its first one.
  return frame_ring_->base() + 3ull * FrameRecordCache::kN - frames_.load(std::memory_order_relaxed);
}

void ChannelContext::AdvanceFrameTimeLocked(uint64_t time, uint64_t frames) {
  if (!PassTimeJumpLocked(time, &next_frame_item_, &frame_jump_, "frame time")) return;
  // Item k is opened by the first frame at or after k x 0.1 s.
  while (time >= next_frame_item_) {
    if (!SetFrameHalf(next_frame_item_, frames, errors_since_item_)) return;  // tried again by the next frame
    errors_since_item_ = 0;
    next_frame_item_ += kItemUnit;
  }
}

bool ChannelContext::PassTimeJumpLocked(uint64_t time, uint64_t* next_item, uint64_t* jumped, const char* what) {
  if (time < *next_item || (time - *next_item) / kItemUnit <= TimeIndexCache::kMaxJump) {
    *jumped = 0;
    return time >= *next_item;
  }
  // A lone time beyond the bound is a corrupt stamp and left out; one that follows on from it
  // is the clock's new time: the items go on from there and those of the gap stay unwritten.
  if (*jumped == 0 || time < *jumped || (time - *jumped) / kItemUnit > TimeIndexCache::kMaxJump) {
    *jumped = time;
    CountRefusal(time_jumps_, what, time);
    return false;
  }
  const uint64_t k = time / kItemUnit;
  if (k > time_ring_->last() && k - time_ring_->last() > TimeIndexCache::kMaxJump && !time_ring_->Restart(time)) {
    NoteFailure(time_ring_->failed());
    return false;  // tried again by the next one
  }
  LOG(WARNING) << what << " jumped from " << *next_item << " to " << time << "; the time index goes on from there";
  *jumped = 0;
  *next_item = k * kItemUnit;
  return true;
}

bool ChannelContext::SetFrameHalf(uint64_t item_time, uint64_t frames, uint32_t errors) {
  const uint64_t k = item_time / kItemUnit;
  if (k < time_ring_->base()) {
    TimeIndexItem patch{};
    patch.set_frame_number(frames);
    patch.set_error_count(errors);
    return PatchFile(time_file_, k * sizeof(TimeIndexItem), &patch.frame_word, sizeof(patch.frame_word));
  }
  TimeIndexItem* item = time_ring_->Record(item_time);
  if (item == nullptr) {
    NoteFailure(time_ring_->failed());
    return false;
  }
  item->set_frame_number(frames);
  item->set_error_count(errors);
  return true;
}

bool ChannelContext::SetWaveHalf(uint64_t item_time, uint32_t last_wave, uint32_t first_count, uint32_t second_count) {
  const uint64_t k = item_time / kItemUnit;
  if (k < time_ring_->base()) {
    TimeIndexItem patch{};
    patch.last_wave_number = last_wave;
    patch.set_wave_count(0, first_count);
    patch.set_wave_count(1, second_count);
    return PatchFile(time_file_, k * sizeof(TimeIndexItem) + offsetof(TimeIndexItem, last_wave_number),
                     reinterpret_cast<const uint8_t*>(&patch) + offsetof(TimeIndexItem, last_wave_number), 8);
  }
  TimeIndexItem* item = time_ring_->Record(item_time);
  if (item == nullptr) {
    NoteFailure(time_ring_->failed());
    return false;
  }
  item->last_wave_number = last_wave;
  item->set_wave_count(0, first_count);
  item->set_wave_count(1, second_count);
  return true;
}

bool ChannelContext::CloseWaveItemsLocked(uint64_t time) {
  if (!PassTimeJumpLocked(time, &next_wave_item_, &wave_jump_, "waveform record time")) return false;
  bool rearm = false;
  const uint32_t highest = static_cast<uint32_t>(highest_wave_.load(std::memory_order_relaxed));
  while (time >= next_wave_item_) {
    if (!SetWaveHalf(next_wave_item_, highest, first_since_item_, second_since_item_)) break;
    first_since_item_ = second_since_item_ = 0;
    next_wave_item_ += kItemUnit;
    // Only the writer thread advances the counter.
    const uint32_t step = (capture_counter_->load(std::memory_order_relaxed) + 1) % kCaptureSteps;
    capture_counter_->store(step, std::memory_order_relaxed);
    if (step == 0) rearm = true;
  }
  return rearm;
}

_ADC_RECORD_INDEX_K* ChannelContext::IndexEntryLocked(uint64_t number) {
  // The ring refuses such numbers too, but logs each; the caller counts them and logs once.
  if (JumpsTooFar(*widx_ring_, number)) return nullptr;
  if (MoveNeedsSyncLocked(number)) SyncRawIfNeededLocked();
  return widx_ring_->Record(number);
}

bool ChannelContext::MoveNeedsSyncLocked(uint64_t number) {
  constexpr uint64_t kMoveAt = 3ull * WaveIndexCache::kN;
  constexpr uint64_t kMoveBy = 2ull * WaveIndexCache::kN;
  const uint64_t base = widx_ring_->base();
  const uint64_t unsynced = std::min(unsynced_low_, syncing_low_);
  if (unsynced == UINT64_MAX || number < base || number - base < kMoveAt) return false;
  // A number the ring refuses moves nothing.
  if (JumpsTooFar(*widx_ring_, number)) return false;
  // The moves write every entry below the window's new first number.
  const uint64_t written_below = base + ((number - base - kMoveAt) / kMoveBy + 1) * kMoveBy;
  return unsynced < written_below;
}

void ChannelContext::SyncRaw() {
  if (RawSyncWaitHook()) RawSyncWaitHook()();
  base::AutoLock sync(sync_mu_);
  {
    base::AutoLock lock(widx_mu_);
    if (unsynced_low_ == UINT64_MAX) return;
    // Records entered from now on are left to the next sync.
    syncing_low_ = unsynced_low_;
    unsynced_low_ = UINT64_MAX;
  }
  for (IFile* file : raw_files_) SyncToDisk(file);
  base::AutoLock lock(widx_mu_);
  syncing_low_ = UINT64_MAX;
}

void ChannelContext::SyncRawIfNeededLocked() {
  if (unsynced_low_ == UINT64_MAX && syncing_low_ == UINT64_MAX) return;
  // Begun after the sync under way (if any) took its records, this one covers them too.
  for (IFile* file : raw_files_) SyncToDisk(file);
  unsynced_low_ = syncing_low_ = UINT64_MAX;
}

void ChannelContext::LinkFrameLocked(uint64_t wave_number, uint64_t frame_number) {
  if (wave_number < widx_ring_->base()) {
    // The entry has been written already: its link goes into the file, at its own place, once
    // the frame is on the disk.
    HeldPatch patch;
    patch.number = wave_number;
    patch.link = true;
    patch.frame = frame_number;
    held_patches_.push_back(patch);
    return;
  }
  _ADC_RECORD_INDEX_K* entry = IndexEntryLocked(wave_number);
  if (entry == nullptr) {
    if (widx_ring_->failed()) {
      NoteFailure(true);
    } else {
      CountRefusal(frame_links_, "frame link to waveform record", wave_number);
    }
    return;
  }
  entry->frame_lo = static_cast<uint32_t>(frame_number);
  entry->frame_hi = static_cast<uint32_t>(frame_number >> 32) & 0xFF;
}

void ChannelContext::FillWaveEntry(_ADC_RECORD_INDEX_K* entry, const ADCRecordHead& head, uint32_t samples,
                                   uint64_t position, uint8_t disk, bool second_line) const {
  entry->time_stamp = head.time_stamp;
  entry->wave_mode = wave_value_ & 3;
  if (!second_line) {
    entry->count_a = samples;
    entry->offset_a_lo = static_cast<uint32_t>(position);
    entry->offset_a_hi = static_cast<uint32_t>(position >> 32) & 0xFFF;
    entry->disk_a = disk & 0xF;
  } else {
    entry->count_b = samples;
    entry->offset_b_lo = static_cast<uint32_t>(position);
    entry->offset_b_hi = static_cast<uint32_t>(position >> 32) & 0xFFF;
    entry->disk_b = disk & 0xF;
  }
}

bool ChannelContext::ApplyHeldPatchesLocked() {
  bool ok = true;
  for (const HeldPatch& patch : held_patches_) {
    const uint64_t offset = patch.number * sizeof(_ADC_RECORD_INDEX_K);
    if (patch.link) {
      uint8_t link[5];
      for (int i = 0; i < 5; ++i) link[i] = static_cast<uint8_t>(patch.frame >> (8 * i));
      ok = PatchFile(widx_file_, offset + offsetof(_ADC_RECORD_INDEX_K, frame_lo), link, sizeof(link)) && ok;
      continue;
    }
    // The entry as written (its link, the other line), then this record's fields over it.
    _ADC_RECORD_INDEX_K entry;
    std::memset(&entry, 0, sizeof(entry));
    if (widx_file_ == nullptr || !widx_file_->Read(static_cast<os::DWORD>(offset), static_cast<os::DWORD>(offset >> 32),
                                                   sizeof(entry), &entry, nullptr)) {
      std::memset(&entry, 0, sizeof(entry));
    }
    FillWaveEntry(&entry, patch.head, patch.samples, patch.position, patch.disk, patch.second_line);
    ok = PatchFile(widx_file_, offset, &entry, sizeof(entry)) && ok;
  }
  held_patches_.clear();
  return ok;
}

void ChannelContext::CommitWaveRecords(uint8_t lines) {
  if (!active() || wave_value_ == 0) return;
  base::AutoLock lock(widx_mu_);
  committed_lines_ = lines & 3;
  for (int line = 0; line < 2; ++line) committed_next_[line] = line_next_[line];
  UpdateFinalLocked();
}

void ChannelContext::UpdateFinalLocked() {
  if (committed_lines_ == 0) return;
  uint64_t end = UINT64_MAX;
  for (int line = 0; line < 2; ++line) {
    if ((committed_lines_ & (1 << line)) != 0) end = std::min(end, committed_next_[line]);
  }
  end = std::min(end, widx_ring_->last() + 1);
  // An entry newer than the newest frame read may still get its frame's link.
  const uint64_t linked = linked_time_.load(std::memory_order_acquire);
  while (end > final_entries_ && end > widx_ring_->base() && widx_ring_->Peek(end - 1)->time_stamp > linked) --end;
  // An entry below the window is final in the file only once its held patches are in.
  for (const HeldPatch& patch : held_patches_) end = std::min(end, patch.number);
  final_entries_ = std::max(final_entries_, end);
}

void ChannelContext::OnWaveRecord(const ADCRecordHead& head, const uint8_t* payload, uint64_t position, uint8_t disk,
                                  bool second_line) {
  if (!active() || wave_value_ == 0) return;
  const uint64_t number = head.record_number;
  const uint64_t time = head.time_stamp;
  bool rearm = false;
  {
    base::AutoLock lock(time_mu_);
    rearm = CloseWaveItemsLocked(time);
  }
  const uint32_t samples = SampleCount(head, payload);
  bool sync = false;
  {
    base::AutoLock lock(widx_mu_);
    sync = MoveNeedsSyncLocked(number);
  }
  // Only this thread enters records: after this sync, the move below writes none unsynced.
  if (sync) SyncRaw();
  {
    base::AutoLock lock(widx_mu_);
    if (number < widx_ring_->base()) {
      // The writer lags the frame links that moved the window on: the entry has been written
      // already, so the record goes into the file at its place, beside its link, once its raw
      // data is on the disk.
      HeldPatch patch;
      patch.number = number;
      std::memcpy(&patch.head, &head, sizeof(head));
      patch.samples = samples;
      patch.position = position;
      patch.disk = disk;
      patch.second_line = second_line;
      held_patches_.push_back(patch);
    } else {
      _ADC_RECORD_INDEX_K* entry = IndexEntryLocked(number);
      if (entry == nullptr) {
        if (widx_ring_->failed()) {
          NoteFailure(true);
        } else {
          CountRefusal(wave_records_, "waveform record", number);
        }
        return;
      }
      FillWaveEntry(entry, head, samples, position, disk, second_line);
    }
    if (number > highest_wave_.load(std::memory_order_relaxed)) {
      highest_wave_.store(number, std::memory_order_relaxed);
    }
    line_next_[second_line ? 1 : 0] = std::max(line_next_[second_line ? 1 : 0], number + 1);
    unsynced_low_ = std::min(unsynced_low_, number);
  }
  if (samples != 0) {
    base::AutoLock lock(time_mu_);
    ++(second_line ? second_since_item_ : first_since_item_);
  }
  base::AutoLock lock(events_mu_);
  if (rearm && events_->capture() == 0) events_->Arm();
  events_->Offer(head, payload, second_line, wave_value_, event_window_);
}

void ChannelContext::CloseIndexBlock() {
  if (!active()) return;
  uint16_t errors = 0;
  {
    base::AutoLock lock(frame_mu_);
    errors = project_errors_;
    project_errors_ = 0;
  }
  if (project_ != nullptr) project_->AddByteCount(channel_, errors);
}

bool ChannelContext::Flush() {
  if (!active()) return true;
  CloseIndexBlock();
  bool ok = true;
  RingCounters frame_counters, time_counters, widx_counters;
  {
    base::AutoLock lock(frame_mu_);
    if (frames_.load(std::memory_order_relaxed) != 0) ok = frame_ring_->Flush() && ok;
    frame_counters = CountersOf(frame_ring_.get());
  }
  // The index entries go after the records they name: the frames, and the raw files' blocks.
  SyncToDisk(frame_file_);
  if (wave_value_ != 0) {
    SyncRaw();
    base::AutoLock lock(widx_mu_);
    SyncRawIfNeededLocked();
    ok = ApplyHeldPatchesLocked() && ok;
    // An entry made only by a frame's link, for a record that never came, is left out.
    const uint64_t newest = widx_ring_->last();
    if (newest != 0 && newest >= widx_ring_->base() && widx_ring_->Peek(newest)->time_stamp == 0) {
      widx_ring_->StepBackNewest();
    }
    ok = widx_ring_->Flush() && ok;
    widx_counters = CountersOf(widx_ring_.get());
  }
  {
    base::AutoLock lock(time_mu_);
    ok = SetFrameHalf(next_frame_item_, frames_.load(std::memory_order_relaxed), 0) && ok;
    ok = SetWaveHalf(next_wave_item_, static_cast<uint32_t>(highest_wave_.load(std::memory_order_relaxed)), 0, 0) && ok;
    ok = time_ring_->Flush() && ok;
    time_counters = CountersOf(time_ring_.get());
  }
  NoteFailure(!ok);
  AppendDump("C:\\frame_buffer.log", frame_counters);
  AppendDump("C:\\time_buffer.log", time_counters);
  AppendDump("C:\\wave_idx_buffer.log", widx_counters);
  return ok;
}

bool ChannelContext::WriteHeld() {
  if (!active()) return true;
  bool ok = true;
  uint64_t records = 0, bytes = 0;
  {
    base::AutoLock lock(frame_mu_);
    // A channel without frames keeps an empty frame file, as at the end of the run.
    if (frames_.load(std::memory_order_relaxed) != 0) {
      ok = frame_ring_->WriteThrough(&records) && ok;
      bytes += records * sizeof(_CAN_RECORD);
    }
  }
  // The frames on the disk before the index entries and time items that count them, the raw
  // files' blocks before the entries that name them.
  SyncToDisk(frame_file_);
  if (wave_value_ != 0) {
    // The raw files without the index lock: the reader's links and the live counts go on.
    SyncRaw();
    base::AutoLock lock(widx_mu_);
    SyncRawIfNeededLocked();
    ok = ApplyHeldPatchesLocked() && ok;
    UpdateFinalLocked();
    // The final entries only: the file then holds no entry that may still change.
    ok = widx_ring_->WriteThrough(&records, final_entries_) && ok;
    bytes += records * sizeof(_ADC_RECORD_INDEX_K);
  }
  {
    base::AutoLock lock(time_mu_);
    ok = time_ring_->WriteThrough(&records) && ok;
    bytes += records * sizeof(TimeIndexItem);
  }
  held_bytes_written_.fetch_add(bytes, std::memory_order_relaxed);
  NoteFailure(!ok);
  // On the disk, not only in the system's cache: a power cut loses no more than a crash.
  for (IFile* file : {time_file_, widx_file_}) SyncToDisk(file);
  return ok;
}

bool ChannelContext::ReadFrames(uint16_t count, uint64_t first, std::vector<_CAN_RECORD>* frames) {
  if (!active() || frames == nullptr) return false;
  base::AutoLock lock(frame_mu_);
  const uint64_t n = frames_.load(std::memory_order_relaxed);
  if (n == 0 || first < frame_ring_->base() || first > n - 1) return false;
  const uint64_t last = std::min(first + count, n - 1);
  CopyRecords(*frame_ring_, first, last, frames);
  return true;
}

bool ChannelContext::ReadWaveIndex(uint16_t count, uint64_t first, std::vector<_ADC_RECORD_INDEX_K>* entries) {
  if (!active() || wave_value_ == 0 || entries == nullptr) return false;
  base::AutoLock lock(widx_mu_);
  if (first < widx_ring_->base() || first > widx_ring_->last()) return false;
  // Final entries only: those after them may still change.
  if (final_entries_ == 0) return false;
  const uint64_t last = std::min({first + count, final_entries_ - 1, widx_ring_->last()});
  if (first > last) return false;
  CopyRecords(*widx_ring_, first, last, entries);
  return true;
}

bool ChannelContext::ReadLastWaveEvent(ADCRecordHead* head1, std::vector<uint8_t>* samples1, ADCRecordHead* head2,
                                       std::vector<uint8_t>* samples2, uint32_t* position) {
  if (!active() || wave_value_ == 0 || head1 == nullptr || samples1 == nullptr || position == nullptr) return false;
  uint64_t number = 0;
  {
    base::AutoLock lock(events_mu_);
    const bool found = events_->CopyNewestComplete(
        [&](WaveEvent& event) { return CopyOutEvent(event, head1, samples1, head2, samples2); });
    if (!found) return false;
    number = head1->record_number;
  }
  // Where the event's frame stands: the link of its first record's index entry.
  uint64_t frame = 0;
  {
    base::AutoLock lock(widx_mu_);
    if (number >= widx_ring_->base() && number <= widx_ring_->last()) {
      const _ADC_RECORD_INDEX_K* entry = widx_ring_->Peek(number);
      frame = entry->frame_lo | (uint64_t{entry->frame_hi} << 32);
    } else if (number < widx_ring_->base() && widx_file_ != nullptr) {
      uint8_t link[5] = {};
      const uint64_t offset = number * sizeof(_ADC_RECORD_INDEX_K) + offsetof(_ADC_RECORD_INDEX_K, frame_lo);
      if (widx_file_->Read(static_cast<os::DWORD>(offset), static_cast<os::DWORD>(offset >> 32), sizeof(link), link,
                           nullptr)) {
        for (int i = 0; i < 5; ++i) frame |= uint64_t{link[i]} << (8 * i);
      }
    }
  }
  position[0] = static_cast<uint32_t>(frame);
  position[1] = static_cast<uint32_t>(frame >> 32) & 0xFF;
  return true;
}

uint32_t ChannelContext::PendingFrameCount() {
  if (!active()) return 0;
  base::AutoLock lock(frame_mu_);
  // Held and not yet in the file: the file already holds what the writes through reached.
  const uint64_t frames = frames_.load(std::memory_order_relaxed);
  const uint64_t in_file = std::max(frame_ring_->base(), frame_ring_->written_end());
  return frames > in_file ? static_cast<uint32_t>(frames - in_file) : 0;
}

int64_t ChannelContext::PendingWaveCount() {
  if (!active() || wave_value_ == 0) return 0;
  base::AutoLock lock(widx_mu_);
  // The entries told, less those the file holds: the writes through stop at the told ones, but
  // a window move writes whole windows.
  const uint64_t in_file = std::max(widx_ring_->base(), widx_ring_->written_end());
  return static_cast<int64_t>(ToldLocked()) - static_cast<int64_t>(in_file);
}

uint64_t ChannelContext::told_wave_entries() {
  if (!active() || wave_value_ == 0) return 0;
  base::AutoLock lock(widx_mu_);
  return ToldLocked();
}

ChannelRefusals ChannelContext::refusals() const {
  return {time_jumps_.load(std::memory_order_relaxed), wave_records_.load(std::memory_order_relaxed),
          frame_links_.load(std::memory_order_relaxed)};
}
