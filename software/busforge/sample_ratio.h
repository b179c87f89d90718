// The rules that tie a waveform channel's sample rate to its CAN channel's bit rate: the
// samples-per-bit ratio the front panel offers, and the ladder of sample rates the waveform
// hardware runs at. Pure functions, any thread; shared by the front panel and the HTTP service.
#pragma once

#include <cstdint>

#include "platform/base/export.h"

// The ratio of sample rate to bit rate as the steps 100, 50, 20, 10 (below 10: 10). False for a
// null ratio (check line) or a zero bit rate.
TORVANE_EXPORT bool GetSampleRatio(uint32_t bit_rate, uint32_t* ratio, uint32_t sample_rate);
// The smallest step of the sample-rate ladder not below bit rate x ratio (100 MS/s at most).
TORVANE_EXPORT uint32_t GetSampleRate(uint32_t bit_rate, uint32_t ratio);
// The sample rate that keeps the channel's ratio when its bit rate changes from `old_bit_rate`
// to `new_bit_rate`; `sample_rate` as it is when the old bit rate gives no ratio (0).
TORVANE_EXPORT uint32_t KeepSampleRatio(uint32_t old_bit_rate, uint32_t sample_rate, uint32_t new_bit_rate);
