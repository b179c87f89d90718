// Reads canN.frame front to back for an index build: transfers of a fixed size, several of them
// under way at once (overlapped, carried out by the file layer's threads) while the caller works
// on the one before. Falls back to a plain read where no transfer ahead has the bytes asked for.
//
// Used by one thread at a time; not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "communication/comm.h"

namespace comm {

class FrameReader {
 public:
  // `transfer`: bytes per transfer, a multiple of what Get is asked for.
  FrameReader(IFile* file, uint64_t transfer) : file_(file), transfer_(transfer) {}
  ~FrameReader() { Wait(); }
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // The `length` bytes at `at`, all before `end`; null on a read error. Reading on from the last
  // bytes asked for finds them read ahead; valid until the next call.
  const uint8_t* Get(uint64_t at, uint64_t length, uint64_t end);
  // Waits for the transfers under way and drops them, and what was read.
  void Wait();

 private:
  static constexpr size_t kReadsAhead = 3;
  struct AheadRead {
    std::vector<uint8_t> buffer;
    os::OVERLAPPED overlapped{};
    uint64_t at = 0;
    uint64_t length = 0;
  };

  // Keeps kReadsAhead transfers under way, the first from `at` when none is, none past `end`.
  void StartReadAhead(uint64_t at, uint64_t end);
  // Waits for the transfers under way up to the one of `length` bytes from `at`, which becomes
  // the current buffer; false when none was that one or it failed.
  bool FinishReadAhead(uint64_t at, uint64_t length);

  IFile* const file_;
  const uint64_t transfer_;
  // The current buffer: read_ bytes from offset at_.
  std::vector<uint8_t> buffer_;
  uint64_t at_ = 0;
  uint64_t read_ = 0;
  AheadRead ahead_[kReadsAhead];
  size_t ahead_first_ = 0;
  size_t ahead_count_ = 0;
  uint64_t ahead_next_ = 0;  // where the next transfer starts
};

}  // namespace comm
