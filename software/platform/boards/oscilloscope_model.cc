#include "platform/boards/oscilloscope_model.h"

#include <algorithm>
#include <cmath>

namespace boards {

using namespace acq;

namespace {

// The analogue chain of an input: an input division (by 5, or by 50 with the attenuator in), the
// offset DAC's voltage added, an amplifier whose gain in dB follows its DAC's voltage, a fixed
// level shift and an 8-bit ADC over 1.024 V. The factory calibration sets the gain to the
// division / span and the offset DAC to 1 / gain volts at 0 V offset, which places the span
// across 250 codes around mid-scale 128.
constexpr double kDacVolts = 1.25;                  // DAC full scale, 16-bit codes
constexpr double kOffsetDacSpan = 4.2 * kDacVolts;  // the offset DAC's output span
constexpr double kOffsetDacLow = -2.67;             // its output at code 0
constexpr double kGainDbPerVolt = 19.7;
constexpr double kGainDacMidVolts = 0.625;
constexpr double kGainDbAtMid = 6.15;
constexpr double kDivision = 5;
constexpr double kAttenuatedDivision = 50;
constexpr double kLevelShift = 0.486;  // the calibrated 1 V after the amplifier lands mid-code 128
constexpr double kAdcVolts = 1.024;
constexpr int kAdcCodes = 256;

constexpr uint32_t kBlocks = 0x900;
constexpr uint32_t kDacs = 0xC00;
constexpr uint32_t kControls = 0xD00;
constexpr uint32_t kRegion = 0x100;

bool IsPort(uint64_t offset, int* channel) {
  for (int c = 0; c < kOscChannels; ++c) {
    if (offset == SamplePort(c)) {
      *channel = c;
      return true;
    }
  }
  return false;
}

}  // namespace

uint8_t OscilloscopeModel::Code(const Input& input, double volts) {
  const double offset = (input.offset_dac & 0xFFFF) * kOffsetDacSpan / 65536 + kOffsetDacLow;
  const double db = ((input.gain_dac & 0xFFFF) * kDacVolts / 65536 - kGainDacMidVolts) * kGainDbPerVolt + kGainDbAtMid;
  const double gain = std::pow(10.0, db / 20);
  const double adc = gain * (volts / (input.attenuator ? kAttenuatedDivision : kDivision) + offset) - kLevelShift;
  const double code = std::floor(adc * kAdcCodes / kAdcVolts);
  if (!(code > 0)) return 0;  // NaN as well
  return static_cast<uint8_t>(std::min<double>(code, kAdcCodes - 1));
}

void OscilloscopeModel::SetSignal(int input, Signal signal) {
  if (input >= 0 && input < kFrontEndInputs) signals_[input] = std::move(signal);
}

uint32_t OscilloscopeModel::Word(const uint8_t* region, uint32_t offset) const {
  uint32_t value = 0;
  for (uint32_t i = 0; i < 4 && offset + i < kRegion; ++i) value |= uint32_t{region[offset + i]} << (8 * i);
  return value;
}

OscilloscopeModel::Input OscilloscopeModel::InputOf(int input) const {
  const FrontEndInputRegisters& regs = kFrontEndInput[input];
  const uint32_t control = Word(controls_, regs.control - kControls);
  Input out;
  out.gain_dac = Word(dacs_, regs.gain_dac - kDacs);
  out.offset_dac = Word(dacs_, regs.offset_dac - kDacs);
  out.attenuator = (control & AttenuatorBit(input)) != 0;
  out.ac = (control & CouplingAcBit(input)) != 0;
  return out;
}

uint8_t OscilloscopeModel::NextSample(int channel) {
  const uint32_t block = OscBlock(channel) - kBlocks;
  const uint64_t index = channels_[channel].next++;
  const double rate = static_cast<double>(kSampleClockHz) / (uint64_t{Word(blocks_, block + kOscDivider)} + 1);
  const double seconds = (static_cast<double>(index) - Word(blocks_, block + kOscPreTrigger)) / rate;
  const Input input = InputOf(channel);
  const Signal& signal = signals_[channel];
  const double volts = (input.ac ? 0.0 : signal.dc) + (signal.wave ? signal.wave(seconds) : 0.0);
  return Code(input, volts);
}

uint8_t* OscilloscopeModel::ByteOf(uint64_t offset) {
  if (offset >= kBlocks && offset < kBlocks + kRegion) return blocks_ + (offset - kBlocks);
  if (offset >= kDacs && offset < kDacs + kRegion) return dacs_ + (offset - kDacs);
  if (offset >= kControls && offset < kControls + kRegion) return controls_ + (offset - kControls);
  return nullptr;
}

bool OscilloscopeModel::Read(int bar, uint64_t offset, int width, uint32_t* value) {
  int channel;
  if (bar == 3 && IsPort(offset, &channel)) {
    uint32_t samples = 0;
    if (channels_[channel].ready) {
      for (int i = 0; i < width; ++i) samples |= uint32_t{NextSample(channel)} << (8 * i);
    }
    *value = samples;
    return true;
  }
  if (bar != 2 || ByteOf(offset) == nullptr) return false;
  uint32_t out = 0;
  for (int i = 0; i < width; ++i) {
    const uint64_t at = offset + i;
    const uint8_t* byte = ByteOf(at);
    uint8_t read = byte != nullptr ? *byte : 0;
    if (at >= kBlocks && at < kBlocks + kRegion) {
      const uint32_t in_slot = static_cast<uint32_t>((at - kBlocks) % kOscStride);
      // The status word reports readiness alone; the arm register reads 0.
      if (in_slot >= kOscStatus && in_slot < kOscStatus + 4) {
        read = in_slot == kOscStatus && channels_[(at - kBlocks) / kOscStride].ready ? kOscReady : 0;
      } else if (in_slot >= kOscArm && in_slot < kOscArm + 4) {
        read = 0;
      }
    }
    out |= uint32_t{read} << (8 * i);
  }
  *value = out;
  return true;
}

bool OscilloscopeModel::Write(int bar, uint64_t offset, int width, uint32_t value) {
  int channel;
  if (bar == 3) return IsPort(offset, &channel);  // the ports take no writes
  if (bar != 2 || ByteOf(offset) == nullptr) return false;
  if (offset >= kBlocks && offset < kBlocks + kRegion && (offset - kBlocks) % kOscStride == kOscArm) {
    if ((value & kOscArmBit) != 0) {
      Channel& armed = channels_[(offset - kBlocks) / kOscStride];
      armed.ready = true;  // the trigger fires at once
      armed.next = 0;
    }
    return true;
  }
  for (int i = 0; i < width; ++i) {
    const uint64_t at = offset + i;
    uint8_t* byte = ByteOf(at);
    if (byte == nullptr) continue;
    if (at >= kBlocks && at < kBlocks + kRegion) {
      const uint32_t in_slot = static_cast<uint32_t>((at - kBlocks) % kOscStride);
      if (in_slot >= kOscStatus && in_slot < kOscStatus + 4) continue;  // read-only
    }
    *byte = static_cast<uint8_t>(value >> (8 * i));
  }
  return true;
}

}  // namespace boards
