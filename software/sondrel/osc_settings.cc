/*
 * Holds the oscilloscope's item tables and the conversions around them: times and voltages to and
 * from the ribbon's text, the acquisition record built from trigger and input settings, and the
 * range choice for a signal's extent. The functions keep no state. An out-of-range range index
 * gets a default span and a time base is clamped, rather than either being rejected.
 */
#include "sondrel/osc_settings.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "torvane/device/osc_device/osc_types.h"

namespace sondrel {

const char* const kRangeItems[kRangeCount] = {"0.125V/div", "0.25V/div", "0.5V/div", "1V/div", "2.5V/div", "6.25V/div"};

// Indices outside the device's voltage ranges span 1, so a bad range still gives finite values.
double RangeSpan(int range) {
  return range >= 0 && range < torvane::kVoltRangeCount ? torvane::Volt(static_cast<torvane::VoltRange>(range)) : 1.0;
}

const char* const kTimeBaseItems[kTimeBaseCount] = {"1us",   "2us",   "5us",   "10us",  "20us", "50us", "100us",
                                                    "200us", "500us", "1ms",   "2ms",   "5ms",  "10ms", "20ms",
                                                    "50ms",  "100ms", "200ms", "500ms", "1s"};
// The texts pair with the device's time bases index by index, so both tables must have the same
// count.
static_assert(kTimeBaseCount == torvane::kTimeBaseCount);

const char* const kTriggerSources[7] = {"CAN-H", "CAN-L", "CAN-DIFF", "CAN RXD", "CAN TXD", "帧起始", "外部"};
const char* const kEdges[3] = {"上升沿", "下降沿", "双边沿"};
const char* const kTriggerModes[2] = {"自动", "普通"};
const char* const kInputModes[2] = {"CAN_H+CAN_L", "CAN_DIF"};
const char* const kCouplings[2] = {"AC", "DC"};

std::string TimeText(double seconds) {
  double t = std::fabs(seconds);
  if (!(t > 1e-12)) return "0s";  // NaN too
  static const char* const kUnits[] = {"s", "ms", "us", "ns", "ps"};
  static const char* const kFormats[] = {"%.9f", "%.6f", "%.3f", "%.0f", "%.0f"};
  int n = 0;
  // Scales by 1000 at most four times, down to picoseconds, while below 1; the 1e-12 keeps a value
  // within that of 1 in the larger unit. E.g. 0.0015 becomes 1.5 in ms, printed "1.500000" and
  // trimmed to "1.5ms".
  while (n < 4 && t + 1e-12 < 1) {
    t *= 1000;
    ++n;
  }
  std::string text = fmt::sprintf(kFormats[n], t);
  // Zeros are cut only when there is a decimal point, so "%.0f" results such as "10" in ns keep
  // theirs.
  if (text.find('.', 1) != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return (seconds < 0 ? "-" : "") + text + kUnits[n];
}

std::string VoltageText(double volts) {
  const double magnitude = std::fabs(volts);
  // Millivolts are truncated toward zero: 0.2505 gives "250 mV", −0.5 gives "-500 mV", and 0
  // prints "0 V".
  if (magnitude > 0 && magnitude < 1) return fmt::sprintf("%d mV", static_cast<int>(volts * 1000));
  return fmt::sprintf("%.3g V", volts + 0.0);  // no "-0 V"
}

namespace {

// The leading decimal number of `text` after blanks ([sign] digits [. digits] [e [sign] digits]),
// as the program's number reading takes it; 0 when there is none or it does not fit a double.
double LeadingNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  const size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  // A sign or point without digits is no number.
  if (digits == 0) return 0;
  // An exponent counts only with at least one digit after it: "1.5e3" reads 1500, while "2e" reads
  // 2.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
      i = j;
    }
  }
  // strtod in the C locale reads exactly this form; a value beyond a double counts as none.
  const std::string number = text.substr(start, i - start);
  const double value = std::strtod(number.c_str(), nullptr);
  return std::isfinite(value) ? value : 0;
}

