// Eye diagram: recorded CAN waveforms accumulated bit by bit into density images of two bit
// times, one per trace, with the bits that touch a user-drawn mask, the levels, the vertical
// opening and a crossing profile derived from the images.
//
// Created by GetCANEye, freed through Release; owns its SJA1000 sampler. One thread at a
// time. References returned by GetHistogram and GetViolations stay valid until the next
// Configure, AddWaveform or Release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/export.h"

// Traces of the eye.
enum EyeTrace : int {
  kEyeCanH = 0,
  kEyeCanL = 1,
  kEyeDifference = 2,  // CAN-H - CAN-L
  kEyeMean = 3,        // (CAN-H + CAN-L) / 2
  kEyeTraceCount = 4,
};

#pragma pack(push, 1)
struct EyeConfig {
  uint32_t width;       // columns (default 1024)
  uint32_t height;      // rows (default 256)
  uint32_t trace_mask;  // bit t selects trace t
  uint8_t reserved[4];
  double min[4];  // voltage of row 0 per trace (default 0.0)
  double max[4];  // voltage of row `height` per trace (default 4.0)
};
#pragma pack(pop)
static_assert(sizeof(EyeConfig) == 80);
static_assert(offsetof(EyeConfig, trace_mask) == 8);
static_assert(offsetof(EyeConfig, min) == 16);
static_assert(offsetof(EyeConfig, max) == 48);

class TORVANE_EXPORT ICANEye {
 public:
  virtual void Release() = 0;
  // Takes the configuration, zeroes the selected traces' histograms (width x height cells,
  // cell (x, y) at y x width + x), empties the others and the violation lists, and restarts
  // the bit count.
  virtual void Configure(const EyeConfig* config) = 0;
  virtual void GetConfig(EyeConfig* config) = 0;
  // The mask, indexed like the cells; a mask shorter than the histogram has no bits beyond.
  virtual void SetMask(const std::vector<bool>& mask) = 0;
  // samples: count / 2 CAN-H values followed by count / 2 CAN-L values.
  virtual void AddWaveform(const double* samples, uint32_t count, uint32_t samplesPerBit, int busTiming) = 0;
  // Empty for an unselected or unknown trace.
  virtual const std::vector<uint64_t>& GetHistogram(int trace) = 0;
  // Window starts (sample indexes) of the bits of the last AddWaveform that touched the mask.
  virtual const std::vector<uint32_t>& GetViolations(int trace) = 0;
  // The two most populated rows below and above the centre of the bit middle, as volts;
  // true when they differ.
  virtual bool GetLevels(int trace, double* low, double* high) = 0;
  // Inner edges of the two level bands (99 % of each band outside them); true when they differ.
  virtual bool GetOpening(int trace, double* low, double* high) = 0;
  // Per column 0 to 1000: how tightly the traces cross the middle band there. 1 or 0.
  virtual int GetCrossingProfile(int trace, std::vector<uint64_t>* out) = 0;
  // Per row: the counts of the central 30 % of the columns. 1 or 0.
  virtual int GetRowProfile(int trace, std::vector<uint64_t>* out) = 0;
  // Bits found by every AddWaveform since the last Configure.
  virtual uint32_t GetBitCount() = 0;

 protected:
  virtual ~ICANEye() = default;
};

extern "C" {

// A new eye with the default size and ranges and no trace selected; null when memory is
// exhausted.
TORVANE_EXPORT ICANEye* GetCANEye();

}  // extern "C"
