// The key-board service's notifications to its host program.
//
// Called only on the service's reader thread, one call at a time, in the order of the
// messages on the line; an implementation must accept calls from that thread (the front-panel
// application's only posts window messages). The object belongs to the caller of
// StartTastorel and must outlive StopTastorel.
#pragma once

#include <cstdint>

#include "platform/base/export.h"

class TORVANE_EXPORT IKeyboardNotify {
 public:
  // A key value of the key map (2 to 8, 10 to 14) was pressed.
  virtual void OnKeyDown(int key) = 0;
  // The key reported by the last OnKeyDown was released.
  virtual void OnKeyUp(int key) = 0;
  // Supply report: the key board's status byte (low two bits: 1 charged, 2 charging,
  // 3 discharging) and the two voltages in mV.
  virtual void OnPowerStatus(uint8_t status, uint16_t system_voltage, uint16_t battery_voltage) = 0;
  // Temperatures in 1/256 degree Celsius.
  virtual void OnTemperature(int16_t system_temperature, int16_t cpu_temperature) = 0;
  virtual void OnPowerKey() = 0;
  virtual ~IKeyboardNotify() = default;
};
