// One wave trigger channel of the acquisition board (0 or 1): its settings, its sampling and
// event-filter blocks, and how they are programmed.
//
// Lives on the device thread, owned by the device object with its ConfigManager, its delegate
// and the input mode block image shared by the two channels; all of them must outlive it.
// Every operation runs on the device thread.
#pragma once

#include "platform/base/callback.h"
#include "torvane/device/device_base.h"
#include "torvane/device/device_error.h"
#include "torvane/device/register/event_filter_register.h"
#include "torvane/device/register/input_mode_register.h"
#include "torvane/device/register/wave_packed_register.h"
#include "torvane/device/wave_device/wave_device_property.h"

namespace torvane {

class DeviceDelegate;

class WaveDevice : public WaveDeviceProperty, public DeviceBase {
 public:
  // `chnl` must be 0 or 1 (a debug check; others act as channel 1). A missing input mode image
  // is a debug check (SetAll then writes no input mode).
  WaveDevice(DeviceDelegate* delegate, ConfigManager* config_manager, device::InputModeRegister* input_mode, int chnl);
  ~WaveDevice() override;

  // Programs the channel: input modes, sample-rate divider, event filter. Stops at the first
  // board error and returns it.
  device::Error SetAll();
  // Runs SetAll and stores its result in the device thread's error slot (which the caller has
  // cleaned): what the wave handles' properties apply.
  base::Closure SetAllClosure();
  // The channel's enable bit becomes "DeviceEnable" and `on`, written to the board.
  device::Error Enable(bool on);

  ::device::ValueMapDevicePropertyStore* DevicePrefs() override { return store(); }

  int chnl() const { return chnl_; }
  // The images, for tests and the simulated board.
  const device::WavePackedRegister& wave_packed() const { return wave_packed_; }
  const device::EventFilterRegister& event_filter() const { return event_filter_; }

 private:
  device::Error Write(device::RegisterMemory* memory, uint32_t offset, uint32_t size);

  DeviceDelegate* delegate_;
  device::InputModeRegister* input_mode_;
  const int chnl_;
  device::WavePackedRegister wave_packed_;
  device::EventFilterRegister event_filter_;
};

}  // namespace torvane
