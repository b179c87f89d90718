/*
 * Builds a client's handle on one wave channel, binding each of its three properties to the
 * handle's copy, the device's member and a closure that reprograms the channel.
 */
#include "torvane/device/wave_device/wave_device_handle.h"

#include "torvane/device/wave_device/wave_device.h"

namespace torvane {

WaveDeviceHandle::WaveDeviceHandle(WaveDevice* device, bool observe)
    : DeviceHandleBase(device, observe),
      device_enable(this, &prefs_.device_enable, &device->device_enable, device->SetAllClosure()),
      sja_btr(this, &prefs_.sja_btr, &device->sja_btr, device->SetAllClosure()),
      bit_sample_rate(this, &prefs_.bit_sample_rate, &device->bit_sample_rate, device->SetAllClosure()) {
  // Prefs are bound only after the properties exist.
  InitPrefs();
  prefs_.Init();
}

WaveDeviceHandle::~WaveDeviceHandle() = default;

}  // namespace torvane
