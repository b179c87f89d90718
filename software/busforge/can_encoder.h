// CAN 2.0A/2.0B frame to nominal bit sequence (1 recessive, 0 dominant), with bit stuffing
// and CRC-15, as a transmitter puts it on the bus. Used by the simulators to draw synthetic
// bus waveforms.
#pragma once

#include <cstdint>

#include "busforge/can_record.h"
#include "platform/base/export.h"

// One encoder per user; not thread-safe. Created by GetCANEncoder, freed through Release.
class TORVANE_EXPORT ICANEncoder {
 public:
  virtual void Release() = 0;
  // Replaces the last sequence with the bits of `body` (information byte, identifier, data):
  // one idle bit, start of frame through CRC stuffed, then the ten recessive tail bits
  // (CRC delimiter, acknowledge slot, acknowledge delimiter, end of frame). False only
  // for a null body.
  virtual bool Encode(const CANFrameBody* body) = 0;
  virtual uint32_t GetBitCount() = 0;
  // Writes the sequence packed least significant bit first (bit i in byte i / 8) into
  // `buffer`, which holds at least (GetBitCount() + 7) / 8 bytes; returns the bit count.
  virtual uint32_t GetBits(uint8_t* buffer) = 0;
  // CRC-15 of the last sequence.
  virtual uint16_t GetCrc() = 0;

 protected:
  virtual ~ICANEncoder() = default;
};

// A new encoder, or null when memory is exhausted.
extern "C" TORVANE_EXPORT ICANEncoder* GetCANEncoder();
