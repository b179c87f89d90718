// The analogue front end as the bench oscilloscope program sees it: four inputs with a range,
// an offset and a coupling, four oscilloscope acquisition channels, and the calibration table
// kept in "calibration.xml" in the program folder.
//
// GetSondrel hands out the one process-wide object; callers never release it (Release does
// nothing). It has no lock: the oscilloscope program and the recording device objects never
// use it in one process at the same time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/export.h"

#pragma pack(push, 1)

// Acquisition and trigger block of one oscilloscope channel, written and read back unchanged.
struct OscAcquireParam {
  uint32_t pre_trigger;   // samples before the trigger, multiple of 4
  uint32_t post_trigger;  // samples after it, multiple of 4, at least 8
  uint32_t auto_trigger;  // automatic-trigger time, 10 ns units
  uint32_t divider;       // sample rate 100 MHz / (divider + 1)
  uint32_t status;        // read back: bit 0 set when a captured block is ready
  uint32_t reserved1[3];
  uint32_t trigger_source;
  uint32_t trigger_level;  // byte 0 level code w, byte 1 w + 3
  uint32_t trigger_type;   // bit 31 set: normal triggering
  uint32_t reserved2;
};

// Calibration of one input for the six scales, in scale-index order.
struct OscCalibration {
  struct Scale {
    uint32_t n1;     // gain DAC code
    float kcal;      // attenuation factor
    float vcalbase;  // offset base voltage
  } scale[6];
};

#pragma pack(pop)

static_assert(sizeof(OscAcquireParam) == 48);
static_assert(offsetof(OscAcquireParam, status) == 16);
static_assert(offsetof(OscAcquireParam, trigger_source) == 32);
static_assert(offsetof(OscAcquireParam, trigger_type) == 40);
static_assert(sizeof(OscCalibration) == 72);
static_assert(sizeof(OscCalibration::Scale) == 12);

// Results named BOOL: 1 success, 0 failure.
class TORVANE_EXPORT ISondrel {
 public:
  virtual void Release() = 0;                                                      // 0
  virtual int32_t Start(int channel) = 0;                                          // 1: arms the channel
  virtual int32_t Stop(int channel) = 0;                                           // 2
  virtual int32_t ReadData(int channel, void* buffer, int length) = 0;             // 3
  virtual int32_t SetAcquireParam(int channel, const OscAcquireParam* param) = 0;  // 4
  virtual int32_t GetAcquireParam(int channel, OscAcquireParam* param) = 0;        // 5
  // Range index 0-5 for the scale codes 4, 8, 16, 32, 80, 200; coupling 0 AC, 1 DC.
  virtual int32_t SetInput(int input, int range, double offset_volts, int coupling) = 0;  // 6
  virtual int32_t SetInputRaw(int input, uint32_t gain_code, uint32_t offset_code) = 0;   // 7
  virtual int32_t GetCalibration(int osc, int channel, OscCalibration* calibration) = 0;  // 8
  // Stores the row and rewrites "calibration.xml"; 0 when the file could not be written.
  virtual int32_t SetCalibration(int osc, int channel, const OscCalibration* calibration) = 0;  // 9
  // modes[0] for inputs 0 and 1, modes[2] for inputs 2 and 3: 1 differential, 0 separate.
  virtual int32_t SetInputMode(const uint8_t* modes) = 0;  // 10

 protected:
  ~ISondrel() = default;
};

extern "C" TORVANE_EXPORT ISondrel* GetSondrel();
