// The six calibration scales and the conversions between DAC codes, gains and volts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sondrel {

#pragma pack(push, 1)
struct ScaleRow {
  char label[16];  // not used by the procedure
  float span;      // volts
  float inv_span;
  float dc_high;  // calibrator output, volts
  float dc_low;
  uint32_t n1_high;  // gain DAC search range
  uint32_t n1_low;
  uint32_t offset_low;  // offset DAC search range
  uint32_t offset_high;
};
#pragma pack(pop)
static_assert(sizeof(ScaleRow) == 48);
static_assert(offsetof(ScaleRow, n1_high) == 32);

inline constexpr int kScaleCount = 6;
extern const ScaleRow kScaleTable[kScaleCount];

// Offset DAC code to volts.
double OffsetVolts(double code);
// Volts to offset DAC code, truncated; clamped to the DAC's 16 bits (and 0 for NaN) so that an
// unreachable voltage never wraps into an unrelated code.
uint32_t OffsetCode(double volts);
// Gain of a gain DAC code.
double Gain(double code);
// ADC volts of a mean code (or a difference of mean codes).
double AdcVolts(double mean);
// A mean is in range when the ADC did not clip.
inline bool InRange(int mean) { return mean != 0 && mean != 255; }

}  // namespace sondrel
