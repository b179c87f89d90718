#include "communication/index/frame_reader.h"

#include <algorithm>

#include "platform/os/overlapped.h"

namespace comm {

const uint8_t* FrameReader::Get(uint64_t at, uint64_t length, uint64_t end) {
  if (at < at_ || at + length > at_ + read_) {
    const uint64_t whole = std::min(end - at, transfer_);
    if (!FinishReadAhead(at, whole)) {
      read_ = 0;
      buffer_.resize(static_cast<size_t>(whole));
      if (!file_ || whole > 0xFFFFFFFFu ||
          !file_->Read(static_cast<os::DWORD>(at), static_cast<os::DWORD>(at >> 32), static_cast<os::DWORD>(whole),
                       buffer_.data(), nullptr)) {
        return nullptr;
      }
      at_ = at;
      read_ = whole;
    }
    StartReadAhead(at_ + read_, end);
  }
  return buffer_.data() + (at - at_);
}

void FrameReader::Wait() {
  FinishReadAhead(~0ull, 0);
  read_ = 0;
}

void FrameReader::StartReadAhead(uint64_t at, uint64_t end) {
  if (!file_) return;
  if (ahead_count_ == 0) ahead_next_ = at;
  while (ahead_count_ < kReadsAhead && ahead_next_ < end) {
    AheadRead& read = ahead_[(ahead_first_ + ahead_count_) % kReadsAhead];
    const uint64_t length = std::min(end - ahead_next_, transfer_);
    read.buffer.resize(static_cast<size_t>(length));
    read.overlapped = os::OVERLAPPED{};
    // Low bit set: the completion goes to no completion port; the reader waits for it itself.
    read.overlapped.hEvent = reinterpret_cast<os::HANDLE>(1);
    read.at = ahead_next_;
    read.length = length;
    if (!file_->Read(static_cast<os::DWORD>(read.at), static_cast<os::DWORD>(read.at >> 32),
                     static_cast<os::DWORD>(length), read.buffer.data(), &read.overlapped)) {
      return;  // not under way; read when needed
    }
    ++ahead_count_;
    ahead_next_ += length;
  }
}

bool FrameReader::FinishReadAhead(uint64_t at, uint64_t length) {
  while (ahead_count_ > 0) {
    AheadRead& read = ahead_[ahead_first_];
    ahead_first_ = (ahead_first_ + 1) % kReadsAhead;
    --ahead_count_;
    os::DWORD done = 0;
    const bool ok = os::GetOverlappedResult(file_->GetHandle(), &read.overlapped, &done, 1) != 0 && done == read.length;
    if (read.at == at && read.length == length) {
      if (!ok) return false;  // the later transfers stay: they are the next ones wanted
      buffer_.swap(read.buffer);
      at_ = at;
      read_ = length;
      return true;
    }
    // Not the bytes wanted (the reading goes on elsewhere): this transfer and those after it are dropped.
  }
  return false;
}

}  // namespace comm
