/*
 * Turns the codes the oscilloscope device wrote into the simulated register image back into this
 * front end's own settings, then synthesises an interleaved two-input capture from them. Generate
 * calls ReadSettings on every capture, so each capture follows the latest register writes. The
 * constructor loads the default configuration first, so every member has a value before the first
 * read-back.
 */
#include "torvane/device/osc_device/osc_device_simulate.h"

#include <cmath>
#include <memory>
#include <numbers>

#include "platform/base/logging.h"
#include "platform/base/values.h"
#include "torvane/device/config_util.h"
#include "torvane/device/register/torvane_device_register_group.h"

namespace torvane {

namespace {

// The ADC code of level `v` on an input of full scale `volts`.
uint8_t Code(double v, double volts) {
  // Maps -volts/2..+volts/2 onto 0..250, then adds 3. For v = 0 on a 2 V input: q = 1 * 250 / 2 =
  // 125, which gives code 128. A q below 0 clamps to 0 and above 250 to 255.
  const double q = (v + volts / 2.0) * 250.0 / volts;
  if (q < 0.0) return 0;
  if (q > 250.0) return 255;
  return static_cast<uint8_t>(q + 3.0);
}

}  // namespace

SimulatedOscFrontEnd::SimulatedOscFrontEnd(device::TorvaneDeviceRegisterGroup* image, DeviceType type,
                                           const base::TickClock* clock)
    : image_(image),
      clock_(clock ? clock : base::DefaultTickClock::GetInstance()),
      start_(clock_->NowTicks()),
      type_(type) {
  // Every read of the trigger-status block ORs all status bits into the status word, so any poll
  // sees the trigger fired. Writes pass through unchanged.
  image_->SetHook(&image_->trigger_status(), [](device::RegisterMemory* memory, uint32_t, uint32_t, bool is_read) {
    if (is_read) *memory->Ptr(device::TriggerStatusRegister::kStatus) |= device::TriggerStatusRegister::kAllStatusBits;
    return device::OK;
  });
  std::unique_ptr<base::DictionaryValue> config(DefaultOscConfig());
  Init(config.get());
}

SimulatedOscFrontEnd::~SimulatedOscFrontEnd() = default;

void SimulatedOscFrontEnd::ReadSettings() {
  device::SoftDiffRegister& codes = image_->soft_diff();
  // An offset code of 127 means 0 V. On a 2 V range, code 252 gives 2 * (252 - 127) / 250 = 1.0 V,
  // and 0xFFFF read signed is -1, giving 2 * -128 / 250 = -1.024 V.
  const VoltRange canh = VoltRangeToSens(static_cast<int32_t>(codes.canh_sens.Get()));
  const VoltRange canl = VoltRangeToSens(static_cast<int32_t>(codes.canl_sens.Get()));
  canh_range.SetValue(canh);
  canl_range.SetValue(canl);
  // The device writes the low 16 bits of a signed code: read it back signed.
  canh_offset.SetValue(Volt(canh) * (static_cast<int16_t>(codes.canh_offset.Get()) - 127) / 250.0);
  canl_offset.SetValue(Volt(canl) * (static_cast<int16_t>(codes.canl_offset.Get()) - 127) / 250.0);

  const device::TimeBaseRegister& timing = image_->time_base();
  const uint32_t divider = timing.sample_divider.Get();
  const TimeBase tb = DividerToTimeBase(divider);
  time_base.SetValue(tb);
  // Signed 64-bit: an offset before the window's middle is negative, not a wrapped count.
  const int64_t k = type_ == DEVICE_TYPE_2 ? 40 : 10;
  const int64_t pre = timing.pre_trigger.Get();
  time_offset.SetValue(static_cast<double>(pre * 10 * (int64_t{TimeBaseDivider(tb)} + 1) / 2 - k * TimeBaseValue(tb)));
}

void SimulatedOscFrontEnd::Generate(uint8_t* buffer, int size) {
  // The size check runs only after the buffer check passes, and neither failure touches the
  // buffer.
  if (!DEBUG_CHECK(buffer) || !DEBUG_CHECK(size > 0)) return;
  DEBUG_CHECK(size % 2 == 0);
  ReadSettings();

  const int n = size / 2;
  // InSeconds drops the fraction, so the waveforms step by 900 once a second rather than drifting
  // smoothly.
  const double t0 = static_cast<double>((clock_->NowTicks() - start_).InSeconds()) * 900.0;
  const double offset = time_offset.GetValue();
  // One time-base value is spread over the n samples: value 1000 over a 4000-byte capture (n =
  // 2000) gives a step of 0.5.
  const double step = static_cast<double>(TimeBaseValue(time_base.GetValue())) / n;
  const double canh_shift = canh_offset.GetValue();
  const double canl_shift = canl_offset.GetValue();
  const double canh_volts = Volt(canh_range.GetValue());
  const double canl_volts = Volt(canl_range.GetValue());
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  for (int i = 0; i < n; ++i) {
    const double x = i * step - t0 + offset;
    // CAN-H is a 1.5 V sine with period 2000 and CAN-L a ±1.5 V square wave with period 4000. Each
    // is shifted down by its input's offset before coding.
    const double high = 1.5 * std::sin(kTwoPi * x / 2000.0) - canh_shift;
    const double low = (std::sin(kTwoPi * x / 4000.0) > 0.0 ? 1.5 : -1.5) - canl_shift;
    // Even bytes carry CAN-L and odd bytes CAN-H, each coded against its own input's full scale.
    buffer[2 * i] = Code(low, canl_volts);
    buffer[2 * i + 1] = Code(high, canh_volts);
  }
}

}  // namespace torvane
