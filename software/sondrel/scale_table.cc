/*
 * Holds the six calibration scales and four conversions: offset DAC code to volts and back, gain
 * DAC code to gain, and ADC mean code to volts. OffsetCode is OffsetVolts solved for the code,
 * truncated, then clamped.
 */
#include "sondrel/scale_table.h"

#include <cmath>

namespace sondrel {

const ScaleRow kScaleTable[kScaleCount] = {
    {"1V", 1.0f, 1.0f, 0.25f, -0.25f, 65535, 42959, 35202, 36450},
    {"2V", 2.0f, 0.5f, 0.5f, -0.5f, 48227, 26936, 37074, 39571},
    {"4V", 4.0f, 0.25f, 1.0f, -1.0f, 32204, 10913, 40819, 45812},
    {"8V", 8.0f, 0.125f, 2.0f, -2.0f, 65535, 53440, 34827, 35826},
    {"20V", 20.0f, 0.05f, 5.0f, -5.0f, 48227, 26936, 37074, 39571},
    {"50V", 50.0f, 0.02f, 12.5f, -12.5f, 27046, 5755, 42692, 48933},
};

double OffsetVolts(double code) { return code * 4.2 * 1.25 / 65536 - 2.67; }

uint32_t OffsetCode(double volts) {
  double code = std::trunc(65536 * (volts + 2.67) / 4.2 / 1.25);
  // The negated test is true for NaN as well as for negative codes, so both give 0.
  if (!(code >= 0)) return 0;
  if (code > 65535) return 65535;
  return static_cast<uint32_t>(code);
}

double Gain(double code) { return std::pow(10.0, ((code * 1.25 / 65536 - 0.625) * 19.7 + 6.15) / 20); }

double AdcVolts(double mean) { return mean * 1.024 / 256; }

}  // namespace sondrel
