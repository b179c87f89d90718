/*
 * Binds the nineteen oscilloscope settings to their configuration keys in one store and can load a
 * configuration into that store first. It also releases the thread binding of the store and every
 * member, and picks the range, offset or coupling member for an input path. Init(config) resets
 * the store before binding, so the members read the loaded values rather than an empty store.
 */
#include "torvane/device/osc_device/osc_device_property.h"

#include "platform/base/logging.h"
#include "platform/base/values.h"
#include "torvane/device/config_keys.h"

namespace torvane {

OscDeviceProperty::OscDeviceProperty() = default;

OscDeviceProperty::~OscDeviceProperty() = default;

// Each member reads and writes only its own key in prefs_, and is bound here to the thread that
// calls Init.
void OscDeviceProperty::Init() {
  canh_range.Init(kOscCANHVoltRange, &prefs_);
  canh_offset.Init(kOscCANHOffset, &prefs_);
  canh_coupling.Init(kOscCANHCoupling, &prefs_);
  canl_range.Init(kOscCANLVoltRange, &prefs_);
  canl_offset.Init(kOscCANLOffset, &prefs_);
  canl_coupling.Init(kOscCANLCoupling, &prefs_);
  candiff_range.Init(kOscCANDIFFVoltRange, &prefs_);
  candiff_offset.Init(kOscCANDIFFOffset, &prefs_);
  diff_ctrl.Init(kOscDiffCtrl, &prefs_);
  time_base.Init(kOscTimeBase, &prefs_);
  time_offset.Init(kOscTimeOffset, &prefs_);
  auto_time.Init(kOscAutoTime, &prefs_);
  trigger_source.Init(kOscTriggerSource, &prefs_);
  trigger_type.Init(kOscTriggerType, &prefs_);
  trigger_mode.Init(kOscTriggerMode, &prefs_);
  trigger_sens.Init(kOscTriggerSens, &prefs_);
  trigger_compare.Init(kOscCompare, &prefs_);
  trigger_volt.Init(kOscTriggerVolt, &prefs_);
  time_param.Init(kOscTimeParam, &prefs_);
}

void OscDeviceProperty::Init(const base::Value* config) {
  // Loading comes first so that the members are bound over the store's new contents.
  prefs_.ResetFrom(config);
  Init();
}

void OscDeviceProperty::DetachFromThread() {
  prefs_.DetachFromThread();
  ::device::subtle::StoreMemberBase* members[] = {
      &canh_range,     &canh_offset,  &canh_coupling,   &canl_range,   &canl_offset, &canl_coupling,  &candiff_range,
      &candiff_offset, &diff_ctrl,    &time_base,       &time_offset,  &auto_time,   &trigger_source, &trigger_type,
      &trigger_mode,   &trigger_sens, &trigger_compare, &trigger_volt, &time_param,
  };
  // The array must name all nineteen members; one left out would stay bound to the thread that
  // called Init.
  for (::device::subtle::StoreMemberBase* member : members) member->DetachFromThread();
}

// CAN_H breaks out to the shared return. An unknown path lands there too after its debug check, so
// Range(static_cast<Chnl>(7)) reads canh_range.
VoltRange OscDeviceProperty::Range(Chnl chnl) {
  switch (chnl) {
    case CAN_L:
      return canl_range.GetValue();
    case CAN_DIFF:
      return candiff_range.GetValue();
    case CAN_H:
      break;
    default:
      DEBUG_CHECK(false);
  }
  return canh_range.GetValue();
}

double OscDeviceProperty::Offset(Chnl chnl) {
  switch (chnl) {
    case CAN_L:
      return canl_offset.GetValue();
    case CAN_DIFF:
      return candiff_offset.GetValue();
    case CAN_H:
      break;
    default:
      DEBUG_CHECK(false);
  }
  return canh_offset.GetValue();
}

int OscDeviceProperty::Coupling(Chnl chnl) {
  switch (chnl) {
    case CAN_L:
      return canl_coupling.GetValue();
    case CAN_DIFF:
      // The differential path has no coupling member, so it reports 0 without reading the store.
      return 0;
    case CAN_H:
      break;
    default:
      DEBUG_CHECK(false);
  }
  return canh_coupling.GetValue();
}

}  // namespace torvane
