// The acquisition board's oscilloscope front end: its nineteen settings turned into the five
// register images it programs (gain and offset, soft-diff codes, coupling, time base, trigger).
//
// Lives on the device thread, owned by the device object with its ConfigManager and delegate,
// which must outlive it. It owns the soft-diff image that the frame device shares (the frame
// device owns that block's bytes 0..7 and 0x14..0x17; the oscilloscope writes bytes 8..27 and
// so carries 0x14..0x17 as the frame device left them). Every operation runs on the device
// thread and returns OK or the delegate's first error; images not yet written keep what was
// computed. A setting that does not fit its register field leaves the field as it was (a debug
// check): a client's value never ends the process.
#pragma once

#include <cstdint>

#include "platform/base/callback.h"
#include "platform/base/export.h"
#include "torvane/device/device_base.h"
#include "torvane/device/device_error.h"
#include "torvane/device/osc_device/osc_device_property.h"
#include "torvane/device/register/coupling_register.h"
#include "torvane/device/register/gain_offset_register.h"
#include "torvane/device/register/soft_diff_register.h"
#include "torvane/device/register/time_base_register.h"
#include "torvane/device/register/trigger_register.h"

namespace torvane {

class DeviceDelegate;

class TORVANE_EXPORT OscDevice : public OscDeviceProperty, public DeviceBase {
 public:
  OscDevice(DeviceDelegate* delegate, ConfigManager* config_manager);
  ~OscDevice() override;

  // CAN-H and CAN-L: gain, offset and coupling images, written whole; every path: its codes in
  // the soft-diff image (bytes 8..27 written), then the trigger image (its level depends on
  // the channel), written whole.
  device::Error ApplyChannel(Chnl chnl);
  // Coupling bits of CAN-H or CAN-L (CAN_DIFF is a debug check), then the coupling image.
  device::Error ApplyCoupling(Chnl chnl);
  // Differential codes and control bit; soft-diff bytes 8..27.
  device::Error ApplyDiff();
  device::Error ApplyTimeBase();
  device::Error ApplyTrigger();
  // Every image, written in the order gain/offset, soft-diff 8..27, coupling, time base,
  // trigger.
  device::Error SetAll();

  // Runs `apply` and stores its result in the device thread's error slot (which the caller has
  // cleaned): what the oscilloscope handles' properties apply.
  base::Closure ApplyClosure(device::Error (OscDevice::*apply)());
  base::Closure ApplyClosure(device::Error (OscDevice::*apply)(Chnl), Chnl chnl);

  ::device::ValueMapDevicePropertyStore* DevicePrefs() override { return store(); }

  // The soft-diff image, shared with the frame device.
  device::SoftDiffRegister* soft_diff() { return &soft_diff_; }
  // The images, for tests and the simulated board.
  const device::GainOffsetRegister& gain_offset() const { return gain_offset_; }
  const device::CouplingRegister& coupling() const { return coupling_; }
  const device::TimeBaseRegister& time_base_register() const { return time_base_; }
  const device::TriggerRegister& trigger() const { return trigger_; }

 private:
  void ComputeGainOffset(Chnl chnl);
  void ComputeCodes(Chnl chnl);
  void ComputeCoupling(Chnl chnl);
  void ComputeTimeBase();
  void ComputeTrigger();

  device::Error Write(device::RegisterMemory* memory, uint32_t offset, uint32_t size);
  device::Error WriteWhole(device::RegisterMemory* memory);
  device::Error WriteSoftDiff();

  DeviceDelegate* delegate_;
  device::GainOffsetRegister gain_offset_;
  device::SoftDiffRegister soft_diff_;
  device::CouplingRegister coupling_;
  device::TimeBaseRegister time_base_;
  device::TriggerRegister trigger_;
};

}  // namespace torvane
