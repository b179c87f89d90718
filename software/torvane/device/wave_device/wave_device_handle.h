// A client thread's handle on one wave trigger channel: its own copy of the channel's settings
// and the properties "DeviceEnable", "SjaBtr" and "BitSampleRate", which write to the device
// and apply the channel's SetAll on the device thread.
//
// Made, used and destroyed on one client thread; the wave device must outlive it and must have
// its device thread's runner set before the handle is made.
#pragma once

#include "torvane/device/device_handle_base.h"
#include "torvane/device/property/property.h"
#include "torvane/device/wave_device/wave_device_property.h"

namespace torvane {

class WaveDevice;

class WaveDeviceHandle : public DeviceHandleBase {
 public:
  WaveDeviceHandle(WaveDevice* device, bool observe);
  ~WaveDeviceHandle() override;

  // The handle's copy of the channel's settings.
  WaveDeviceProperty& prefs() { return prefs_; }

 private:
  ::device::ValueMapDevicePropertyStore* DevicePrefs() override { return prefs_.store(); }

  WaveDeviceProperty prefs_;

 public:
  Property<bool> device_enable;
  Property<unsigned short> sja_btr;
  Property<int> bit_sample_rate;
};

}  // namespace torvane
