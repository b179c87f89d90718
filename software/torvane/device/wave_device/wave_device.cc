/*
 * Programs one wave trigger channel by writing its register images through the delegate. SetAll
 * fills the sampling, input mode and event filter images from the settings, then writes them in
 * order and stops at the first error. SetAllClosure wraps that for the handles' properties, and
 * Enable rewrites only the enable word.
 */
#include "torvane/device/wave_device/wave_device.h"

#include "platform/base/logging.h"
#include "torvane/device/device_delegate.h"
#include "torvane/device/frame_device/sample_rate.h"

namespace torvane {

WaveDevice::WaveDevice(DeviceDelegate* delegate, ConfigManager* config_manager, device::InputModeRegister* input_mode,
                       int chnl)
    : DeviceBase(config_manager),
      delegate_(delegate),
      input_mode_(input_mode),
      chnl_(chnl == 0 ? 0 : 1),
      wave_packed_(chnl),
      event_filter_(chnl) {
  DEBUG_CHECK(input_mode);
  // The image starts disabled, so nothing enables the channel before Enable or SetAll writes it.
  wave_packed_.enable.Set(false);
}

WaveDevice::~WaveDevice() = default;

device::Error WaveDevice::Write(device::RegisterMemory* memory, uint32_t offset, uint32_t size) {
  DEBUG_CHECK(offset + size <= memory->size());
  // Register addresses are the block's start plus the byte offset into its image.
  return delegate_->WriteRegisters(memory->start_addr() + offset, memory->Ptr(offset), size);
}

device::Error WaveDevice::SetAll() {
  // In 64 bits: bit rate x samples per bit easily passes 2^31.
  const int64_t rate = NearestSampleRate(int64_t{BaudRate()} * bit_sample_rate.GetValue());
  // Divider is clock / rate - 1: a rate of a quarter of the clock gives 3. The cast holds it in
  // the 16-bit field.
  wave_packed_.sample_divider.Set(static_cast<uint16_t>(ClampToField(kSampleClockHz / rate - 1, 0xFFFF)));
  wave_packed_.mode_bit0.Set(true);
  wave_packed_.mode_bit1.Set(true);

  if (input_mode_) {
    // Even-numbered flags are set and odd ones cleared.
    for (int flag = 0; flag < device::InputModeRegister::kFlagCount; ++flag) input_mode_->SetFlag(flag, flag % 2 == 0);
  }

  event_filter_.id_event.Set(event_id_enable.GetValue());
  event_filter_.data_event.Set(event_data_enable.GetValue());
  event_filter_.error_event.Set(event_error_enable.GetValue());
  event_filter_.id_mask.Set(static_cast<uint32_t>(event_id_mask.GetValue()));
  event_filter_.id_value.Set(static_cast<uint32_t>(event_id_value.GetValue()));
  event_filter_.data_mask_low.Set(static_cast<uint32_t>(event_data_mask_low.GetValue()));
  event_filter_.data_mask_high.Set(static_cast<uint32_t>(event_data_mask_high.GetValue()));
  event_filter_.data_value_low.Set(static_cast<uint32_t>(event_data_value_low.GetValue()));
  event_filter_.data_value_high.Set(static_cast<uint32_t>(event_data_value_high.GetValue()));

  device::Error error = device::OK;
  if (input_mode_) error = Write(input_mode_, 0, static_cast<uint32_t>(input_mode_->size()));
  // Eight bytes from the enable word, so the divider written above goes out with it.
  if (error == device::OK) error = Write(&wave_packed_, device::WavePackedRegister::kEnable, 8);
  if (error == device::OK) error = Write(&wave_packed_, device::WavePackedRegister::kMode, 4);
  if (error == device::OK) error = Write(&event_filter_, 0, static_cast<uint32_t>(event_filter_.size()));
  return error;
}

base::Closure WaveDevice::SetAllClosure() {
  // The closure holds this, so the device must outlive every property that carries it.
  return [this] {
    DEBUG_CHECK(!task_runner() || task_runner()->BelongsToCurrentThread());
    device::SetDeviceError(SetAll());
  };
}

device::Error WaveDevice::Enable(bool on) {
  // The bit is set only when both the DeviceEnable setting and on are true.
  wave_packed_.enable.Set(device_enable.GetValue() && on);
  return Write(&wave_packed_, device::WavePackedRegister::kEnable, 4);
}

}  // namespace torvane
