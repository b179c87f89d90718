// WriteSlot: one raw waveform file of a recording run and the waveform block being written to
// it. A block taken from the device is appended unchanged with one overlapped write; once the
// write completed, the records of the block are entered into the channels' waveform indexes
// and the block goes back to the device.
//
// Thread: the writer thread of the run alone. The device and the raw file are not owned and
// must outlive the slot; a write still in flight is waited for before the slot goes. A failed
// or short write leaves the raw file at its whole blocks (the cut block goes).
#pragma once

#include <cstdint>
#include <functional>

#include "busforge/can_record.h"
#include "communication/comm.h"
#include "platform/os/handle.h"
#include "platform/os/overlapped.h"
#include "torvane/device/pelmar_interface.h"

// One waveform record of a block: its head, its samples, and where it lies in the raw file.
using WaveRecordVisitor = std::function<void(const ADCRecordHead& head, const uint8_t* payload, uint64_t position)>;

// Walks the records of a block of `length` bytes written at `file_offset`: back to back from
// offset 0, each a head and its samples, the next at the following 128-byte boundary; the
// first head's record count bounds them (the first record counts also when that is 0). A head
// is read only when it lies wholly inside the block, and a record is visited only when its
// samples end inside it. Returns the number of records visited.
uint32_t ParseWaveBlock(const uint8_t* block, uint32_t length, uint64_t file_offset, const WaveRecordVisitor& visit);

class WriteSlot {
 public:
  WriteSlot(IPelmar* device, IFile* raw_file, uint8_t disk);
  WriteSlot(const WriteSlot&) = delete;
  WriteSlot& operator=(const WriteSlot&) = delete;
  ~WriteSlot();

  enum class WriteState { kNone, kInFlight, kDone, kFailed };

  // Appends `block` to the raw file; false when there is no file or no block, or the write
  // could not be issued (the block then stays pending, unwritten).
  bool StartWrite(uint8_t* block, uint32_t length);
  // The state of the pending write; with `wait`, blocks until it completed.
  WriteState Poll(bool wait);
  // The state of the pending write once it completed, or once `bound_ms` passed (kInFlight).
  WriteState WaitDone(os::DWORD bound_ms);
  // Enters the records of the written pending block (`visit` gets each with its position in the
  // raw file) and gives the block back to the device.
  void ParseBlock(const WaveRecordVisitor& visit);
  // Gives the pending block back without entering its records (it was not written).
  void ReturnBlock();

  bool failed() const { return failed_; }
  void set_failed() { failed_ = true; }
  bool has_file() const { return raw_file_ != nullptr; }
  bool has_pending() const { return pending_ != nullptr; }
  uint8_t disk() const { return disk_; }
  // Set when the pending write completes.
  os::HANDLE event() const { return event_.get(); }

 private:
  os::OVERLAPPED overlapped_;
  os::ScopedHandle event_;
  IPelmar* const device_;
  IFile* const raw_file_;
  const uint8_t disk_;
  // After a failed write: the raw file back to its whole blocks.
  void CutUnwrittenBlock();

  uint8_t* pending_ = nullptr;
  uint32_t pending_length_ = 0;
  uint64_t offset_ = 0;
  bool in_flight_ = false;
  bool failed_ = false;
};
