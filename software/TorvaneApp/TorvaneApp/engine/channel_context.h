// ChannelContext: one CAN channel of a recording run. It takes the channel's frame records
// (reader thread) and waveform record heads (writer thread), keeps the newest in rings in
// front of the channel's project files (canN.frame, canN.time, canN.widx), collects the newest
// complete waveform event, and writes what is left when the run ends.
//
// Files: frame k at 40 k of canN.frame; time item k (frames and waveform records from
// k x 0.1 s on) at 24 k of canN.time; waveform index entry R at 40 R of canN.widx. canN.phead
// and canN.pidx are taken but stay as the project created them.
//
// An index entry reaches canN.widx only after the raw file data of the records it names was
// synced to the disk, and after the frames it links were synced on the once-a-second writes and
// at the end; so after a power cut no entry names a record that is not on the disk. (A window
// move of the index ring may write the links of frames of the last second before those frames
// are on the disk.) Live readers are told of the entries up to the last complete one only: all
// its lines entered, every earlier block entered, and the frames up to its time linked.
//
// Threads: OnFrame on the reader thread; OnWaveRecord, Flush and CloseIndexBlock on the
// writer thread; the Read* operations on any thread. Each ring (frame, time, waveform index,
// events) has its own lock; no two are held at once. The raw files are synced with none of
// them held (sync_mu_, taken before widx_mu_, only keeps two syncs apart), so neither the
// reader nor a live count waits for a disk's sync. A file and the count of what is held beyond
// it change together under the ring's lock. The project must outlive the context. Setup runs
// once, before any other thread uses the context.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "TorvaneApp/TorvaneApp/engine/wave_event.h"
#include "busforge/can_record.h"
#include "communication/ring_write_cache.h"
#include "platform/base/lock.h"
#include "workfold/workfold.h"

// Advanced once per time item a waveform channel closes; every fifth step re-arms event
// capture on the channel that made it. Shared by the channels of a run.
using CaptureCounter = std::atomic<uint32_t>;

// Counts of device values the channel had to leave out (each logged once).
struct ChannelRefusals {
  uint64_t time_jumps = 0;    // frame or waveform times beyond the time ring's jump bound
  uint64_t wave_records = 0;  // waveform record numbers the index ring refused
  uint64_t frame_links = 0;   // frame links to record numbers the index ring refused
};

// Asks the system to put what was written to `file` on the disk (a local file only).
void SyncToDisk(IFile* file);
// Tests: `hook` sees every file SyncToDisk is asked for, before it is synced (empty: none).
void SetSyncHookForTesting(std::function<void(IFile*)> hook);
// Tests: `hook` runs each time a raw sync is asked for, before it waits for one under way
// (empty: none).
void SetRawSyncWaitHookForTesting(std::function<void()> hook);

class ChannelContext {
 public:
  explicit ChannelContext(CaptureCounter* capture_counter);
  ChannelContext(const ChannelContext&) = delete;
  ChannelContext& operator=(const ChannelContext&) = delete;
  ~ChannelContext();

  // Takes the channel's files from `project`, empties canN.frame, canN.time and (with a wave
  // value) canN.widx, and makes the channel active. `wave_value` is 0 without waveform, else
  // the waveform mode + 1; `event_window` bounds the time between records of one event. False
  // when a file is missing or could not be emptied (the channel is then active but reports a
  // write failure).
  bool Setup(uint8_t channel, IProject* project, uint8_t wave_value, uint32_t event_window);

  // A frame record of this channel. False only when the frame ring cannot move on because an
  // earlier write failed: the frame was not taken and may be offered again.
  bool OnFrame(const _CAN_RECORD& record);
  // The frames buffer[indices[0]], buffer[indices[1]], ... of this channel, in that order, as
  // OnFrame takes them one by one, but with each lock taken once for all of them. Stops at the
  // first frame OnFrame would refuse; the number taken.
  size_t OnFrames(const _CAN_RECORD* buffer, const uint32_t* indices, size_t count);
  // How many frames are taken before the frame ring has to move on (a write, which may fail):
  // so many can go through OnFrames without a refusal. Only the reader thread lowers it.
  uint64_t FrameRoom();
  // A waveform record of this channel at `position` of raw file `disk`; `payload` holds its
  // head.byte_count sample bytes.
  void OnWaveRecord(const ADCRecordHead& head, const uint8_t* payload, uint64_t position, uint8_t disk,
                    bool second_line);
  // Every record of the lines in `lines` (bit 0 the first line, bit 1 the second) up to the
  // highest number entered on each has been entered: no earlier block is still to come. The
  // writer calls it when the blocks it entered have no earlier one still being written; the
  // entries a live reader is told of grow from it.
  void CommitWaveRecords(uint8_t lines);
  // End of the run: the project's error count, every ring into its file, the debug dumps.
  // False when a write failed.
  bool Flush();
  // What the rings hold that changed since the last call, written into the channel's files at
  // its own places and synced to the disk, so that a crash loses only what came after it (the
  // waveform index up to the entries a live reader is told of). The writer thread calls it once
  // a second. False when a write failed.
  bool WriteHeld();
  // Adds the run's error count to the project's counter of this channel and clears it.
  void CloseIndexBlock();

