/*
 * Keeps the window as a ring of 4N slots in which record number k lives at slot (position_ + k -
 * base_) mod 4N, with position_ only ever 0 or 2N. Record advances last_ and calls Spill, which
 * writes the 2N slots at position_ and moves base_ and position_ on by 2N. Flush and WriteThrough
 * go through WriteRange, which splits a run at the ring's end, and WriteSlots, which writes at k
 * times kRecordSize. dirty_ marks the first number changed since the last write, and written_end_
 * how far the file has been written.
 */
#include "communication/ring_write_cache.h"

#include <algorithm>
#include <cstring>

#include "platform/base/logging.h"

namespace comm {

template <typename R>
RingWriteCache<R>::RingWriteCache() : ring_(4 * kN) {}

template <typename R>
bool RingWriteCache<R>::SetUp(IFile* file) {
  file_ = file;
  ring_.Zero();
  base_ = last_ = 0;
  position_ = 0;
  dirty_ = written_end_ = 0;
  failed_ = false;
  window_moves_ = failed_writes_ = 0;
  final_writes_ = 0;
  return file_ != nullptr && file_->SetSize(0, 0);
}

template <typename R>
R* RingWriteCache<R>::Record(uint64_t key) {
  const uint64_t k = key / kUnit;
  CHECK_OR_RETURN(k >= base_, nullptr);
  if (k > last_) {
    // The jump is refused before any Spill, so one bad key cannot force a long run of writes.
    if (k - last_ > kMaxJump) {
      LOG_RATE_LIMITED(ERROR) << "index record " << k << " lies " << (k - last_)
                              << " records beyond the newest one; refused as corrupt";
      return nullptr;
    }
    // With N 1000, base 0 and k 3000, one Spill moves base to 2000, leaving k at slot (2000 +
    // 1000) mod 4000 = 3000.
    while (k - base_ >= 3ull * kN) {
      if (!Spill()) return nullptr;
    }
    last_ = k;
  }
  // A record handed out may be filled, so dirty_ is lowered to include it.
  if (k < dirty_) dirty_ = k;
  return &ring_[(position_ + (k - base_)) % (4ull * kN)];
}

template <typename R>
bool RingWriteCache<R>::Spill() {
  if (!WriteSlots(position_, base_, 2 * kN)) return false;
  // position_ is 0 or 2N, so the 2N slots just written are contiguous; zeroing them gives the
  // numbers that will reuse them a clean start.
  std::memset(static_cast<void*>(&ring_[position_]), 0, 2ull * kN * sizeof(R));
  base_ += 2 * kN;
  // Keeps dirty_ from pointing below the window after it moved.
  dirty_ = std::max(dirty_, base_);
  position_ = (position_ + 2 * kN) % (4 * kN);
  ++window_moves_;
  return true;
}

template <typename R>
bool RingWriteCache<R>::Flush() {
  // With no number asked for last_ equals base_, so one zero record is written.
  if (!WriteRange(base_, last_, &final_writes_)) return false;
  // What an earlier WriteThrough wrote beyond the newest number (taken back since) goes.
  const uint64_t end = (last_ + 1) * kRecordSize;
  // This happens after StepBackNewest took back a number an earlier write already reached.
  if (written_end_ > last_ + 1 && file_ != nullptr) {
    if (!file_->SetSize(static_cast<os::DWORD>(end), static_cast<os::DWORD>(end >> 32))) return false;
    written_end_ = last_ + 1;
  }
  return true;
}

template <typename R>
bool RingWriteCache<R>::WriteThrough(uint64_t* records, uint64_t end) {
  if (records != nullptr) *records = 0;
  if (end == 0) return true;
  // `end` is exclusive: end 10 with last_ 20 writes no further than 9.
  const uint64_t last = std::min(last_, end - 1);
  const uint64_t first = std::max(dirty_, base_);
  if (first > last) return true;
  uint8_t pieces = 0;
  if (!WriteRange(first, last, &pieces)) return false;
  if (records != nullptr) *records = last - first + 1;
  return true;
}

template <typename R>
bool RingWriteCache<R>::WriteRange(uint64_t first, uint64_t last, uint8_t* pieces) {
  const uint64_t count = last - first + 1;  // at most 3N
  const uint32_t slot = static_cast<uint32_t>((position_ + (first - base_)) % (4ull * kN));
  const uint64_t to_end = 4ull * kN - slot;
  *pieces = 1;
  // With 4000 slots, position_ 2000, base_ 2000 and first 3500: slot 3500, to_end 500, so a count
  // of 1000 writes 500 there and 500 from slot 0.
  if (count <= to_end) {
    if (!WriteSlots(slot, first, static_cast<uint32_t>(count))) return false;
  } else {
    if (!WriteSlots(slot, first, static_cast<uint32_t>(to_end))) return false;
    *pieces = 2;
    if (!WriteSlots(0, first + to_end, static_cast<uint32_t>(count - to_end))) return false;
  }
  // What lies beyond `last` counts as changed until it is written.
  dirty_ = last + 1;
  return true;
}

template <typename R>
const R* RingWriteCache<R>::Peek(uint64_t number) const {
  if (number < base_ || number > last_) return nullptr;
  return &ring_[(position_ + (number - base_)) % (4ull * kN)];
}

template <typename R>
bool RingWriteCache<R>::Restart(uint64_t key) {
  const uint64_t k = key / kUnit;
  // Restart only moves forward; the write of the old window comes before its zeroing.
  CHECK_OR_RETURN(k > last_, false);
  if (!Flush()) return false;
  ring_.Zero();
  base_ = last_ = k;
  position_ = 0;
  dirty_ = k;  // the new window is unwritten, as after SetUp
  ++window_moves_;
  return true;
}

template <typename R>
void RingWriteCache<R>::StepBackNewest() {
  if (last_ > 0 && last_ >= base_) --last_;
}

template <typename R>
bool RingWriteCache<R>::WriteSlots(uint32_t first_slot, uint64_t first_number, uint32_t count) {
  // Written at the records' own offset, never appended: a failed write leaves no gap that
  // would shift later records.
  const uint64_t offset = first_number * kRecordSize;
  const bool ok = file_ != nullptr && file_->Write(static_cast<os::DWORD>(offset), static_cast<os::DWORD>(offset >> 32),
                                                   count * kRecordSize, &ring_[first_slot], nullptr);
  if (!ok) {
    if (!failed_) LOG_RATE_LIMITED(ERROR) << "records from " << first_number << " could not be written";
    failed_ = true;
    ++failed_writes_;
    // A partly done write may leave a cut record at the file's end; trimming keeps later records
    // at their own offsets.
    TrimToWholeRecords();
  } else {
    written_end_ = std::max<uint64_t>(written_end_, first_number + count);
  }
  return ok;
}

template <typename R>
void RingWriteCache<R>::TrimToWholeRecords() {
  int64_t size = 0;
  if (file_ == nullptr || !file_->GetSize(&size) || size % kRecordSize == 0) return;
  // With 16-byte records, a size of 100 is cut back to 96.
  const uint64_t whole = static_cast<uint64_t>(size) - static_cast<uint64_t>(size) % kRecordSize;
  if (!file_->SetSize(static_cast<os::DWORD>(whole), static_cast<os::DWORD>(whole >> 32))) {
    LOG_RATE_LIMITED(ERROR) << "a cut record at the end of a channel file could not be taken off";
  }
}

// The explicit instantiations pair with the extern declarations in the header.
template class RingWriteCache<_ADC_RECORD_INDEX_K>;
template class RingWriteCache<TimeIndexItem>;
template class RingWriteCache<_CAN_RECORD>;

}  // namespace comm
