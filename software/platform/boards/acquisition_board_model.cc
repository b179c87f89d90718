/*
 * Implements the simulated acquisition board behind one lock. Register accesses go through a fixed
 * chain: the BAR 0 interrupt, translation table and DMA registers, the BAR 2 link check, the BAR 2
 * blocks the board serves itself, the oscilloscope, the register hook, and finally a sparse
 * byte-wise register file. Descriptors written to BAR 0 are staged, and the one carrying the last
 * bit closes a chunk. The chunk completes at once, or when the dispatcher status is read after a
 * completion delay, and moves data between host pages and the board address space through
 * MoveLocked. Interrupts are raised only after the lock is dropped, because Raise takes mu_
 * itself. Frames enter the ring from PushFrames or from the generator, which runs when the waiting
 * count is read.
 */
#include "platform/boards/acquisition_board_model.h"

#include <algorithm>
#include <cstring>

#include "platform/boards/acq/dma_regs.h"
#include "platform/boards/acq/fifo_regs.h"
#include "platform/boards/acq/interrupt_regs.h"
#include "platform/boards/acq/link_regs.h"

namespace boards {

using namespace acq;

namespace {
// Status after reset or completion-free clear: both queues empty, neither busy nor Irq set.
constexpr uint32_t kIdleStatus = kStatusDescEmpty | kStatusRespEmpty;
}  // namespace

AcquisitionBoardModel::AcquisitionBoardModel() : AcquisitionBoardModel(Options{}) {}

AcquisitionBoardModel::AcquisitionBoardModel(const Options& options)
    : options_(options), config_(0x1172, 0xE001), status_(kIdleStatus) {}

std::vector<Board::Bar> AcquisitionBoardModel::Bars() const {
  std::vector<Bar> bars;
  for (uint64_t length : options_.bar_lengths) bars.push_back({length, false});
  return bars;
}

// Assembles the value little-endian from per-byte entries; a byte never written reads 0. For
// example, bytes 0x34 at 0x10 and 0x12 at 0x11 give 0x1234 for a 2-byte read at 0x10.
uint32_t AcquisitionBoardModel::ReadFileLocked(int bar, uint64_t offset, int width) {
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    auto it = files_[bar].find(offset + i);
    if (it != files_[bar].end()) value |= static_cast<uint32_t>(it->second) << (8 * i);
  }
  return value;
}

