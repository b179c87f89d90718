// The settings of one wave trigger channel: a property store and its twelve keys, as the
// "WaveDevice0" and "WaveDevice1" configuration objects spell them.
//
// Used by the wave device (device thread) and by each wave handle (its client thread) as its
// own copy. The members are bound to the thread that calls Init; the object stays on it.
#pragma once

#include "torvane/device/property/store_member.h"
#include "torvane/device/property/value_map_device_property_store.h"

namespace base {
class Value;
}  // namespace base

namespace torvane {

class WaveDeviceProperty {
 public:
  WaveDeviceProperty();
  virtual ~WaveDeviceProperty();
  WaveDeviceProperty(const WaveDeviceProperty&) = delete;
  WaveDeviceProperty& operator=(const WaveDeviceProperty&) = delete;

  // Binds the twelve members to their keys in the store.
  void Init();
  // Loads the dictionary `config` (a debug check when it is not one; nothing is loaded then)
  // into the store, then Init.
  void Init(const base::Value* config);

  // Bit rate of "SjaBtr", bit/s.
  int BaudRate();

  ::device::ValueMapDevicePropertyStore* store() { return &prefs_; }

 private:
  // Before the members, which leave it when they go.
  ::device::ValueMapDevicePropertyStore prefs_;

 public:
  ::device::StoreMember<bool> device_enable;
  ::device::StoreMember<unsigned short> sja_btr;
  ::device::StoreMember<int> bit_sample_rate;
  ::device::StoreMember<bool> event_id_enable;
  ::device::StoreMember<bool> event_data_enable;
  ::device::StoreMember<bool> event_error_enable;
  // The 32-bit register words, kept as integers.
  ::device::StoreMember<int> event_id_mask;
  ::device::StoreMember<int> event_id_value;
  ::device::StoreMember<int> event_data_mask_low;
  ::device::StoreMember<int> event_data_mask_high;
  ::device::StoreMember<int> event_data_value_low;
  ::device::StoreMember<int> event_data_value_high;
};

}  // namespace torvane