  // Live reads (see ISampDataRead); false when there is nothing to answer.
  bool ReadFrames(uint16_t count, uint64_t first, std::vector<_CAN_RECORD>* frames);
  bool ReadLastWaveEvent(ADCRecordHead* head1, std::vector<uint8_t>* samples1, ADCRecordHead* head2,
                         std::vector<uint8_t>* samples2, uint32_t* position);
  bool ReadWaveIndex(uint16_t count, uint64_t first, std::vector<_ADC_RECORD_INDEX_K>* entries);
  // Records held beyond what the channel's file holds (the writes through included): what a
  // client adds to the file's whole records. For the waveform index, the entries told minus
  // those in the file: below 0 when a window move wrote entries not yet complete. Each is
  // taken under the lock its file is written under, so with the file's size read before and
  // after it, unchanged, it belongs to that size.
  uint32_t PendingFrameCount();
  int64_t PendingWaveCount();
  // Waveform index entries a live reader is told of (numbers 0 .. n - 1): each final.
  uint64_t told_wave_entries();

  bool active() const { return active_.load(std::memory_order_acquire); }
  uint8_t wave_value() const { return wave_value_; }
  uint64_t frames() const { return frames_.load(std::memory_order_relaxed); }
  uint64_t error_frames() const { return error_frames_.load(std::memory_order_relaxed); }
  uint64_t highest_wave_number() const { return highest_wave_.load(std::memory_order_relaxed); }
  // Bytes the once-a-second writes (WriteHeld) wrote in this run.
  uint64_t held_bytes_written() const { return held_bytes_written_.load(std::memory_order_relaxed); }
  // A write to one of the channel's files failed in this run.
  bool write_failed() const { return write_failed_.load(std::memory_order_relaxed); }
  ChannelRefusals refusals() const;

 private:
  bool SetFrameHalf(uint64_t item_time, uint64_t frames, uint32_t errors) EXCLUSIVE_LOCKS_REQUIRED(time_mu_);
  bool SetWaveHalf(uint64_t item_time, uint32_t last_wave, uint32_t first_count, uint32_t second_count)
      EXCLUSIVE_LOCKS_REQUIRED(time_mu_);
  // Writes `length` bytes at `offset` of `file` for a record that has left its ring.
  bool PatchFile(IFile* file, uint64_t offset, const void* data, uint32_t length);
  void NoteFailure(bool failed);
  // With time_mu_ held: whether items may be filled up to `time` from `*next_item`. A time
  // beyond the ring's jump bound is refused once (kept in `*jumped`); a second one following on
  // from it restarts the items at its own, moving the ring there when it must.
  bool PassTimeJumpLocked(uint64_t time, uint64_t* next_item, uint64_t* jumped, const char* what)
      EXCLUSIVE_LOCKS_REQUIRED(time_mu_);
  // With time_mu_ held: fills the frame half of the items up to `time` with `frames`.
  void AdvanceFrameTimeLocked(uint64_t time, uint64_t frames) EXCLUSIVE_LOCKS_REQUIRED(time_mu_);
  // With time_mu_ held: fills the waveform half of the items up to `time`; whether the
  // capture counter came round.
  bool CloseWaveItemsLocked(uint64_t time) EXCLUSIVE_LOCKS_REQUIRED(time_mu_);
  // With widx_mu_ held: the index entry of record `number` (at or above the window), or null
  // when the ring refuses it.
  _ADC_RECORD_INDEX_K* IndexEntryLocked(uint64_t number) EXCLUSIVE_LOCKS_REQUIRED(widx_mu_);
  // With widx_mu_ held: the link of frame `frame_number` into the entry of `wave_number`.
  void LinkFrameLocked(uint64_t wave_number, uint64_t frame_number) EXCLUSIVE_LOCKS_REQUIRED(widx_mu_);
  // The fields a waveform record gives its index entry (its line's location, time, mode).
  void FillWaveEntry(_ADC_RECORD_INDEX_K* entry, const ADCRecordHead& head, uint32_t samples, uint64_t position,
                     uint8_t disk, bool second_line) const;
  // A record or a frame link for an entry that has left the ring: kept until the raw files
  // (and the frames) it names are synced, then entered in the file.
  struct HeldPatch {
    uint64_t number = 0;
    bool link = false;  // only the frame link
    uint64_t frame = 0;
    ADCRecordHead head{};
    uint32_t samples = 0;
    uint64_t position = 0;
    uint8_t disk = 0;
    bool second_line = false;
  };
  // With widx_mu_ held: the held patches into the file, in their order.
  bool ApplyHeldPatchesLocked() EXCLUSIVE_LOCKS_REQUIRED(widx_mu_);
  // With widx_mu_ held: whether entering `number` would move the ring over entries of records
  // whose raw data is not synced yet.
  bool MoveNeedsSyncLocked(uint64_t number) EXCLUSIVE_LOCKS_REQUIRED(widx_mu_);
  // The raw files to the disk, with widx_mu_ free: every record entered before the call is
  // synced when it returns.
  void SyncRaw() LOCKS_EXCLUDED(widx_mu_, sync_mu_);
  // With widx_mu_ held: the raw files to the disk when records are entered that are not synced
  // yet. Callers sync first with SyncRaw; this is the fallback that keeps the order whatever
  // another thread entered in between.
  void SyncRawIfNeededLocked() EXCLUSIVE_LOCKS_REQUIRED(widx_mu_);
  // With widx_mu_ held: the final entries moved on as far as they may.
  void UpdateFinalLocked() EXCLUSIVE_LOCKS_REQUIRED(widx_mu_);
  // With widx_mu_ held: the entries a live reader is told of.
  uint64_t ToldLocked() const EXCLUSIVE_LOCKS_REQUIRED(widx_mu_) { return final_entries_ > 0 ? final_entries_ - 1 : 0; }

