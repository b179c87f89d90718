// RingWriteCache: writes a channel file whose records are addressed by a number that grows with
// the recording (canN.widx, one _ADC_RECORD_INDEX_K per waveform record number; canN.time, one
// TimeIndexItem per 0.1 s of frame time; canN.frame, one _CAN_RECORD per frame number, written
// by the recording engine).
//
// A window of 4N records is held in memory; callers fill the records of the newest numbers in
// place, in any order and at different moments, up to 2N behind the newest number asked for.
// When a number 3N or more beyond the window's first record is asked for, the window's oldest
// 2N records are written and the window moves on by 2N, as many times as needed. Record k is
// always written at byte k x sizeof(R); records nobody filled are written as zeros.
//
// A failed write moves nothing: the records stay in the window, the failure is reported (a
// null record, a false Flush, failed()) and the write is tried again by the next call that
// needs the window to move, or by the next Flush. A key that jumps implausibly far ahead
// (kMaxJump numbers beyond the newest one) is refused as corrupt input.
//
// WriteThrough writes what changed since the last write, so that a crash loses only what came
// after it; a final Flush cuts off what an earlier WriteThrough wrote beyond its newest number.
// After a failed write the file is cut back to whole records.
//
// Counters for the recording engine's end-of-run dump: window moves, failed writes, and the writes
// the last Flush made (1, or 2 when the records wrap the ring's end); all 0 after SetUp.
//
// Thread: one thread at a time fills and flushes a cache; callers that share a cache between
// threads guard it with a lock of their own (the cache has none). The file is not owned and must stay
// open while the cache uses it. The ring is allocated once, at construction, as a kept block
// (large_block.h): the next run's caches take the memory this one gave back. SetUp comes
// before any other call (it zeroes the ring).
#pragma once

#include <cstdint>

#include "communication/channel_files.h"
#include "communication/comm.h"
#include "communication/large_block.h"
#include "platform/base/export.h"

namespace comm {

template <typename R>
struct RingCacheTraits;

template <>
struct RingCacheTraits<_ADC_RECORD_INDEX_K> {
  static constexpr uint32_t kN = 20000;
  static constexpr uint64_t kUnit = 1;  // the key is the waveform record number
  static constexpr uint64_t kMaxJump = 1ull << 32;
};

template <>
struct RingCacheTraits<TimeIndexItem> {
  static constexpr uint32_t kN = 1000;
  static constexpr uint64_t kUnit = kTimeIndexUnit;        // the key is a frame time stamp
  static constexpr uint64_t kMaxJump = 7ull * 24 * 36000;  // a week of 0.1 s items
};

template <>
struct RingCacheTraits<_CAN_RECORD> {
  static constexpr uint32_t kN = 0x10000;
  static constexpr uint64_t kUnit = 1;  // the key is the channel's frame number
  static constexpr uint64_t kMaxJump = 1ull << 32;
};

template <typename R>
class TORVANE_EXPORT RingWriteCache {
 public:
  static constexpr uint32_t kN = RingCacheTraits<R>::kN;
  static constexpr uint64_t kUnit = RingCacheTraits<R>::kUnit;
  static constexpr uint64_t kMaxJump = RingCacheTraits<R>::kMaxJump;
  static constexpr uint32_t kRecordSize = sizeof(R);

  RingWriteCache();
  RingWriteCache(const RingWriteCache&) = delete;
  RingWriteCache& operator=(const RingWriteCache&) = delete;

  // Starts over on `file`: empties it, zeroes the window, numbers from 0. False when the file is
  // null or could not be emptied.
  bool SetUp(IFile* file);

  // Goes on writing into `file`: the same file opened anew, as this cache left it.
  void Rebind(IFile* file) { file_ = file; }

  // The in-memory record of number key / kUnit, to be filled in place; valid until the next
  // call. Null when the number lies below the window, jumps more than kMaxJump beyond the
  // newest number, or the window could not move on because a write failed.
  R* Record(uint64_t key);

  // Writes the records from the window's first one through the newest number asked for (one
  // zero record when none was). False when a write failed; the records stay for another try.
  bool Flush();

  // Writes the window as Flush does and starts it anew at number key / kUnit, beyond the newest
  // one (a jump past kMaxJump the caller takes as real): the numbers between are never written.
  // False when the write failed; nothing moved then.
  bool Restart(uint64_t key);

  // Writes the records changed (asked for through Record) since the last write, up to the
  // newest number and below number `end`; nothing moves. False when a write failed; they are
  // tried again next time. `records` (optional) gets how many records were written.
  bool WriteThrough(uint64_t* records = nullptr, uint64_t end = UINT64_MAX);

  // The record of `number` for reading, without marking it changed; null outside the window.
  const R* Peek(uint64_t number) const;

  // Takes the newest number back by one, so that a final Flush leaves it out; nothing when the
  // newest number is 0 or already below the window.
  void StepBackNewest();

  // A write failed since SetUp.
  bool failed() const { return failed_; }
  uint32_t window_moves() const { return window_moves_; }
  uint32_t failed_writes() const { return failed_writes_; }
  uint32_t final_writes() const { return final_writes_; }
  // First number held, and the newest number asked for.
  uint64_t base() const { return base_; }
  uint64_t last() const { return last_; }
  // One past the highest number the file holds (what the writes so far reached).
  uint64_t written_end() const { return written_end_; }

 private:
  bool Spill();
  bool WriteSlots(uint32_t first_slot, uint64_t first_number, uint32_t count);
  // Writes numbers first .. last (inside the window) in one or two `pieces` (the ring's end).
  bool WriteRange(uint64_t first, uint64_t last, uint8_t* pieces);
  // After a failed write: the file's end back on a whole record.
  void TrimToWholeRecords();

  KeptArray<R> ring_;
  IFile* file_ = nullptr;
  uint64_t base_ = 0;
  uint64_t last_ = 0;
  uint32_t position_ = 0;     // slot of base_: 0 or 2N
  uint64_t dirty_ = 0;        // first number changed since the last write
  uint64_t written_end_ = 0;  // one past the highest number written
  bool failed_ = false;
  uint32_t window_moves_ = 0;
  uint32_t failed_writes_ = 0;
  uint8_t final_writes_ = 0;
};

extern template class TORVANE_EXPORT RingWriteCache<_ADC_RECORD_INDEX_K>;
extern template class TORVANE_EXPORT RingWriteCache<TimeIndexItem>;
extern template class TORVANE_EXPORT RingWriteCache<_CAN_RECORD>;

using WaveIndexCache = RingWriteCache<_ADC_RECORD_INDEX_K>;
using TimeIndexCache = RingWriteCache<TimeIndexItem>;
using FrameRecordCache = RingWriteCache<_CAN_RECORD>;

}  // namespace comm
