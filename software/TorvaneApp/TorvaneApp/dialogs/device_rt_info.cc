/*
 * Formats the power, temperature and run-time readings and keeps the run-time dialog's labels
 * current. OnWindowInit fills every label from the `readings_` snapshot and starts a one-second
 * timer that rewrites only the run time. kPowerInfoMsg and kTemperatureMsg unpack new values from
 * their message parameters into `readings_` and redraw just their group. Every message still goes
 * on to the base handler afterwards.
 */
#include "TorvaneApp/TorvaneApp/dialogs/device_rt_info.h"

#include <fmt/printf.h>

#include "TorvaneApp/TorvaneApp/window/utility.h"
#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "platform/os/tick.h"

namespace {

// Shown instead of a value while its valid flag is 0.
constexpr char kNotValid[] = "--";

// The one style of every value label, so all values look alike.
std::string Value(const std::string& text) { return ColorFontText(text, 10, 0x00FFFFFF); }

}  // namespace

std::string RunTimeText(uint64_t seconds) {
  // Hours are taken modulo 24 because whole days are appended separately. For example, 90061 s
  // gives 90061/3600 = 25, and 25 % 24 = 1; then 1501 % 60 = 1 and 90061 % 60 = 1, so "01:01:01",
  // and 90061/86400 = 1 adds ", 1天".
  std::string text = fmt::sprintf("%02u:%02u:%02u", static_cast<unsigned>(seconds / 3600 % 24),
                                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  const uint64_t days = seconds / 86400;
  if (days > 0) text += fmt::sprintf(", %u", days) + ColorFontText("天", 8, 0x00FFFFFF);
  return text;
}

// Dividing by 1000.0 keeps the fraction, so 12345 mV becomes 12.345 before FormatFixed rounds it
// to two decimals.
std::string VoltText(uint16_t millivolts) { return FormatFixed(millivolts / 1000.0, 2, "V"); }

// A signed count of 1/256 degree: -2560 / 256.0 = -10.0.
std::string TemperatureText(int16_t value) { return FormatFixed(value / 256.0, 1, "℃"); }

// The order of the checks decides the text. Charge status 2 or 1 wins first. Any other status
// falls to the voltages: a system voltage below the battery's (11800 < 12400) reads as
// discharging. A battery reading of 0 can never satisfy that unsigned comparison, so it is caught
// next.
std::string BatteryStateText(const PowerReadings& readings) {
  if (!readings.power_valid) return "";
  if (readings.charge_status == 2) return "正在充电";
  if (readings.charge_status == 1) return "充电完成";
  if (readings.system_mv < readings.battery_mv) return "正在放电";
  if (readings.battery_mv == 0) return "无电池";
  return "";
}

DeviceRTInfo::DeviceRTInfo(const PowerReadings& readings) : readings_(readings) {}

DeviceRTInfo::~DeviceRTInfo() { StopTimer(kRunTimeTimer); }

skin::RECT DeviceRTInfo::GetPlacement(skin::HWND parent, const skin::RECT& anchor) {
  return AnchoredPlacement(parent, anchor, 35);
}

// The labels are filled before the timer starts, so they show at once rather than after the first
// second. The base call comes last and focuses the current control.
void DeviceRTInfo::OnWindowInit() {
  ShowPower();
  ShowTemperatures();
  ShowRunTime();
  StartTimer(kRunTimeTimer, 1000);
  ModalDialogImpl::OnWindowInit();
}

void DeviceRTInfo::ShowPower() {
  SetLabelText("sys_volt", Value(readings_.power_valid ? VoltText(readings_.system_mv) : kNotValid));
  SetLabelText("bat_volt", Value(readings_.power_valid ? VoltText(readings_.battery_mv) : kNotValid));
  SetLabelText("bat_status", ColorFontText(BatteryStateText(readings_), 20, 0x00BBBBBB));
}

void DeviceRTInfo::ShowTemperatures() {
  const bool valid = readings_.temperatures_valid != 0;
  SetLabelText("sys_temp", Value(valid ? TemperatureText(readings_.system_temperature) : kNotValid));
  SetLabelText("x86_temp", Value(valid ? TemperatureText(readings_.cpu_temperature) : kNotValid));
}

void DeviceRTInfo::ShowRunTime() {
  // The 64-bit tick: no wrap after 49.7 days.
  SetLabelText("run_time_stat", Value(RunTimeText(os::GetTickCount64() / 1000)));
}

// Only the run-time timer is acted on here.
void DeviceRTInfo::OnTimer(unsigned timer_id) {
  if (timer_id == kRunTimeTimer) ShowRunTime();
}

skin::LRESULT DeviceRTInfo::HandleCustomMessage(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam,
                                                bool& handled) {
  // The low two bits of wparam are the charge status. lparam carries the system millivolts in bits
  // 16..31 and the battery millivolts in bits 0..15, read through uint64_t so a negative LPARAM
  // does not sign-extend. For example, 0x2E1C3070 gives 11804 and 12400.
  if (message == kPowerInfoMsg) {
    readings_.power_valid = 1;
    readings_.charge_status = static_cast<uint8_t>(wparam & 3);
    readings_.system_mv = static_cast<uint16_t>((static_cast<uint64_t>(lparam) >> 16) & 0xFFFF);
    readings_.battery_mv = static_cast<uint16_t>(static_cast<uint64_t>(lparam) & 0xFFFF);
    ShowPower();
  } else if (message == kTemperatureMsg) {
    readings_.temperatures_valid = 1;
    // The low 16 bits are reinterpreted as signed 1/256 degree, so 0xF600 becomes -2560, which is
    // -10.0 ℃.
    readings_.system_temperature = static_cast<int16_t>(wparam & 0xFFFF);
    readings_.cpu_temperature = static_cast<int16_t>(static_cast<uint64_t>(lparam) & 0xFFFF);
    ShowTemperatures();
  }
  // Reached for every message, handled or not, so the base still sees power and temperature
  // messages too.
  return ModalDialogImpl::HandleCustomMessage(message, wparam, lparam, handled);
}
