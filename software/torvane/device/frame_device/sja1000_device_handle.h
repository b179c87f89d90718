// A client thread's handle on one SJA1000 channel: its own copy of the channel's settings and
// the three properties that write them to the device (each applies the channel's SetAll on the
// device thread and brings its error back to the caller's error slot).
//
// Made, used and destroyed on one client thread; the channel device must outlive it and must
// have its device thread's runner set before the handle is made.
#pragma once

#include "torvane/device/device_handle_base.h"
#include "torvane/device/property/property.h"
#include "torvane/device/property/store_member.h"
#include "torvane/device/property/value_map_device_property_store.h"

namespace torvane {

class Sja1000Device;

class Sja1000DeviceHandle : public DeviceHandleBase {
 public:
  Sja1000DeviceHandle(Sja1000Device* device, bool observe);
  ~Sja1000DeviceHandle() override;

  // Bit rate of the handle's "SjaBtr", bit/s.
  int BaudRate();

  ::device::StoreMember<bool>& device_enable_value() { return device_enable_value_; }
  ::device::StoreMember<bool>& ack_enable_value() { return ack_enable_value_; }
  ::device::StoreMember<unsigned short>& sja_btr_value() { return sja_btr_value_; }

 private:
  ::device::ValueMapDevicePropertyStore* DevicePrefs() override { return &prefs_; }

  ::device::ValueMapDevicePropertyStore prefs_;
  ::device::StoreMember<bool> device_enable_value_;
  ::device::StoreMember<bool> ack_enable_value_;
  ::device::StoreMember<unsigned short> sja_btr_value_;

 public:
  Property<bool> device_enable;
  Property<bool> ack_enable;
  Property<unsigned short> sja_btr;
};

}  // namespace torvane
