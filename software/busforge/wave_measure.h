// Measurements on a CAN bus voltage trace (one double per sample, dominant = higher voltage,
// such as CAN-H minus CAN-L). Plain functions without state; any thread.
#pragma once

#include <cstdint>

#include "platform/base/export.h"

extern "C" {

// The two signal levels by a 101-bin histogram: *top the most populated bin from the middle
// up, *base the most populated below it. A flat trace gives both as its one value. Returns 1;
// 0 with nothing written for an empty trace.
TORVANE_EXPORT int WAVE_Amplitude(const double* trace, uint32_t count, uint32_t samplesPerBit, double* top,
                                  double* base);

// Edge times between the low and high fractions of the amplitude. results: mean rise time
// (s), mean rising slew rate (V/s), mean fall time, mean falling slew rate, 0.35 / mean rise
// time (Hz). Returns 1, or 0 with results untouched when there are fewer than 3 edges of a
// kind (or no samples per bit, or no sample rate).
TORVANE_EXPORT int WAVE_EdgeMeasure(const double* trace, uint32_t count, uint32_t samplesPerBit, uint32_t sampleRate,
                                    double lowFraction, double highFraction, double* results);

// Delay of the acknowledge edge after the bit grid, in seconds, of the first acknowledged
// frame of the trace. Returns 1, or 0 when no acknowledged frame was found.
TORVANE_EXPORT int WAVE_BusAck(const double* trace, uint32_t count, uint16_t busTiming, uint32_t sampleRate,
                               double* ackDelay);

}  // extern "C"
