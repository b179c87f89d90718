/*
 * Builds a client handle for one SJA1000 channel. Each of the three properties links a store
 * member in the handle's own prefs to the device's matching value and applies through the device's
 * SetAll closure, and BaudRate derives the bit rate from the handle's own timing value.
 */
#include "torvane/device/frame_device/sja1000_device_handle.h"

#include "busforge/bus_timing.h"
#include "torvane/device/config_keys.h"
#include "torvane/device/frame_device/sja1000_device.h"

namespace torvane {

Sja1000DeviceHandle::Sja1000DeviceHandle(Sja1000Device* device, bool observe)
    : DeviceHandleBase(device, observe),
      device_enable(this, &device_enable_value_, &device->device_enable(), device->SetAllClosure()),
      ack_enable(this, &ack_enable_value_, &device->ack_enable(), device->SetAllClosure()),
      sja_btr(this, &sja_btr_value_, &device->sja_btr(), device->SetAllClosure()) {
  // Runs before the Init calls below, each of which binds its key to prefs_.
  InitPrefs();
  device_enable_value_.Init(kSja1000DeviceEnable, &prefs_);
  ack_enable_value_.Init(kSja1000AckEnable, &prefs_);
  sja_btr_value_.Init(kSja1000SjaBtr, &prefs_);
}

Sja1000DeviceHandle::~Sja1000DeviceHandle() = default;

// Reads the handle's own copy of the timing value, not the device's, and casts SjaBtrBitRate's
// result to int.
int Sja1000DeviceHandle::BaudRate() { return static_cast<int>(SjaBtrBitRate(sja_btr_value_.GetValue())); }

}  // namespace torvane
