#include "TorvaneApp/TorvaneApp/engine/write_slot.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/base/logging.h"

uint32_t ParseWaveBlock(const uint8_t* block, uint32_t length, uint64_t file_offset, const WaveRecordVisitor& visit) {
  if (block == nullptr) return 0;
  constexpr uint64_t kHead = sizeof(ADCRecordHead);
  uint32_t count = 0;
  uint32_t limit = 1;
  for (uint64_t offset = 0; offset + kHead <= length;) {
    ADCRecordHead head;
    std::memcpy(&head, block + offset, sizeof(head));
    if (count == 0 && head.block_record_count > 1) limit = head.block_record_count;
    if (offset + kHead + head.byte_count > length) break;  // its samples run past the block
    visit(head, block + offset + kHead, file_offset + offset);
    if (++count >= limit) break;
    offset += ADCRecordStride(head.byte_count);
  }
  return count;
}

WriteSlot::WriteSlot(IPelmar* device, IFile* raw_file, uint8_t disk)
    : event_(os::CreateEvent(0, 0)), device_(device), raw_file_(raw_file), disk_(disk) {}

WriteSlot::~WriteSlot() {
  // The block must not go while the system still reads it.
  if (in_flight_) Poll(true);
  ReturnBlock();
}

bool WriteSlot::StartWrite(uint8_t* block, uint32_t length) {
  if (raw_file_ == nullptr || block == nullptr) return false;
  pending_ = block;
  pending_length_ = length;
  overlapped_ = os::OVERLAPPED{};
  overlapped_.hEvent = event_.get();
  int64_t size = 0;
  if (!raw_file_->GetSize(&size)) return false;
  offset_ = static_cast<uint64_t>(size);
  if (!raw_file_->Write(0xFFFFFFFF, 0xFFFFFFFF, length, block, &overlapped_)) {
    CutUnwrittenBlock();
    return false;
  }
  // The file reserves the append's offset when it issues it and leaves it in the record.
  if (overlapped_.Offset != 0xFFFFFFFF || overlapped_.OffsetHigh != 0xFFFFFFFF) {
    offset_ = (uint64_t{overlapped_.OffsetHigh} << 32) | overlapped_.Offset;
  }
  in_flight_ = true;
  return true;
}

WriteSlot::WriteState WriteSlot::Poll(bool wait) {
  if (pending_ == nullptr) return WriteState::kNone;
  if (!in_flight_) return WriteState::kFailed;  // never issued
  os::DWORD bytes = 0;
  if (!os::GetOverlappedResult(raw_file_->GetHandle(), &overlapped_, &bytes, wait ? 1 : 0)) {
    const os::DWORD error = os::GetLastError();
    if (error == os::ERROR_IO_INCOMPLETE) return WriteState::kInFlight;
    // Only a write still in flight makes GetOverlappedResult wait; any other failure ends it.
    in_flight_ = false;
    LOG(ERROR) << "waveform block write to raw file " << int{disk_} << " at " << offset_ << " failed (error " << error
               << ")";
    CutUnwrittenBlock();
    return WriteState::kFailed;
  }
  in_flight_ = false;
  if (bytes != pending_length_) {
    LOG(ERROR) << "waveform block write to raw file " << int{disk_} << " at " << offset_ << " wrote " << bytes << " of "
               << pending_length_ << " bytes";
    CutUnwrittenBlock();
    return WriteState::kFailed;
  }
  return WriteState::kDone;
}

WriteSlot::WriteState WriteSlot::WaitDone(os::DWORD bound_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  for (;;) {
    const WriteState state = Poll(false);
    if (state != WriteState::kInFlight) return state;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return state;
    // The event may have been taken by the writer's pause already: look again at least every 100 ms.
    os::WaitForSingleObject(event_.get(), static_cast<os::DWORD>(std::min<int64_t>(left.count(), 100)));
  }
}

void WriteSlot::CutUnwrittenBlock() {
  int64_t size = 0;
  if (raw_file_ == nullptr || !raw_file_->GetSize(&size) || static_cast<uint64_t>(size) <= offset_) return;
  // Only this slot appends to its file, and a failed slot takes no more blocks.
  if (!raw_file_->SetSize(static_cast<os::DWORD>(offset_), static_cast<os::DWORD>(offset_ >> 32))) {
    LOG(ERROR) << "the cut block at the end of raw file " << int{disk_} << " could not be taken off";
  }
}

void WriteSlot::ParseBlock(const WaveRecordVisitor& visit) {
  if (pending_ == nullptr) return;
  if (raw_file_ != nullptr) ParseWaveBlock(pending_, pending_length_, offset_, visit);
  ReturnBlock();
}

void WriteSlot::ReturnBlock() {
  if (pending_ == nullptr) return;
  if (device_ != nullptr) device_->FinishReadWave(pending_);
  pending_ = nullptr;
  pending_length_ = 0;
}
