/*
 * Turns the oscilloscope's property values into five register images and writes them through the
 * delegate. Each Compute step only fills one image's fields. Each Apply method, and SetAll,
 * computes first and then writes in a fixed order, stopping at the first delegate error. Counts
 * derived in double are truncated and then clamped in 64 bits before they are narrowed to a field.
 * ApplyClosure binds an Apply method to this device for the handles' properties.
 */
#include "torvane/device/osc_device/osc_device.h"

#include <algorithm>

#include "platform/base/logging.h"
#include "torvane/device/device_delegate.h"

namespace torvane {

namespace {

// A 32-bit register value from a count computed in double: clamped to lo..0xFFFFFFFF.
uint32_t ClampToRegister(double value, int64_t lo) {
  // Truncates first, then clamps: -5.3 gives lo, and 5e9 gives 0xFFFFFFFF.
  return static_cast<uint32_t>(std::clamp<int64_t>(TruncToInt64(value), lo, int64_t{0xFFFFFFFF}));
}

// Sets a bit field to `value` when it fits; otherwise the field keeps its bits.
void SetField(device::Uint32SubBind& field, int value) {
  if (DEBUG_CHECK(value >= 0 && static_cast<uint32_t>(value) <= field.MaxValue()))
    field.Set(static_cast<uint32_t>(value));
}

}  // namespace

OscDevice::OscDevice(DeviceDelegate* delegate, ConfigManager* config_manager)
    : DeviceBase(config_manager), delegate_(delegate) {}

OscDevice::~OscDevice() = default;

void OscDevice::ComputeGainOffset(Chnl chnl) {
  const VoltRange range = Range(chnl);
  const VoltRangeGain row = VoltRangeGainOf(range);
  const double offset = Offset(chnl);
  const int64_t code = TruncToInt64(65536.0 * (offset / row.offset_divisor + row.offset_base + 2.67) / 4.2 / 1.25);
  // Only CAN_L goes to the CAN-L fields; any other channel sets the CAN-H ones.
  if (chnl == CAN_L) {
    gain_offset_.canl_gain.Set(row.gain_code);
    gain_offset_.canl_offset.Set(static_cast<uint32_t>(code));
  } else {
    gain_offset_.canh_gain.Set(row.gain_code);
    gain_offset_.canh_offset.Set(static_cast<uint32_t>(code));
  }
}

void OscDevice::ComputeCodes(Chnl chnl) {
  const VoltRange range = Range(chnl);
  const uint8_t sens = static_cast<uint8_t>(VoltRangeToSens(range));
  // Truncated after adding 127. An offset of 1.0 on a range whose Volt is 4.0 gives 62.5 + 127 =
  // 189.5, stored as 189; an offset of 0 gives 127.
  const uint16_t offset = static_cast<uint16_t>(TruncToInt64(Offset(chnl) * 250.0 / Volt(range) + 127.0));
  switch (chnl) {
    case CAN_H:
      soft_diff_.canh_sens.Set(sens);
      soft_diff_.canh_offset.Set(offset);
      break;
    case CAN_L:
      soft_diff_.canl_sens.Set(sens);
      soft_diff_.canl_offset.Set(offset);
      break;
    default:
      soft_diff_.diff_sens.Set(sens);
      soft_diff_.diff_offset.Set(offset);
      break;
  }
  // Set on every call, so each ComputeCodes refreshes the differential control bit from diff_ctrl.
  soft_diff_.diff_control.Set(diff_ctrl.GetValue() == 1);
}

void OscDevice::ComputeCoupling(Chnl chnl) {
  if (chnl == CAN_L) {
    coupling_.canl_coupling.Set(canl_coupling.GetValue() == 1);
    coupling_.canl_high_range.Set(canl_range.GetValue() >= VOLT_RANGE_8V);
  } else {
    coupling_.canh_coupling.Set(canh_coupling.GetValue() == 1);
    coupling_.canh_high_range.Set(canh_range.GetValue() >= VOLT_RANGE_8V);
  }
}

void OscDevice::ComputeTimeBase() {
  const TimeBase tb = time_base.GetValue();
  // An invalid time base leaves every time-base field as it was.
  if (!DEBUG_CHECK(IsValidTimeBase(tb))) return;
  const uint32_t divider = TimeBaseDivider(tb);
  time_base_.sample_divider.Set(divider);
  // In 64 bits: 40 x the slowest time bases passes 2^32.
  const double h = 40.0 * static_cast<double>(TimeBaseValue(tb));
  const double m = 10.0 * (static_cast<double>(divider) + 1.0);
  const double t = time_offset.GetValue();
  // An offset beyond the window pins the count at its end instead of wrapping.
  time_base_.pre_trigger.Set(ClampToRegister(2.0 * (h + t) / m, 0) & ~3u);
  // The floor of 8 is already a multiple of four, so the post-trigger count never drops below 8.
  time_base_.post_trigger.Set(ClampToRegister(2.0 * (h - t) / m, 8) & ~3u);
  time_base_.auto_time.Set(ClampToRegister(auto_time.GetValue() * 1000000.0 / 10.0, 0));
}

void OscDevice::ComputeTrigger() {
  const TriggerSource source = trigger_source.GetValue();
  SetField(trigger_.source, source);
  SetField(trigger_.type, trigger_type.GetValue());
  trigger_.mode.Set(trigger_mode.GetValue() != 0 ? 1 : 0);
  SetField(trigger_.compare, trigger_compare.GetValue());
  const uint32_t param = static_cast<uint32_t>(std::clamp<int64_t>(TruncToInt64(time_param.GetValue()), 0, 0xFFFFFFFF));
  // The param is divided by 10, reduced by one and masked to the field: a param of 1000 gives 99.
  trigger_.time_param.Set((param / 10 - 1) & trigger_.time_param.MaxValue());

  // A source that is not a channel leaves level and hysteresis as last computed.
  if (!IsTriggerSourceChnl(source)) return;
  const Chnl chnl = TriggerSource2Chnl(source);
  const double volts = Volt(Range(chnl));
  // A voltage outside the range sticks to the rail instead of wrapping round.
  const int64_t level = std::clamp<int64_t>(
      TruncToInt64((trigger_volt.GetValue() + Offset(chnl)) / (volts * 0.125) * 31.25 + 127.0), 0, 255);
  // With trigger_volt and offset both 0 the level is 127. Sens 0 puts the hysteresis 3 above it
  // (130), sens 1 puts it 15 above (142), and any other sens gives 0.
  const int c = static_cast<int>(level);
  const int sens = trigger_sens.GetValue();
  const int h = sens == 0 ? c + 3 : sens == 1 ? c + 15 : 0;
  trigger_.hysteresis.Set(static_cast<uint8_t>(h > 250 ? 250 : h));
  // Levels above 250 are written as 247, and hysteresis is capped at 250: a level of 252 with sens
  // 0 gives 247 and 250.
  trigger_.level.Set(static_cast<uint8_t>(c > 250 ? 247 : c));
}

device::Error OscDevice::Write(device::RegisterMemory* memory, uint32_t offset, uint32_t size) {
  // Only a debug check guards this range.
  DEBUG_CHECK(offset + size <= memory->size());
  return delegate_->WriteRegisters(memory->start_addr() + offset, memory->Ptr(offset), size);
}

device::Error OscDevice::WriteWhole(device::RegisterMemory* memory) {
  return Write(memory, 0, static_cast<uint32_t>(memory->size()));
}

device::Error OscDevice::WriteSoftDiff() {
  constexpr uint32_t start = device::SoftDiffRegister::kOscPartStart;
  return Write(&soft_diff_, start, device::SoftDiffRegister::kLength - start);
}

device::Error OscDevice::ApplyChannel(Chnl chnl) {
  // For CAN_DIFF, only the soft-diff codes and the trigger are recomputed and written.
  const bool input = chnl == CAN_H || chnl == CAN_L;
  if (input) {
    ComputeGainOffset(chnl);
    ComputeCoupling(chnl);
  }
  ComputeCodes(chnl);
  // The trigger is recomputed too, since its level is derived from a channel's range and offset.
  ComputeTrigger();
  // Every image is computed before the first write; each later write runs only while the earlier
  // ones returned OK.
  device::Error error = device::OK;
  if (input) {
    error = WriteWhole(&gain_offset_);
    if (error == device::OK) error = WriteWhole(&coupling_);
  }
  if (error == device::OK) error = WriteSoftDiff();
  if (error == device::OK) error = WriteWhole(&trigger_);
  return error;
}

device::Error OscDevice::ApplyCoupling(Chnl chnl) {
  DEBUG_CHECK(chnl != CAN_DIFF);
  ComputeCoupling(chnl);
  return WriteWhole(&coupling_);
}

device::Error OscDevice::ApplyDiff() {
  ComputeCodes(CAN_DIFF);
  return WriteSoftDiff();
}

device::Error OscDevice::ApplyTimeBase() {
  ComputeTimeBase();
  return WriteWhole(&time_base_);
}

device::Error OscDevice::ApplyTrigger() {
  ComputeTrigger();
  return WriteWhole(&trigger_);
}

device::Error OscDevice::SetAll() {
  ComputeGainOffset(CAN_H);
  ComputeGainOffset(CAN_L);
  ComputeCodes(CAN_H);
  ComputeCodes(CAN_L);
  ComputeCodes(CAN_DIFF);
  ComputeCoupling(CAN_H);
  ComputeCoupling(CAN_L);
  ComputeTimeBase();
  ComputeTrigger();
  // Writes stop at the first error, which is returned. Soft-diff is written before coupling here,
  // unlike in ApplyChannel.
  device::Error error = WriteWhole(&gain_offset_);
  if (error == device::OK) error = WriteSoftDiff();
  if (error == device::OK) error = WriteWhole(&coupling_);
  if (error == device::OK) error = WriteWhole(&time_base_);
  if (error == device::OK) error = WriteWhole(&trigger_);
  return error;
}

base::Closure OscDevice::ApplyClosure(device::Error (OscDevice::*apply)()) {
  return [this, apply] {
    // The closure captures the raw device pointer; the check lets it run on any thread only while
    // no task runner is set.
    DEBUG_CHECK(!task_runner() || task_runner()->BelongsToCurrentThread());
    device::SetDeviceError((this->*apply)());
  };
}

base::Closure OscDevice::ApplyClosure(device::Error (OscDevice::*apply)(Chnl), Chnl chnl) {
  return [this, apply, chnl] {
    DEBUG_CHECK(!task_runner() || task_runner()->BelongsToCurrentThread());
    device::SetDeviceError((this->*apply)(chnl));
  };
}

}  // namespace torvane
