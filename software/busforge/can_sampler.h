// Waveform bit samplers: a CAN bus voltage trace (dominant = higher voltage) to nominal bit
// values (1 recessive, 0 dominant) and the sample index at which each bit starts.
//
// CCANSampler cuts the trace into runs at threshold crossings and rounds each run to whole
// bits; CCANSampleSJA1000 samples once per bit at the bus-timing sample point and
// resynchronises on recessive-to-dominant edges, like the controller. GetCANSampler creates
// the latter. One object per user, one thread at a time; freed through Release.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/export.h"

class TORVANE_EXPORT ICANSampler {
 public:
  virtual void Release() = 0;
  // Samples `count` values at `threshold` (at or below: recessive). False, with nothing
  // sampled, for a null or empty trace, a trace shorter than one bit, 0 samples per bit or
  // (SJA1000 sampler) a bus timing word of 0; else true when at least one bit came out.
  virtual bool Sample(const double* trace, uint32_t count, double threshold, int busTiming, uint32_t samplesPerBit) = 0;
  virtual uint32_t GetBitCount() = 0;
  // Writes the bits packed least significant bit first (bit i in byte i / 8) into a buffer
  // of at least (GetBitCount() + 7) / 8 bytes; returns the bit count (0: nothing written).
  virtual uint32_t GetBits(uint8_t* buffer) = 0;
  // Copies the start index of every bit (GetBitCount() entries); returns the bit count.
  virtual uint32_t GetSamplePositions(uint32_t* positions) = 0;

 protected:
  virtual ~ICANSampler() = default;
};

class TORVANE_EXPORT CCANSampler : public ICANSampler {
 public:
  void Release() override;
  bool Sample(const double* trace, uint32_t count, double threshold, int busTiming, uint32_t samplesPerBit) override;
  uint32_t GetBitCount() override;
  uint32_t GetBits(uint8_t* buffer) override;
  uint32_t GetSamplePositions(uint32_t* positions) override;

  // The sampled bits, one per entry, and their start indexes.
  const std::vector<uint8_t>& bits() const { return bits_; }
  const std::vector<uint32_t>& positions() const { return positions_; }

 protected:
  ~CCANSampler() override = default;
  // Clears the result; false when the arguments leave nothing to sample.
  bool Begin(const double* trace, uint32_t count, uint32_t samplesPerBit);
  void Append(uint8_t bit, uint64_t position);

 private:
  std::vector<uint8_t> bits_;
  std::vector<uint32_t> positions_;
};

class CCANSampleSJA1000 : public CCANSampler {
 public:
  bool Sample(const double* trace, uint32_t count, double threshold, int busTiming, uint32_t samplesPerBit) override;

 protected:
  ~CCANSampleSJA1000() override = default;
};

// Releases a signal-tool object held by another one.
struct ReleaseDeleter {
  template <class T>
  void operator()(T* object) const {
    if (object != nullptr) object->Release();
  }
};
template <class T>
using ScopedReleased = std::unique_ptr<T, ReleaseDeleter>;

extern "C" {

// A new SJA1000 sampler, or null when memory is exhausted.
TORVANE_EXPORT ICANSampler* GetCANSampler();

}  // extern "C"
