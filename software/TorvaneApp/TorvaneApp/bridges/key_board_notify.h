// Turns the key-board service's notifications into window messages: keys to the top window,
// the power key to the main window, supply and temperatures to both.
//
// Called on the key-board service's reader thread; it only posts, so it never blocks and
// never touches a window. A message for no window (nothing open, or a window already
// closed) is lost harmlessly. No state: one instance lives from start-up to shut-down.
#pragma once

#include "tastorel/keyboard_notify.h"

class KeyBoardNotify : public IKeyboardNotify {
 public:
  void OnKeyDown(int key) override;
  void OnKeyUp(int key) override;
  void OnPowerStatus(uint8_t status, uint16_t system_voltage, uint16_t battery_voltage) override;
  void OnTemperature(int16_t system_temperature, int16_t cpu_temperature) override;
  void OnPowerKey() override;
};
