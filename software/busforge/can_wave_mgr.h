// Wave manager: one waveform event of a CAN channel (the CAN-H and CAN-L records with their
// heads and 8-bit samples) as filtered voltage traces, and what a waveform view asks of it.
//
// Each manager filters with a signal processor of its own (filtering off). A manager from
// GetNewCANWaveMgr belongs to its caller, who deletes it; the one from GetCANWaveMgr belongs
// to the library. One thread at a time.
#pragma once

#include <cstdint>

#include "busforge/can_record.h"
#include "platform/base/export.h"

// Trace types of GetTrace and GetRange.
enum WaveTrace : int {
  kWaveCanH = 0,
  kWaveCanL = 1,
  kWaveDifference = 2,  // CAN-H - CAN-L
  kWaveMean = 3,        // (CAN-H + CAN-L) / 2
};

class TORVANE_EXPORT ICANWaveMgr {
 public:
  // heads: two consecutive heads (CAN-H, CAN-L) or null to keep the previous ones; samples:
  // n CAN-H codes followed by n CAN-L codes, plain 8-bit. Returns 1.
  virtual int Load(const ADCRecordHead* heads, const uint8_t* samples, uint32_t n) = 0;
  // Seconds of the first sample (the head's time stamp marks the end of the record).
  virtual double GetStartTime() = 0;
  virtual int GetCount() = 0;  // filtered samples per trace
  virtual double GetSampleRate() = 0;
  virtual double GetBitRate() = 0;
  virtual uint16_t GetBtr() = 0;
  // Writes GetCount() values of the trace type; 0 when there are none.
  virtual int GetTrace(int type, double* out) = 0;
  // Runs the voltage traces through the signal processor again. Returns 1.
  virtual int Refilter() = 0;
  // Voltage range to show the trace type in; gain override 0 takes the heads' gain codes.
  // 0 for an unknown gain code or type.
  virtual int GetRange(int type, double* low, double* high, uint8_t gainOverride) = 0;
  virtual ~ICANWaveMgr() = default;
};

extern "C" {

// Volts of one ADC sample: gain x (sample - offset) / 1024.
TORVANE_EXPORT double WAVE_GetVolt(uint8_t gain, int16_t offset, uint8_t sample);

// The process-wide wave manager, never deleted by callers.
TORVANE_EXPORT ICANWaveMgr* GetCANWaveMgr();

// A new wave manager, or null when memory is exhausted.
TORVANE_EXPORT ICANWaveMgr* GetNewCANWaveMgr();

}  // extern "C"
