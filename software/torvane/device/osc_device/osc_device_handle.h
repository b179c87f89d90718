// A client thread's handle on the oscilloscope: its own copy of the nineteen settings and one
// property per key, each applying the matching part of the device on the device thread.
//
// Made, used and destroyed on one client thread; the oscilloscope device must outlive it and
// must have its device thread's runner set before the handle is made.
#pragma once

#include "platform/base/export.h"
#include "torvane/device/device_handle_base.h"
#include "torvane/device/osc_device/osc_device_property.h"
#include "torvane/device/property/property.h"

namespace torvane {

class OscDevice;

class TORVANE_EXPORT OscDeviceHandle : public DeviceHandleBase {
 public:
  OscDeviceHandle(OscDevice* device, bool observe);
  ~OscDeviceHandle() override;

  // The handle's copy of the settings.
  OscDeviceProperty& prefs() { return prefs_; }

 private:
  ::device::ValueMapDevicePropertyStore* DevicePrefs() override { return prefs_.store(); }

  OscDeviceProperty prefs_;

 public:
  Property<VoltRange> canh_range;
  Property<double> canh_offset;
  Property<int> canh_coupling;
  Property<VoltRange> canl_range;
  Property<double> canl_offset;
  Property<int> canl_coupling;
  Property<VoltRange> candiff_range;
  Property<double> candiff_offset;
  Property<int> diff_ctrl;
  Property<TimeBase> time_base;
  Property<double> time_offset;
  Property<double> auto_time;
  Property<TriggerSource> trigger_source;
  Property<int> trigger_type;
  Property<int> trigger_mode;
  Property<int> trigger_sens;
  Property<int> trigger_compare;
  Property<double> trigger_volt;
  Property<double> time_param;
};

}  // namespace torvane
