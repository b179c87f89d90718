#include "communication/ring_write_cache.h"

#include <cstring>

#include "platform/base/logging.h"

namespace comm {

template <typename R>
RingWriteCache<R>::RingWriteCache() : ring_(4 * kN) {}

template <typename R>
bool RingWriteCache<R>::SetUp(IFile* file) {
  file_ = file;
  std::memset(static_cast<void*>(ring_.data()), 0, ring_.size() * sizeof(R));
  base_ = last_ = 0;
  position_ = 0;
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
    if (k - last_ > kMaxJump) {
      LOG(ERROR) << "index record " << k << " lies " << (k - last_)
                 << " records beyond the newest one; refused as corrupt";
      return nullptr;
    }
    while (k - base_ >= 3ull * kN) {
      if (!Spill()) return nullptr;
    }
    last_ = k;
  }
  return &ring_[(position_ + (k - base_)) % (4ull * kN)];
}

template <typename R>
bool RingWriteCache<R>::Spill() {
  if (!WriteSlots(position_, base_, 2 * kN)) return false;
  std::memset(static_cast<void*>(&ring_[position_]), 0, 2ull * kN * sizeof(R));
  base_ += 2 * kN;
  position_ = (position_ + 2 * kN) % (4 * kN);
  ++window_moves_;
  return true;
}

template <typename R>
bool RingWriteCache<R>::Flush() {
  const uint64_t count = last_ - base_ + 1;  // at most 3N
  final_writes_ = 1;
  if (position_ == 0 || count <= 2 * kN) return WriteSlots(position_, base_, static_cast<uint32_t>(count));
  if (!WriteSlots(position_, base_, 2 * kN)) return false;
  final_writes_ = 2;
  return WriteSlots(0, base_ + 2 * kN, static_cast<uint32_t>(count - 2 * kN));
}

template <typename R>
bool RingWriteCache<R>::Restart(uint64_t key) {
  const uint64_t k = key / kUnit;
  CHECK_OR_RETURN(k > last_, false);
  if (!Flush()) return false;
  std::memset(static_cast<void*>(ring_.data()), 0, ring_.size() * sizeof(R));
  base_ = last_ = k;
  position_ = 0;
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
    if (!failed_) LOG(ERROR) << "records from " << first_number << " could not be written";
    failed_ = true;
    ++failed_writes_;
  }
  return ok;
}

template class RingWriteCache<_ADC_RECORD_INDEX_K>;
template class RingWriteCache<TimeIndexItem>;
template class RingWriteCache<_CAN_RECORD>;

}  // namespace comm
