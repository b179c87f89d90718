// The oscilloscope front end's enumerations and their register codes: input ranges, time bases,
// input paths and trigger sources, and the board edition. Stateless; any thread.
#pragma once

#include <cstdint>

#include "platform/base/export.h"

namespace torvane {

// Full-scale range of an input.
enum VoltRange : int32_t {
  VOLT_RANGE_1V = 0,
  VOLT_RANGE_2V = 1,
  VOLT_RANGE_4V = 2,
  VOLT_RANGE_8V = 3,
  VOLT_RANGE_20V = 4,
  VOLT_RANGE_50V = 5,
};
inline constexpr int kVoltRangeCount = 6;

// Horizontal scale; the sample clock follows from it.
enum TimeBase : int32_t {};
inline constexpr int kTimeBaseCount = 19;

// An input path.
enum Chnl : int32_t {
  CAN_L = 0,
  CAN_H = 1,
  CAN_DIFF = 2,
};

// Values from 3 on name sources that are not input paths.
enum TriggerSource : int32_t {
  TRIGGER_CAN_H = 0,
  TRIGGER_CAN_L = 1,
  TRIGGER_CAN_DIFF = 2,
};

// The board edition, as the device information record gives it.
enum DeviceType : int32_t {
  DEVICE_TYPE_0 = 0,
  DEVICE_TYPE_1 = 1,
  DEVICE_TYPE_2 = 2,
  DEVICE_TYPE_3 = 3,
};

// The 8-bit sensitivity code of `range`; another value is a debug check and gives 0.
TORVANE_EXPORT int32_t VoltRangeToSens(VoltRange range);
// The range of a sensitivity code (4, 8, 16, 32, 80, 200); another code is a debug check and
// gives range 0.
TORVANE_EXPORT VoltRange VoltRangeToSens(int32_t code);
// Volts of `range`; another value is a debug check and gives 0.0.
TORVANE_EXPORT double Volt(VoltRange range);

TORVANE_EXPORT bool IsValidTimeBase(TimeBase time_base);
// The time-base value of `time_base`; one outside 0..18 is a debug check and gives 0.
TORVANE_EXPORT int64_t TimeBaseValue(TimeBase time_base);
// The sample-clock divider the device writes for `time_base` (the sample rate is
// 100 MHz / (divider + 1)); one outside 0..18 is a debug check and gives 0.
TORVANE_EXPORT uint32_t TimeBaseDivider(TimeBase time_base);
// The time base whose divider is `divider`; another divider is a debug check and gives 0.
TORVANE_EXPORT TimeBase DividerToTimeBase(uint32_t divider);

TORVANE_EXPORT bool IsTriggerSourceChnl(TriggerSource source);
// Another value is a debug check and gives CAN_H.
TORVANE_EXPORT Chnl TriggerSource2Chnl(TriggerSource source);
// Another value is a debug check and gives TRIGGER_CAN_H.
TORVANE_EXPORT TriggerSource Chnl2TriggerSource(Chnl chnl);

// Gain register code and the offset formula's divisor and base of `range`, for the CAN-H and
// CAN-L inputs; another value is a debug check and gives the 1 V row.
struct VoltRangeGain {
  uint32_t gain_code;
  double offset_divisor;
  double offset_base;
};
TORVANE_EXPORT VoltRangeGain VoltRangeGainOf(VoltRange range);

// `value` truncated toward zero into int64_t, saturated at its limits; NaN gives 0.
int64_t TruncToInt64(double value);

}  // namespace torvane
