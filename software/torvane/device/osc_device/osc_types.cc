/*
 * Converts the front end's enumerations to register codes and back, using two constant tables
 * indexed by enum value: input ranges (volts, sensitivity code, gain) and time bases (value,
 * divider). Forward lookups check the index and then read the row. Reverse lookups scan for the
 * first matching code and, after a debug check, fall back to row 0. It also maps trigger sources
 * to input paths and back, and saturates doubles into int64_t.
 */
#include "torvane/device/osc_device/osc_types.h"

#include <cmath>
#include <limits>

#include "platform/base/logging.h"

namespace torvane {

namespace {

// In every row the sensitivity code is four times the volts: 1 V is code 4 and 50 V is code 200.
struct RangeRow {
  double volts;
  int32_t sens;
  VoltRangeGain gain;
};

// Rows must stay in VoltRange order, because the enum value is the index.
constexpr RangeRow kRanges[kVoltRangeCount] = {
    {1.0, 4, {53604, 5.0, 0.2}},    {2.0, 8, {37581, 5.0, 0.4}},    {4.0, 16, {21558, 5.0, 0.8}},
    {8.0, 32, {58763, 50.0, 0.16}}, {20.0, 80, {37581, 50.0, 0.4}}, {50.0, 200, {16400, 50.0, 1.0}},
};

struct TimeBaseRow {
  int64_t value;
  uint32_t divider;
};

// The slowest base keeps the board's divider of 1,999,999, not 999,999.
constexpr TimeBaseRow kTimeBases[kTimeBaseCount] = {
    {1000, 0},
    {2000, 1},
    {5000, 4},
    {10000, 9},
    {20000, 19},
    {50000, 49},
    {100000, 99},
    {200000, 199},
    {500000, 499},
    {1000000, 999},
    {2000000, 1999},
    {5000000, 4999},
    {10000000, 9999},
    {20000000, 19999},
    {50000000, 49999},
    {100000000, 99999},
    {200000000, 199999},
    {500000000, 499999},
    {1000000000, 1999999},
};

// Both bounds are checked because the enum is a signed 32-bit type and can carry negative values.
bool ValidRange(VoltRange range) { return range >= 0 && range < kVoltRangeCount; }

}  // namespace

int32_t VoltRangeToSens(VoltRange range) {
  if (!DEBUG_CHECK(ValidRange(range))) return 0;
  return kRanges[range].sens;
}

// Each sensitivity code appears once, so the first match is the only one.
VoltRange VoltRangeToSens(int32_t code) {
  for (int i = 0; i < kVoltRangeCount; ++i) {
    if (kRanges[i].sens == code) return static_cast<VoltRange>(i);
  }
  DEBUG_CHECK(false);
  return VOLT_RANGE_1V;
}

double Volt(VoltRange range) {
  if (!DEBUG_CHECK(ValidRange(range))) return 0.0;
  return kRanges[range].volts;
}

VoltRangeGain VoltRangeGainOf(VoltRange range) {
  if (!DEBUG_CHECK(ValidRange(range))) return kRanges[0].gain;
  return kRanges[range].gain;
}

// Time-base rows are in enum order too; up to 500000000 each divider is value / 1000 - 1, so 5000
// gives 4, a 20 MHz sample clock.
bool IsValidTimeBase(TimeBase time_base) { return time_base >= 0 && time_base < kTimeBaseCount; }

int64_t TimeBaseValue(TimeBase time_base) {
  if (!DEBUG_CHECK(IsValidTimeBase(time_base))) return 0;
  return kTimeBases[time_base].value;
}

uint32_t TimeBaseDivider(TimeBase time_base) {
  if (!DEBUG_CHECK(IsValidTimeBase(time_base))) return 0;
  return kTimeBases[time_base].divider;
}

// Dividers are unique, so the scan finds at most one row; an unknown divider yields time base 0
// (value 1000).
TimeBase DividerToTimeBase(uint32_t divider) {
  for (int i = 0; i < kTimeBaseCount; ++i) {
    if (kTimeBases[i].divider == divider) return static_cast<TimeBase>(i);
  }
  DEBUG_CHECK(false);
  return static_cast<TimeBase>(0);
}

// TriggerSource values from 3 up, which are not input paths, give false.
bool IsTriggerSourceChnl(TriggerSource source) {
  return source == TRIGGER_CAN_H || source == TRIGGER_CAN_L || source == TRIGGER_CAN_DIFF;
}

// The switch has no default, so values from 3 on fall out of it to the debug check.
Chnl TriggerSource2Chnl(TriggerSource source) {
  switch (source) {
    case TRIGGER_CAN_H:
      return CAN_H;
    case TRIGGER_CAN_L:
      return CAN_L;
    case TRIGGER_CAN_DIFF:
      return CAN_DIFF;
  }
  DEBUG_CHECK(false);
  return CAN_H;
}

TriggerSource Chnl2TriggerSource(Chnl chnl) {
  switch (chnl) {
    case CAN_L:
      return TRIGGER_CAN_L;
    case CAN_H:
      return TRIGGER_CAN_H;
    case CAN_DIFF:
      return TRIGGER_CAN_DIFF;
  }
  DEBUG_CHECK(false);
  return TRIGGER_CAN_H;
}

int64_t TruncToInt64(double value) {
  // Tested first because every comparison with NaN is false, so NaN would otherwise reach the
  // cast.
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  // -2^63 is exactly int64_t's minimum, so a value equal to it saturates to the same number the
  // cast would give.
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  // Truncates toward zero: -2.7 gives -2.
  return static_cast<int64_t>(value);
}

}  // namespace torvane
