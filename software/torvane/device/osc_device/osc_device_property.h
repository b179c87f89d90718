// The oscilloscope's settings: a property store and its nineteen keys, as the "OscDevice"
// configuration object spells them.
//
// Used by the oscilloscope device (device thread), by each oscilloscope handle (its client
// thread), by the configuration snapshots of captured data and by the simulated front end. The
// members are bound to the thread that calls Init; after DetachFromThread any one thread at a
// time may use them.
#pragma once

#include "platform/base/export.h"
#include "torvane/device/osc_device/osc_types.h"
#include "torvane/device/property/store_member.h"
#include "torvane/device/property/value_map_device_property_store.h"

namespace base {
class Value;
}  // namespace base

namespace torvane {

class TORVANE_EXPORT OscDeviceProperty {
 public:
  // Members unbound.
  OscDeviceProperty();
  virtual ~OscDeviceProperty();
  OscDeviceProperty(const OscDeviceProperty&) = delete;
  OscDeviceProperty& operator=(const OscDeviceProperty&) = delete;

  // Binds the nineteen members to their keys in the store.
  void Init();
  // Loads the dictionary `config` (a debug check when it is not one; nothing is loaded then)
  // into the store, then Init.
  void Init(const base::Value* config);
  // Releases the thread binding of the store and of every member.
  void DetachFromThread();

  ::device::ValueMapDevicePropertyStore* store() { return &prefs_; }

  // The range, offset (volts) and coupling of an input path; the differential path has
  // coupling 0. Another value is a debug check and reads CAN-H.
  VoltRange Range(Chnl chnl);
  double Offset(Chnl chnl);
  int Coupling(Chnl chnl);

 private:
  // Before the members, which leave it when they go.
  ::device::ValueMapDevicePropertyStore prefs_;

 public:
  ::device::StoreMember<VoltRange> canh_range;
  ::device::StoreMember<double> canh_offset;
  ::device::StoreMember<int> canh_coupling;
  ::device::StoreMember<VoltRange> canl_range;
  ::device::StoreMember<double> canl_offset;
  ::device::StoreMember<int> canl_coupling;
  ::device::StoreMember<VoltRange> candiff_range;
  ::device::StoreMember<double> candiff_offset;
  ::device::StoreMember<int> diff_ctrl;
  ::device::StoreMember<TimeBase> time_base;
  ::device::StoreMember<double> time_offset;
  ::device::StoreMember<double> auto_time;  // ms
  ::device::StoreMember<TriggerSource> trigger_source;
  ::device::StoreMember<int> trigger_type;
  ::device::StoreMember<int> trigger_mode;
  ::device::StoreMember<int> trigger_sens;
  ::device::StoreMember<int> trigger_compare;
  ::device::StoreMember<double> trigger_volt;
  ::device::StoreMember<double> time_param;
};

}  // namespace torvane
