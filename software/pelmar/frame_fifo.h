// The acquisition board's frame FIFO: a ring of 40-byte _CAN_RECORDs in board memory that the
// host empties by DMA, and the per-channel bit-rate counters and bit-timing registers.
//
// One process-wide object. It has no lock: the device objects call it under their device
// lock only.
#pragma once

#include <cstdint>

class CFpgaPort;

class FrameFifo {
 public:
  static constexpr uint32_t kRingBytes = 0xF000000;
  static constexpr uint32_t kFrameBytes = 40;
  static constexpr uint32_t kRingFrames = kRingBytes / kFrameBytes;
  static constexpr uint32_t kChunkFrames = 26214;  // 0xFFFF0 bytes, the largest DMA request
  static constexpr uint32_t kDmaTimeoutMs = 1000;

  explicit FrameFifo(CFpgaPort* port);
  FrameFifo(const FrameFifo&) = delete;
  FrameFifo& operator=(const FrameFifo&) = delete;

  // Empties the ring and switches the acquisition on.
  void Reset();
  // Frames waiting in the ring (0 when the status cannot be read).
  unsigned FramesWaiting();
  // Copies at most `count` frames into `buffer` (room for `count` records) in ring order and
  // tells the board how many it took; returns that number. A failed DMA ends the read: its
  // frames are neither counted nor acknowledged and stay in the ring.
  unsigned ReadFrames(unsigned count, void* buffer);
  // The bit rate measured on CAN channel `channel` (0-7); false without a valid measurement.
  bool GetBitRate(unsigned channel, unsigned* bit_rate);
  // Writes the bus timing (BTR0 | BTR1 << 8) of CAN channel `channel` and waits up to 100 ms
  // for its controller to take it.
  void WriteBitTiming(unsigned channel, uint16_t timing);

  uint32_t read_position() const { return read_position_; }
  void SetReadPositionForTesting(uint32_t position) { read_position_ = position % kRingBytes; }

 private:
  struct Status {
    uint32_t unused;
    uint32_t bytes_waiting;
    uint32_t overflow;
  };
  Status ReadStatus();
  unsigned ReadChunk(unsigned frames, uint8_t* destination);

  CFpgaPort* port_;
  uint32_t read_position_ = 0;  // byte offset in the ring, a multiple of 40
};

FrameFifo* GetFrameFifo();
