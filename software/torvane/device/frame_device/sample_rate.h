// The sample clocks of the acquisition board: 100 MHz divided down in 1-2-5 steps to 1 Hz, and
// the conversions the frame and wave devices share.
#pragma once

#include <cstdint>

namespace torvane {

constexpr int64_t kSampleClockHz = 100000000;

// The rate of the table nearest to `wanted` samples per second; a tie keeps the larger rate.
int64_t NearestSampleRate(int64_t wanted);

// `value` limited to 0 .. `max` (the width of the register field it goes to).
constexpr uint32_t ClampToField(int64_t value, uint32_t max) {
  return value < 0 ? 0 : value > int64_t{max} ? max : static_cast<uint32_t>(value);
}

}  // namespace torvane
