/*
 * Binds the channel's twelve settings to keys in one property store. The handle and the device
 * each hold their own copy, and BaudRate derives the bit rate from the SjaBtr value.
 */
#include "torvane/device/wave_device/wave_device_property.h"

#include "busforge/bus_timing.h"
#include "platform/base/logging.h"
#include "platform/base/values.h"
#include "torvane/device/config_keys.h"

namespace torvane {

WaveDeviceProperty::WaveDeviceProperty() = default;

WaveDeviceProperty::~WaveDeviceProperty() = default;

void WaveDeviceProperty::Init() {
  device_enable.Init(kWaveDeviceEnable, &prefs_);
  sja_btr.Init(kWaveSjaBtr, &prefs_);
  bit_sample_rate.Init(kWaveBitSampleRate, &prefs_);
  event_id_enable.Init(kWaveEventIDEnable, &prefs_);
  event_data_enable.Init(kWaveEventDataEnable, &prefs_);
  event_error_enable.Init(kWaveEventErrorEnable, &prefs_);
  event_id_mask.Init(kWaveEventIDMask, &prefs_);
  event_id_value.Init(kWaveEventIDValue, &prefs_);
  event_data_mask_low.Init(kWaveEventDataMaskL, &prefs_);
  event_data_mask_high.Init(kWaveEventDataMaskH, &prefs_);
  event_data_value_low.Init(kWaveEventDataValueL, &prefs_);
  event_data_value_high.Init(kWaveEventDataValueH, &prefs_);
}

void WaveDeviceProperty::Init(const base::Value* config) {
  // The store is reloaded before the members are bound again, so they read the new values.
  prefs_.ResetFrom(config);
  Init();
}

// The timing value decodes through the bus timing library, and the result is narrowed to int.
int WaveDeviceProperty::BaudRate() { return static_cast<int>(SjaBtrBitRate(sja_btr.GetValue())); }

}  // namespace torvane
