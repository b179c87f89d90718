/*
 * Programs one CAN controller channel from its settings store. SetAll fills the controller's
 * register image and writes three of its words. It then polls the status word until the controller
 * reports its configuration done, and finally writes the transceiver block, where this channel's
 * flag was set. SetAllClosure wraps SetAll for property changes on the device thread.
 */
#include "torvane/device/frame_device/sja1000_device.h"

#include "platform/base/logging.h"
#include "platform/base/platform_thread.h"
#include "torvane/device/config_keys.h"
#include "torvane/device/device_delegate.h"

namespace torvane {

namespace {

constexpr base::TimeDelta kConfigPollInterval = base::TimeDelta::FromMilliseconds(10);

}  // namespace

Sja1000Device::Sja1000Device(DeviceDelegate* delegate, ConfigManager* config_manager,
                             device::TrxConfigRegister* trx_config, int index)
    : DeviceBase(config_manager), delegate_(delegate), trx_config_(trx_config), index_(index) {
  DEBUG_CHECK(trx_config);
}

Sja1000Device::~Sja1000Device() = default;

void Sja1000Device::InitProperty() {
  device_enable_.Init(kSja1000DeviceEnable, &prefs_);
  ack_enable_.Init(kSja1000AckEnable, &prefs_);
  sja_btr_.Init(kSja1000SjaBtr, &prefs_);
}

device::Error Sja1000Device::Write(uint32_t offset, uint32_t size) {
  return delegate_->WriteRegisters(register_.start_addr() + offset, register_.Ptr(offset), size);
}

device::Error Sja1000Device::SetAll() {
  const bool enable = device_enable_.GetValue();
  register_.ack_disable.Set(!ack_enable_.GetValue());
  register_.bus_timing.Set(sja_btr_.GetValue());
  register_.SelectChannel(index_);
  register_.EnableMask(enable);
  // The transceiver image is shared by the channels, so the block written below carries every
  // channel's current flag, not only this one's.
  if (trx_config_) trx_config_->SetFlag(index_, enable);

  using Reg = device::Sja1000Register;
  // Each word is 4 bytes, written in this order; the first board error ends SetAll.
  for (uint32_t offset : {Reg::kEnableMask, Reg::kSelectMask, Reg::kBusTiming}) {
    const device::Error error = Write(offset, 4);
    if (error != device::OK) return error;
  }

  for (int poll = 0;; ++poll) {
    const device::Error error =
        delegate_->ReadRegisters(register_.start_addr() + Reg::kStatus, register_.Ptr(Reg::kStatus), 4);
    if (error != device::OK) return error;
    if (register_.config_done.Get()) break;
    // With 10 polls there are at most 10 reads and 9 sleeps of 10 ms; a busy tenth read returns at
    // once.
    if (poll + 1 == kConfigPolls) return device::ERR_SJA1000_CONFIG_NO_RESPOND;
    base::PlatformThread::Sleep(kConfigPollInterval);
  }

  if (!trx_config_) return device::OK;
  return delegate_->WriteRegisters(trx_config_->start_addr(), trx_config_->data(),
                                   static_cast<uint32_t>(trx_config_->size()));
}

base::Closure Sja1000Device::SetAllClosure() {
  return [this] {
    DEBUG_CHECK(!task_runner() || task_runner()->BelongsToCurrentThread());
    device::SetDeviceError(SetAll());
  };
}

}  // namespace torvane