bool HasUnitAfterStart(const std::string& text, const char* unit) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const size_t at = lower.find(unit);
  // Only the first occurrence counts and it must not be at index 0, so "ms5" has no unit; the unit
  // need not follow the number directly, as in "5 mV".
  return at != std::string::npos && at >= 1;
}

// Counts of the acquisition record: whole, not negative, within 32 bits, a multiple of 4.
uint32_t SampleCount(double v) {
  // E.g. 1003.7 gives 1003 and then 1000; 4294967292 is the largest multiple of 4 in 32 bits.
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967292.0) return 4294967292u;
  return static_cast<uint32_t>(v) & ~3u;
}

uint32_t Clamp32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

}  // namespace

double ParseVoltage(const std::string& text) {
  const double value = LeadingNumber(text);
  return HasUnitAfterStart(text, "mv") ? value / 1000 : value;
}

double ParseTime(const std::string& text) {
  const double value = LeadingNumber(text);
  // Checked in this order, so a text holding both "ms" and "us" reads as milliseconds.
  if (HasUnitAfterStart(text, "ms")) return value / 1e3;
  if (HasUnitAfterStart(text, "us")) return value / 1e6;
  if (HasUnitAfterStart(text, "ns")) return value / 1e9;
  return value;
}

OscAcquireParam AcquireParam(const TriggerSettings& trigger, const InputSettings inputs[kOscInputs]) {
  OscAcquireParam param{};
  const auto base = static_cast<torvane::TimeBase>(std::clamp(trigger.time_base, 0, kTimeBaseCount - 1));
  const uint32_t divider = torvane::TimeBaseDivider(base);
  // Window and shift set the samples on either side of the trigger: window 4000, divider 0 (period
  // 10) and no offset give 400 before and 400 after. The offset, in nanoseconds, moves samples
  // from after the trigger to before it.
  const double window = 40.0 * static_cast<double>(torvane::TimeBaseValue(base));
  const double period = 10.0 * (divider + 1.0);
  const double shift = trigger.horizontal_offset * 1e9;
  // Truncated, then down to a multiple of 4; an offset below -W gives 0 before the trigger.
  param.pre_trigger = SampleCount(std::trunc((window + shift) / period));
  double after = std::trunc((window - shift) / period);
  // At least 8 samples follow the trigger, whatever the offset.
  if (std::isnan(after) || after < 8) after = 8;
  param.post_trigger = SampleCount(after);
  // auto_time in units of 10 ns: 0.1 s gives 10,000,000, saturating at 32 bits.
  param.auto_trigger = Clamp32(std::trunc(trigger.auto_time * 1e8));
  param.divider = divider;
  param.trigger_source = static_cast<uint32_t>(trigger.source);
  // Mode 1 sets the top bit above the edge number.
  param.trigger_type = static_cast<uint32_t>(trigger.edge) | (trigger.mode == 1 ? 0x80000000u : 0u);
  // Only sources 0 to 2 take a level from an input; other sources leave trigger_level 0.
  if (trigger.source >= 0 && trigger.source <= 2) {
    const InputSettings& input = inputs[trigger.source];
    // Level in raw codes, 31.25 per eighth of the span around 127: level 1 V, offset 0 and a span
    // of 8 give 158, the second byte holds 161, so trigger_level is 0xA19E. Clamping at 247 keeps
    // level + 3 within a byte.
    const double w = std::trunc((trigger.level + input.offset) / (RangeSpan(input.range) * 0.125) * 31.25 + 127);
    const uint32_t level = std::isnan(w) ? 0 : static_cast<uint32_t>(std::clamp(w, 0.0, 247.0));
    param.trigger_level = level | (level + 3) << 8;
  }
  return param;
}

RangeChoice ChooseRange(double min, double max) {
  const double span = max - min;
  // E.g. min 0 and max 5 span 5, giving range 3 and offset −2.5, which centres the signal; + 0.0
  // turns −0 into 0.
  int range = 2;
  if (span < 4) {
    range = 2;
  } else if (span < 8) {
    range = 3;
  } else if (span < 20) {
    range = 4;
  } else if (span < 50) {
    range = 5;
  }
  return RangeChoice{range, -(min + max) / 2 + 0.0};
}

}  // namespace sondrel