// Stores the low `width` bytes one per offset, so accesses of different widths overlap: a 4-byte
// write of 0x11223344 followed by a 1-byte read at offset+1 gives 0x33.
void AcquisitionBoardModel::WriteFileLocked(int bar, uint64_t offset, int width, uint32_t value) {
  for (int i = 0; i < width; ++i) files_[bar][offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Pending when a completion is flagged, any enable bit is set, and the never-raise knob is off.
bool AcquisitionBoardModel::PendingInterruptLocked() const {
  return (status_ & kStatusIrq) != 0 && enable_ != 0 && !never_raise_;
}

uint32_t AcquisitionBoardModel::ReadRegister(int bar, uint64_t offset, int width) {
  bool raise = false;
  uint32_t value = 0;
  {
    base::AutoLock lock(mu_);
    if (bar < 0 || bar >= 5) return 0;
    if (bar == 0 && offset == kIrqFlags) {
      // Counted for every read of the flags register, whatever it returns.
      flag_reads_++;
      value = ((status_ & kStatusIrq) != 0 ? kIrqFlagDma : 0) | (hardware_error_ ? kIrqFlagHardwareError : 0);
    } else if (bar == 0 && offset == kIrqEnable) {
      value = enable_;
    } else if (bar == 0 && offset == kDispatcherStatus) {
      // A delayed chunk is found complete when its time has come.
      if (chunk_running_ && clock_ && !never_complete_ && clock_() >= due_) raise = CompleteChunkLocked();
      value = status_;
    } else if (bar == 0 && offset == kDispatcherControl) {
      value = control_;
    } else if (bar == 0 && offset >= kAddressTable &&
               offset < kAddressTable + kAddressTableEntries * kAddressTableEntrySize) {
      // Each 64-bit entry reads as two 32-bit halves: bytes 0-3 give the low half and 4-7 the high
      // half, so kAddressTable + 12 reads entry 1's high half.
      uint64_t entry = table_[(offset - kAddressTable) / 8];
      value = static_cast<uint32_t>((offset - kAddressTable) % 8 < 4 ? entry : entry >> 32);
    } else if (bar == 2 && offset == kLinkCheck) {
      // With the error knob the XOR mask differs from the complement's all-ones mask, so the value
      // never equals ~link_.
      value = link_error_ ? link_ ^ 0x5A5A5A5A : ~link_;
    } else if (bar == 2 && ReadBlockLocked(offset, width, &value)) {
    } else if ((bar == 2 || bar == 3) && oscilloscope_.Read(bar, offset, width, &value)) {
    } else if ((bar == 2 || bar == 3) && register_hook_.read && register_hook_.read(bar, offset, width, &value)) {
    } else {
      // Reached only when no earlier branch claimed the offset, so the board's own blocks and the
      // oscilloscope take precedence over the register hook, and the hook shadows this file.
      value = ReadFileLocked(bar, offset, width);
    }
  }
  // Raised after the lock is released, since Raise locks mu_ again.
  if (raise) Raise();
  return value;
}

void AcquisitionBoardModel::WriteRegister(int bar, uint64_t offset, int width, uint32_t value) {
  bool raise = false;
  {
    base::AutoLock lock(mu_);
    if (bar < 0 || bar >= 5) return;
    if (bar == 0 && offset == kIrqEnable) {
      bool was = enable_ != 0;
      // Only a change from disabled to enabled raises. Rewriting a nonzero mask while a completion
      // is pending raises nothing further.
      enable_ = value;
      // A level line: enabling with a completion pending raises it.
      raise = !was && PendingInterruptLocked();
    } else if (bar == 0 && offset == kDispatcherStatus) {
      // Clear-all restores the idle bits but keeps Busy while a chunk runs. Any other value clears
      // just the Irq bit it contains.
      if (value == kStatusClearAll) {
        status_ = chunk_running_ ? kStatusBusy : kIdleStatus;
      } else {
        status_ &= ~(value & kStatusIrq);
      }
    } else if (bar == 0 && offset == kDispatcherControl) {
      control_ = value;
      if (value == kControlReset) {
        // Whatever was staged or running is dropped: nothing more reaches host memory.
        staged_.clear();
        chunk_running_ = false;
        status_ = kIdleStatus;
      }
    } else if (bar == 0 && offset >= kAddressTable &&
               offset < kAddressTable + kAddressTableEntries * kAddressTableEntrySize) {
      // Each half is written separately and the other half is kept, so a 64-bit address needs two
      // writes in either order.
      uint64_t& entry = table_[(offset - kAddressTable) / 8];
      if ((offset - kAddressTable) % 8 < 4) {
        entry = (entry & 0xFFFFFFFF00000000ull) | value;
      } else {
        entry = (entry & 0xFFFFFFFFull) | (uint64_t{value} << 32);
      }
    } else if (bar == 0 && offset >= kDescriptorSource && offset <= kDescriptorControl) {
      // Source, destination and length collect in partial_, and the control write commits the
      // descriptor.
      switch (offset) {
        case kDescriptorSource:
          partial_.source = value;
          break;
        case kDescriptorDestination:
          partial_.destination = value;
          break;
        case kDescriptorLength:
          partial_.length = value;
          break;
        default:
          partial_.control = value;
          // While a chunk runs, a committed descriptor is dropped. partial_ is still cleared
          // below.
          if (!chunk_running_) {
            staged_.push_back(partial_);
            if (value & kDescriptorLastBit) raise = CloseChunkLocked();
          }
          // Fields not rewritten before the next control write stay 0.
          partial_ = {};
          break;
      }
    } else if (bar == 2 && offset == kLinkCheck) {
      link_ = value;
    } else if (bar == 2 && WriteBlockLocked(offset, value)) {
    } else if ((bar == 2 || bar == 3) && oscilloscope_.Write(bar, offset, width, value)) {
    } else if ((bar == 2 || bar == 3) && register_hook_.write && register_hook_.write(bar, offset, width, value)) {
    } else {
      WriteFileLocked(bar, offset, width, value);
    }
  }
  if (raise) Raise();
}

// Computes how many translation entries the chunk reaches: one past the highest page any window
// byte touches, capped at the table size. For example, with page size P, a window at kWindowBase +
// P - 10 with length 20 ends on page 1, so pages is 2. The recorded entries always start at entry
// 0.
bool AcquisitionBoardModel::CloseChunkLocked() {
  Chunk chunk;
  chunk.descriptors = staged_;
  uint32_t pages = 0;
  for (const Descriptor& d : staged_) {
    for (uint32_t window : {d.source, d.destination}) {
      if (window >= kWindowBase && d.length > 0) {
        pages = std::max<uint32_t>(pages, (window - kWindowBase + d.length - 1) / kPageSize + 1);
      }
    }
  }
  for (uint32_t i = 0; i < std::min(pages, kAddressTableEntries); ++i) chunk.pages.push_back(table_[i]);
  chunks_.push_back(std::move(chunk));
  chunk_running_ = true;
  // Busy replaces both empty bits until completion.
  status_ = (status_ & ~(kStatusDescEmpty | kStatusRespEmpty)) | kStatusBusy;
  // There are three outcomes: never completing, completing later via the status read once clock_()
  // reaches due_, or completing now.
  if (never_complete_) return false;
  if (clock_) {
    due_ = clock_() + delay_;
    return false;
  }
  return CompleteChunkLocked();
}

// A descriptor whose destination lies in the window moves board to host; any other moves host to
// board.
bool AcquisitionBoardModel::CompleteChunkLocked() {
  for (const Descriptor& d : staged_) {
    std::vector<uint8_t> data(d.length);
    bool read = d.destination >= kWindowBase;  // board to host
    uint32_t board = read ? d.source : d.destination;
    uint32_t window = read ? d.destination : d.source;
    if (!read) {
      for (uint32_t done = 0; done < d.length;) {
        uint32_t at = window + done - kWindowBase;
        // Each step stops at a page boundary, because consecutive window bytes may map to
        // unrelated physical pages. For example, at = P - 4 with 10 bytes left moves 4 bytes, then
        // 6 from the next entry.
        uint32_t n = std::min(d.length - done, kPageSize - at % kPageSize);
        // Bytes past the table, or with no host attached, stay zero in `data`.
        if (at / kPageSize < kAddressTableEntries && host_ != nullptr) {
          host_->ReadHost(table_[at / kPageSize] + at % kPageSize, data.data() + done, n);
        }
        done += n;
      }
    }
    MoveLocked(board, data.data(), d.length, !read);
    if (read) {
      for (uint32_t done = 0; done < d.length;) {
        uint32_t at = window + done - kWindowBase;
        uint32_t n = std::min(d.length - done, kPageSize - at % kPageSize);
        if (at / kPageSize < kAddressTableEntries && host_ != nullptr &&
            host_->WriteHost(table_[at / kPageSize] + at % kPageSize, data.data() + done, n)) {
          // Counts only bytes the host accepted.
          host_bytes_written_ += n;
        }
        done += n;
      }
    }
  }
  staged_.clear();
  chunk_running_ = false;
  // Completion sets Irq whether or not interrupts are enabled. Enabling later raises it through
  // WriteRegister.
  status_ = (status_ & ~kStatusBusy) | kStatusDescEmpty | kStatusRespEmpty | kStatusIrq;
  return PendingInterruptLocked();
}

// Copies between `data` and the board address space.
void AcquisitionBoardModel::MoveLocked(uint64_t address, void* data, size_t size, bool to_board) {
  auto* bytes = static_cast<uint8_t*>(data);
  // A transfer that starts in the hook region goes to the hook as a whole. Without a read hook it
  // reads zeros; without a write hook, writes are dropped.
  if (address >= kHookRegionBase && address < kHookRegionBase + kHookRegionSize) {
    if (to_board && address_hook_.write) address_hook_.write(address, data, size);
    if (!to_board) {
      if (address_hook_.read) {
        address_hook_.read(address, data, size);
      } else {
        memset(data, 0, size);
      }
    }
    return;
  }
  for (size_t done = 0; done < size;) {
    uint64_t at = address + done;
    size_t n = std::min<size_t>(size - done, kPageSize - at % kPageSize);
    if (at < kRingBase + kRingSize) {
      auto& page = ring_[at / kPageSize];
      if (to_board) {
        // Ring pages are allocated zero-filled on first write, and unallocated pages read as
        // zeros.
        if (!page) page.reset(new uint8_t[kPageSize]());
        memcpy(page.get() + at % kPageSize, bytes + done, n);
      } else if (page) {
        memcpy(bytes + done, page.get() + at % kPageSize, n);
      } else {
        memset(bytes + done, 0, n);
      }
    } else if (!to_board) {
      memset(bytes + done, 0, n);
    }
    done += n;
  }
}

bool AcquisitionBoardModel::ReadBlockLocked(uint64_t offset, int width, uint32_t* value) {
  switch (offset) {
    case kFifoStatus:
      *value = 0;
      return true;
    case kFifoWaiting:
      // Runs the generator first so the count includes frames due by now.
      GenerateLocked();
      *value = ring_waiting_;
      return true;
    case kFifoOverflow:
      *value = ring_overflow_;
      return true;
    case kFpgaVersion:
      *value = options_.fpga_version;
      return true;
    case kReady:
      *value = 1;
      return true;
    case kI2cData:
      *value = i2c_receive_;
      return true;
    case kI2cCommand:
      *value = 0;  // never busy, always acknowledged
      return true;
    default:
      (void)width;
      return false;
  }
}

bool AcquisitionBoardModel::WriteBlockLocked(uint64_t offset, uint32_t value) {
  switch (offset) {
    case kFifoStatus:
      // Writing the FIFO status empties the ring and clears overflow.
      ring_read_ = ring_write_ = 0;
      ring_waiting_ = ring_overflow_ = 0;
      return true;
    case kFifoTaken: {
      // Consuming more than is waiting is clamped: with 100 waiting, a write of 150 takes 100 and
      // leaves the ring empty.
      uint32_t taken = std::min(value, ring_waiting_);
      ring_waiting_ -= taken;
      ring_read_ = (ring_read_ + taken) % kRingSize;
      return true;
    }
    case kI2cData:
      i2c_transmit_ = value;
      return true;
    case kAcquisitionControl:
      acquiring_ = (value & kAcquisitionStartBit) != 0;
      // Generation starts from now, so no backlog builds while acquisition was off.
      if (acquiring_ && options_.clock) generated_until_ = options_.clock();
      // Also kept in the file so reads return the last value written.
      WriteFileLocked(2, offset, 4, value);
      return true;
    case kI2cCommand:
      if (value == kI2cStartWrite) {
        // The EEPROM sequence is: a start-write with the slave's write address, then one write
        // byte that sets the pointer, then each stop-read-nack returns the byte at the pointer.
        // The pointer is 8-bit and wraps from 255 to 0.
        i2c_addressed_ = i2c_transmit_ == kI2cSlaveWrite;
      } else if (value == kI2cWrite && i2c_addressed_) {
        eeprom_pointer_ = static_cast<uint8_t>(i2c_transmit_);
        i2c_addressed_ = false;
      } else if (value == kI2cStopReadNack) {
        i2c_receive_ = eeprom_[eeprom_pointer_++];
      }
      return true;
    default:
      return false;
  }
}

void AcquisitionBoardModel::PushFrames(const void* frames, size_t size) {
  base::AutoLock lock(mu_);
  PushFramesLocked(static_cast<const uint8_t*>(frames), size);
}

void AcquisitionBoardModel::GenerateLocked() {
  if (!acquiring_ || options_.frame_rate == 0 || !options_.clock) return;
  constexpr int64_t kSecond = 10000000;  // clock units
  constexpr uint64_t kMostAtOnce = 100000;
  const int64_t now = options_.clock();
  // Frames due equals elapsed clock units times rate per second. With rate 1000 and 25000 units
  // elapsed, due is 2. generated_until_ then advances by 20000, carrying the remaining 5000 to the
  // next call.
  uint64_t due = static_cast<uint64_t>(std::max<int64_t>(now - generated_until_, 0)) * options_.frame_rate / kSecond;
  if (due == 0) return;
  generated_until_ += static_cast<int64_t>(due * kSecond / options_.frame_rate);
  if (due > kMostAtOnce) {
    ring_overflow_ = 1;  // more than one reading takes: the rest is lost, as the board would lose it
    due = kMostAtOnce;
  }
  std::vector<uint8_t> frames(due * kFrameBytes);
  for (uint64_t i = 0; i < due; ++i) {
    uint8_t* f = frames.data() + i * kFrameBytes;
    const uint64_t n = generated_++;
    // Every frame in one batch gets the same stamp.
    const uint64_t stamp = static_cast<uint64_t>(now) * 10;  // the clock's 100 ns in the record's 10 ns units
    memcpy(f, &stamp, 8);
    f[8] = static_cast<uint8_t>(n % 8);  // channel
    const uint16_t btr = 0x1C00;
    memcpy(f + 24, &btr, 2);
    f[26] = 8;  // received standard data frame, eight bytes
    const uint32_t identifier = static_cast<uint32_t>(n & 0x7FF);
    memcpy(f + 28, &identifier, 4);
    memcpy(f + 32, &n, 8);
  }
  PushFramesLocked(frames.data(), frames.size());
}

void AcquisitionBoardModel::PushFramesLocked(const uint8_t* bytes, size_t size) {
  // All or nothing: a push that would exceed the ring's capacity stores nothing and only sets
  // overflow.
  if (uint64_t{ring_waiting_} + size > kRingSize) {
    ring_overflow_ = 1;
    return;
  }
  // A push that crosses the ring's end is split into two moves, the second starting at the ring
  // base.
  size_t first = std::min<size_t>(size, kRingSize - ring_write_);
  MoveLocked(kRingBase + ring_write_, const_cast<uint8_t*>(bytes), first, true);
  if (first < size) MoveLocked(kRingBase, const_cast<uint8_t*>(bytes + first), size - first, true);
  ring_write_ = (ring_write_ + size) % kRingSize;
  ring_waiting_ += static_cast<uint32_t>(size);
}

void AcquisitionBoardModel::SetRingPositionForTesting(uint64_t position) {
  base::AutoLock lock(mu_);
  // Reduced modulo the ring size.
  ring_read_ = ring_write_ = position % kRingSize;
  ring_waiting_ = 0;
}

void AcquisitionBoardModel::SetEeprom(uint32_t address, const void* data, size_t size) {
  base::AutoLock lock(mu_);
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Bytes beyond the 256-byte EEPROM are ignored.
  for (size_t i = 0; i < size && address + i < sizeof(eeprom_); ++i) eeprom_[address + i] = bytes[i];
}

void AcquisitionBoardModel::WriteMemory(uint64_t address, const void* data, size_t size) {
  base::AutoLock lock(mu_);
  MoveLocked(address, const_cast<void*>(data), size, true);
}

void AcquisitionBoardModel::ReadMemory(uint64_t address, void* data, size_t size) {
  base::AutoLock lock(mu_);
  MoveLocked(address, data, size, false);
}

uint32_t AcquisitionBoardModel::ReadConfig(uint32_t offset, void* data, uint32_t length) {
  base::AutoLock lock(mu_);
  return config_.Read(offset, data, length);
}

uint32_t AcquisitionBoardModel::WriteConfig(uint32_t offset, const void* data, uint32_t length) {
  base::AutoLock lock(mu_);
  return config_.Write(offset, data, length);
}

void AcquisitionBoardModel::Attach(BoardHost* host) {
  base::AutoLock lock(mu_);
  host_ = host;
}

void AcquisitionBoardModel::SetInputSignal(int input, OscilloscopeModel::Signal signal) {
  base::AutoLock lock(mu_);
  oscilloscope_.SetSignal(input, std::move(signal));
}

void AcquisitionBoardModel::SetRegisterHook(RegisterHook hook) {
  base::AutoLock lock(mu_);
  register_hook_ = std::move(hook);
}

void AcquisitionBoardModel::SetAddressHook(AddressHook hook) {
  base::AutoLock lock(mu_);
  address_hook_ = std::move(hook);
}

void AcquisitionBoardModel::set_completion_delay(std::function<int64_t()> clock, int64_t delay) {
  base::AutoLock lock(mu_);
  clock_ = std::move(clock);
  delay_ = delay;
}

std::vector<AcquisitionBoardModel::Chunk> AcquisitionBoardModel::TakeChunks() {
  base::AutoLock lock(mu_);
  std::vector<Chunk> out;
  // Swapping hands over the recorded chunks and leaves the list empty.
  out.swap(chunks_);
  return out;
}

// Reads host_ under the lock but calls it outside, so the host may access the board again from
// RaiseInterrupt. Nothing is raised while unplugged.
void AcquisitionBoardModel::Raise() {
  BoardHost* host;
  {
    base::AutoLock lock(mu_);
    host = host_;
  }
  if (host != nullptr) host->RaiseInterrupt(-1);
}

}  // namespace boards
