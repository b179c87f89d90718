// One SJA1000-compatible CAN controller of the acquisition board (channel 0..7): its three
// settings ("DeviceEnable", "AckEnable", "SjaBtr") and how they are programmed.
//
// Lives on the device thread, owned by the device object with its ConfigManager, its delegate
// and the transceiver block image shared by the eight channels; all of them must outlive it.
// Every operation runs on the device thread.
#pragma once

#include <cstdint>

#include "platform/base/callback.h"
#include "torvane/device/device_base.h"
#include "torvane/device/device_error.h"
#include "torvane/device/property/store_member.h"
#include "torvane/device/property/value_map_device_property_store.h"
#include "torvane/device/register/sja1000_register.h"
#include "torvane/device/register/trx_config_register.h"

namespace torvane {

class DeviceDelegate;

class Sja1000Device : public DeviceBase {
 public:
  // Reads of the status word while waiting for the controller, 10 ms apart.
  static constexpr int kConfigPolls = 10;

  // A missing transceiver image is a debug check (SetAll then writes no transceiver flag).
  Sja1000Device(DeviceDelegate* delegate, ConfigManager* config_manager, device::TrxConfigRegister* trx_config,
                int index);
  ~Sja1000Device() override;

  // Binds the settings to the store's keys; once, after the store was filled (InitFromConfig).
  void InitProperty();

  // Programs the channel: the controller's block (enable mask, select mask, bus timing and
  // acknowledge), waits for the controller to take it, then the whole transceiver block.
  // ERR_SJA1000_CONFIG_NO_RESPOND when the controller is still busy after kConfigPolls reads
  // (the transceiver block is then not written); board errors as they come.
  device::Error SetAll();
  // Runs SetAll and stores its result in the device thread's error slot (which the caller has
  // cleaned): what the channel handles' properties apply.
  base::Closure SetAllClosure();

  ::device::ValueMapDevicePropertyStore* DevicePrefs() override { return &prefs_; }

  int index() const { return index_; }
  ::device::StoreMember<bool>& device_enable() { return device_enable_; }
  ::device::StoreMember<bool>& ack_enable() { return ack_enable_; }
  ::device::StoreMember<unsigned short>& sja_btr() { return sja_btr_; }

 private:
  device::Error Write(uint32_t offset, uint32_t size);

  DeviceDelegate* delegate_;
  device::TrxConfigRegister* trx_config_;
  const int index_;
  device::Sja1000Register register_;
  ::device::ValueMapDevicePropertyStore prefs_;
  ::device::StoreMember<bool> device_enable_;
  ::device::StoreMember<bool> ack_enable_;
  ::device::StoreMember<unsigned short> sja_btr_;
};

}  // namespace torvane
