// The live run-time information: system and battery voltages, the battery's state, the two
// temperatures (kept current from kPowerInfoMsg and kTemperatureMsg while open) and the time
// since the system started, once a second. OK closes with 1, Esc with 2. User-interface thread.
#pragma once

#include <cstdint>
#include <string>

#include "TorvaneApp/TorvaneApp/dialogs/modal_dialog_base.h"

// The main window's latest power and temperature readings.
struct PowerReadings {
  uint8_t power_valid = 0;
  uint8_t charge_status = 0;  // 1 charged, 2 charging, 3 discharging
  uint16_t battery_mv = 0;
  uint16_t system_mv = 0;
  uint8_t temperatures_valid = 0;
  int16_t system_temperature = 0;  // 1/256 degree C
  int16_t cpu_temperature = 0;
};

// "hh:mm:ss" of the hours within the day, then ", <days>天" from the first whole day on.
std::string RunTimeText(uint64_t seconds);
// Millivolts as volts with two decimals ("12.35 V"), 1/256 degree C with one ("-10.0 ℃").
std::string VoltText(uint16_t millivolts);
std::string TemperatureText(int16_t value);
// The battery's state in words; empty when none applies.
std::string BatteryStateText(const PowerReadings& readings);

class DeviceRTInfo : public ModalDialogBase<DeviceRTInfo> {
 public:
  static constexpr unsigned kRunTimeTimer = 10070;

  explicit DeviceRTInfo(const PowerReadings& readings);
  ~DeviceRTInfo() override;

  std::string GetWindowClassName() const override { return "DeviceRTInfo"; }
  skin::RECT GetPlacement(skin::HWND parent, const skin::RECT& anchor) override;
  void OnWindowInit() override;
  void OnOkKey() override { Close(1); }

 protected:
  std::string GetSkinFile() const override { return "device_rt_info.xml"; }
  skin::LRESULT HandleCustomMessage(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam,
                                    bool& handled) override;
  void OnTimer(unsigned timer_id) override;

 private:
  void ShowPower();
  void ShowTemperatures();
  void ShowRunTime();

  PowerReadings readings_;
};

// Shows only its skin: OK closes with 1, Esc with 2.
class AboutCompanyDlg : public ModalDialogBase<AboutCompanyDlg> {
 public:
  std::string GetWindowClassName() const override { return "AboutCompanyDlg"; }
  skin::RECT GetPlacement(skin::HWND parent, const skin::RECT& anchor) override {
    return AnchoredPlacement(parent, anchor, 70);
  }
  void OnOkKey() override { Close(1); }

 protected:
  std::string GetSkinFile() const override { return "about_company.xml"; }
};
