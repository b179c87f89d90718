/*
 * Empties the acquisition board's frame ring by DMA and programs and reads the per-channel bit
 * timing. The host's byte offset into the ring is kept in read_position_, and every transfer is
 * acknowledged through the taken register. Reset comes first: it writes the ring size, zeroes the
 * offset and starts acquisition. ReadFrames splits a request into chunks of at most kChunkFrames,
 * and ReadChunk splits a chunk again where it would run past the end of the ring.
 */
#include "pelmar/frame_fifo.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "pelmar/board_ports.h"
#include "pelmar/process_object.h"
#include "platform/base/logging.h"

namespace {

ProcessObject<FrameFifo> g_fifo;

}  // namespace

FrameFifo::FrameFifo(CFpgaPort* port) : port_(port) {}

void FrameFifo::Reset() {
  // The ring size goes to the status register at reset. The host offset is zeroed afterwards to
  // match the emptied ring, and only then is acquisition started.
  port_->WriteReg32(kRegFrameStatus, kRingBytes);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  read_position_ = 0;
  const uint32_t start[2] = {kAcquisitionStart, kAcquisitionStartMode};
  port_->Write(kRegisterMode32, kBarRegisters, kRegAcquisitionControl, start, sizeof(start));
}

FrameFifo::Status FrameFifo::ReadStatus() {
  Status status{};
  if (port_->Read(kRegisterMode32, kBarRegisters, kRegFrameStatus, &status, sizeof(status)) != kTvSuccess) {
    // A failed read counts as an empty ring with no overflow, not as whatever the buffer held.
    status = Status{};
  }
  return status;
}

unsigned FrameFifo::FramesWaiting() {
  Status status = ReadStatus();
  if (status.overflow != 0) LOG(WARNING) << "报文溢出！！！";
  // The ring never holds more than its size; a larger count is not believed.
  return std::min(status.bytes_waiting / kFrameBytes, kRingFrames);
}

unsigned FrameFifo::ReadFrames(unsigned count, void* buffer) {
  unsigned waiting = FramesWaiting();
  // When fewer frames wait than were asked for, the status is read a second time, and that fresher
  // count limits the read.
  if (waiting < count) count = std::min(count, FramesWaiting());
  if (count == 0) return 0;
  auto* destination = static_cast<uint8_t*>(buffer);
  unsigned done = 0;
  while (done < count) {
    unsigned want = std::min(count - done, kChunkFrames);
    unsigned taken = ReadChunk(want, destination + static_cast<size_t>(done) * kFrameBytes);
    done += taken;
    if (taken < want) break;  // a failed transfer
  }
  return done;
}

unsigned FrameFifo::ReadChunk(unsigned frames, uint8_t* destination) {
  frames = std::min(frames, kChunkFrames);
  unsigned taken = 0;
  // Example: with the offset 80 bytes before the ring's end and 5 frames asked, 80 + 200 passes
  // the end. Two frames are read at the end, the offset wraps to 0, and three more are read from
  // 0, leaving the offset at 120.
  if (static_cast<uint64_t>(read_position_) + uint64_t{kFrameBytes} * frames > kRingBytes) {
    unsigned first = (kRingBytes - read_position_) / kFrameBytes;
    if (port_->DmaRead(read_position_, kDmaTimeoutMs, destination, first * kFrameBytes) == kTvSuccess) {
      read_position_ = 0;
      taken = first;
      frames -= first;
    } else {
      // If the first part fails, the chunk is abandoned: nothing is taken or acknowledged, and the
      // offset is unchanged.
      frames = 0;
    }
  }
  // If this part fails after the first part succeeded, only the first part's frames are counted
  // and acknowledged.
  if (frames > 0 &&
      port_->DmaRead(read_position_, kDmaTimeoutMs, destination + static_cast<size_t>(taken) * kFrameBytes,
                     frames * kFrameBytes) == kTvSuccess) {
    taken += frames;
    read_position_ += frames * kFrameBytes;
  }
  // Wraps the offset to 0 when the second part ends exactly at the ring's end.
  read_position_ %= kRingBytes;
  // The board is told the bytes taken (frames times 40), and only when some were taken.
  if (taken > 0) port_->WriteReg32(kRegFrameTaken, taken * kFrameBytes);
  return taken;
}

bool FrameFifo::GetBitRate(unsigned channel, unsigned* bit_rate) {
  if (channel > 7 || bit_rate == nullptr) return false;
  uint32_t value = 0;
  if (port_->ReadReg32(kRegBitPeriod + 16 * channel, &value) != kTvSuccess) value = 0;
  uint32_t period = value & kBitPeriodMask;
  if ((value & kBitPeriodValid) == 0 || period == 0) return false;
  *bit_rate = kBitPeriodClockHz / period;
  return true;
}

void FrameFifo::WriteBitTiming(unsigned channel, uint16_t timing) {
  if (channel > 7) return;
  // Only the addressed channel's select bit is cleared, so the timing word goes to that channel
  // alone.
  port_->WriteReg32(kRegChannelSelect, ~(1u << channel));
  port_->WriteReg32(kRegBitTiming, static_cast<uint32_t>(timing) | kBitTimingLoad);
  // Polls up to ten times, 10 ms apart. A failed status read leaves 0, which reads as not busy,
  // and no result is reported to the caller.
  for (int i = 0; i < 10; ++i) {
    uint32_t status = 0;
    port_->ReadReg32(kRegBitTimingStatus, &status);
    if ((status & kBitTimingBusy) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

FrameFifo* GetFrameFifo() {
  return g_fifo.Get([] { return std::make_unique<FrameFifo>(GetFpgaPort()); });
}
