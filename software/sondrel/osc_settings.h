// The oscilloscope's tables and conversions: ranges, time bases, trigger lists, the texts the
// ribbon shows and parses, the acquisition record of an input and the automatic range choice.
#pragma once

#include <cstdint>
#include <string>

#include "pelmar/sondrel.h"

namespace sondrel {

constexpr int kOscInputs = 4;
constexpr int kOscSamples = 8000;

// Ranges: the item text and the full span m in volts (eight divisions). Any other index spans 1.
constexpr int kRangeCount = 6;
extern const char* const kRangeItems[kRangeCount];
double RangeSpan(int range);

// Time bases: the item texts; the nominal time and sample-clock divider of each are the
// oscilloscope device's (torvane/device/osc_device/osc_types.h).
constexpr int kTimeBaseCount = 19;
extern const char* const kTimeBaseItems[kTimeBaseCount];

extern const char* const kTriggerSources[7];
extern const char* const kEdges[3];
extern const char* const kTriggerModes[2];
extern const char* const kInputModes[2];
extern const char* const kCouplings[2];

struct InputSettings {
  int range = 2;
  double offset = 0.0;  // volts
  int coupling = 1;     // 0 AC, 1 DC
};

struct TriggerSettings {
  int time_base = 0;
  double horizontal_offset = 0.0;  // seconds
  int source = 0;
  int edge = 0;            // 0 rising, 1 falling, 2 both
  double level = 1.0;      // volts
  int mode = 0;            // 0 auto, 1 normal
  double auto_time = 0.1;  // seconds
};

// "0s", "1.5ms", "-2us": the time edits' text.
std::string TimeText(double seconds);
// "250 mV" below one volt, "%.3g V" otherwise.
std::string VoltageText(double volts);
// Case-insensitive: a number, in millivolts when "mv" follows it. No number reads as 0.
double ParseVoltage(const std::string& text);
// A number in seconds, or in ms, us or ns when that unit follows it ("ps" is not a unit here).
double ParseTime(const std::string& text);

// The acquisition record of an input with trigger settings `trigger`; the level comes from the
// range and offset of input number `trigger.source` of `inputs`.
OscAcquireParam AcquireParam(const TriggerSettings& trigger, const InputSettings inputs[kOscInputs]);

// The range and offset that show a signal between `min` and `max`.
struct RangeChoice {
  int range;
  double offset;
};
RangeChoice ChooseRange(double min, double max);

// A raw sample (mid-scale 128) in volts for an input's range and offset.
inline double SampleVolts(uint8_t raw, const InputSettings& input) {
  return RangeSpan(input.range) * (static_cast<int>(raw) - 128) / 255.0 - input.offset;
}

}  // namespace sondrel