  CaptureCounter* const capture_counter_;

  // Written by Setup before the context is shared.
  std::atomic<bool> active_{false};
  uint8_t wave_value_ = 0;
  uint32_t event_window_ = 0;
  uint8_t channel_ = 0;
  IProject* project_ = nullptr;
  IFile* frame_file_ = nullptr;
  IFile* phead_file_ = nullptr;
  IFile* pidx_file_ = nullptr;
  IFile* time_file_ = nullptr;
  IFile* widx_file_ = nullptr;
  IFile* raw_files_[2] = {nullptr, nullptr};

  // Read without a lock by the live counts (a value may be one record old).
  std::atomic<uint64_t> frames_{0};
  std::atomic<uint64_t> error_frames_{0};
  std::atomic<uint64_t> highest_wave_{0};
  std::atomic<bool> write_failed_{false};
  std::atomic<uint64_t> held_bytes_written_{0};
  std::atomic<uint64_t> time_jumps_{0};
  std::atomic<uint64_t> wave_records_{0};
  std::atomic<uint64_t> frame_links_{0};
  // The time of the newest frame whose link was made (reader thread; read under widx_mu_).
  std::atomic<uint64_t> linked_time_{0};

  // Keeps one raw sync at a time (SyncRaw); taken before widx_mu_, never held with another lock
  // during the sync itself.
  base::Lock sync_mu_ ACQUIRED_BEFORE(widx_mu_);

  // State below is protected by frame_mu_.
  base::Lock frame_mu_;
  std::unique_ptr<comm::FrameRecordCache> frame_ring_ GUARDED_BY(frame_mu_);
  uint16_t project_errors_ GUARDED_BY(frame_mu_) = 0;  // error frames of the run modulo 65536, for the project

  // State below is protected by time_mu_.
  base::Lock time_mu_;
  std::unique_ptr<comm::TimeIndexCache> time_ring_ GUARDED_BY(time_mu_);
  uint64_t next_frame_item_ GUARDED_BY(time_mu_) = 0;
  uint64_t next_wave_item_ GUARDED_BY(time_mu_) = 0;
  uint64_t frame_jump_ GUARDED_BY(time_mu_) = 0;  // a frame time refused as beyond the jump bound; 0: none
  uint64_t wave_jump_ GUARDED_BY(time_mu_) = 0;   // the same for waveform record times
  uint16_t errors_since_item_ GUARDED_BY(time_mu_) = 0;
  uint16_t first_since_item_ GUARDED_BY(time_mu_) = 0;
  uint16_t second_since_item_ GUARDED_BY(time_mu_) = 0;

  // State below is protected by widx_mu_.
  base::Lock widx_mu_;
  std::unique_ptr<comm::WaveIndexCache> widx_ring_ GUARDED_BY(widx_mu_);
  uint64_t line_next_[2] GUARDED_BY(widx_mu_) = {0, 0};       // one past the highest record entered per line
  uint64_t committed_next_[2] GUARDED_BY(widx_mu_) = {0, 0};  // the same as of the last commit
  uint8_t committed_lines_ GUARDED_BY(widx_mu_) = 0;
  // Entries below it are final. Told are those below the highest final one, as the count of
  // held entries is the highest record number less the window's first.
  uint64_t final_entries_ GUARDED_BY(widx_mu_) = 0;
  uint64_t unsynced_low_ GUARDED_BY(widx_mu_) = UINT64_MAX;  // lowest record entered since a raw sync began
  uint64_t syncing_low_ GUARDED_BY(widx_mu_) = UINT64_MAX;   // lowest record the sync under way covers
  std::vector<HeldPatch> held_patches_ GUARDED_BY(widx_mu_);

  // State below is protected by events_mu_.
  base::Lock events_mu_;
  std::unique_ptr<WaveEventRing> events_ GUARDED_BY(events_mu_);
};
