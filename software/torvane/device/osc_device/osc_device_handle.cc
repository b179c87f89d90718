/*
 * Builds the handle's nineteen properties. Each one links a member of the handle's own settings
 * copy to the matching member of the device, plus a device closure that reapplies one part of the
 * hardware: a channel, a coupling, the differential control, the time base or the trigger. Several
 * properties share one apply method. For example, range and offset of one input path both reapply
 * that path's channel, and all seven trigger settings reapply the trigger.
 */
#include "torvane/device/osc_device/osc_device_handle.h"

#include "torvane/device/osc_device/osc_device.h"

namespace torvane {

// The properties take addresses of members of prefs_. This is sound only because prefs_ is
// declared before them, so it is constructed first. The channel and coupling closures carry the
// input path as their argument, so a change to canl_offset reapplies CAN_L alone.
OscDeviceHandle::OscDeviceHandle(OscDevice* d, bool observe)
    : DeviceHandleBase(d, observe),
      canh_range(this, &prefs_.canh_range, &d->canh_range, d->ApplyClosure(&OscDevice::ApplyChannel, CAN_H)),
      canh_offset(this, &prefs_.canh_offset, &d->canh_offset, d->ApplyClosure(&OscDevice::ApplyChannel, CAN_H)),
      canh_coupling(this, &prefs_.canh_coupling, &d->canh_coupling, d->ApplyClosure(&OscDevice::ApplyCoupling, CAN_H)),
      canl_range(this, &prefs_.canl_range, &d->canl_range, d->ApplyClosure(&OscDevice::ApplyChannel, CAN_L)),
      canl_offset(this, &prefs_.canl_offset, &d->canl_offset, d->ApplyClosure(&OscDevice::ApplyChannel, CAN_L)),
      canl_coupling(this, &prefs_.canl_coupling, &d->canl_coupling, d->ApplyClosure(&OscDevice::ApplyCoupling, CAN_L)),
      candiff_range(this, &prefs_.candiff_range, &d->candiff_range,
                    d->ApplyClosure(&OscDevice::ApplyChannel, CAN_DIFF)),
      candiff_offset(this, &prefs_.candiff_offset, &d->candiff_offset,
                     d->ApplyClosure(&OscDevice::ApplyChannel, CAN_DIFF)),
      diff_ctrl(this, &prefs_.diff_ctrl, &d->diff_ctrl, d->ApplyClosure(&OscDevice::ApplyDiff)),
      time_base(this, &prefs_.time_base, &d->time_base, d->ApplyClosure(&OscDevice::ApplyTimeBase)),
      time_offset(this, &prefs_.time_offset, &d->time_offset, d->ApplyClosure(&OscDevice::ApplyTimeBase)),
      auto_time(this, &prefs_.auto_time, &d->auto_time, d->ApplyClosure(&OscDevice::ApplyTimeBase)),
      trigger_source(this, &prefs_.trigger_source, &d->trigger_source, d->ApplyClosure(&OscDevice::ApplyTrigger)),
      trigger_type(this, &prefs_.trigger_type, &d->trigger_type, d->ApplyClosure(&OscDevice::ApplyTrigger)),
      trigger_mode(this, &prefs_.trigger_mode, &d->trigger_mode, d->ApplyClosure(&OscDevice::ApplyTrigger)),
      trigger_sens(this, &prefs_.trigger_sens, &d->trigger_sens, d->ApplyClosure(&OscDevice::ApplyTrigger)),
      trigger_compare(this, &prefs_.trigger_compare, &d->trigger_compare, d->ApplyClosure(&OscDevice::ApplyTrigger)),
      trigger_volt(this, &prefs_.trigger_volt, &d->trigger_volt, d->ApplyClosure(&OscDevice::ApplyTrigger)),
      time_param(this, &prefs_.time_param, &d->time_param, d->ApplyClosure(&OscDevice::ApplyTrigger)) {
  // Runs only after every property exists.
  InitPrefs();
  // Binds the copy's members to their keys on the calling thread, which is the client thread the
  // handle stays on.
  prefs_.Init();
}

OscDeviceHandle::~OscDeviceHandle() = default;

}  // namespace torvane
