// The version dialog: the device's edition, serial number and the versions of the program, the
// FPGA and the DSP. When the FPGA image shipped in the program folder ("PelmarFPGA.bin") carries
// another version than the FPGA reports, a button offers the upgrade, which runs the FPGA
// updater and then asks the main window for a restart (kFpgaUpdatedMsg). OK closes with 1 (the
// main window then refreshes its device state), Esc with 2. User-interface thread.
#pragma once

#include <cstdint>
#include <string>

#include "TorvaneApp/TorvaneApp/dialogs/modal_dialog_base.h"
#include "torvane/device/pelmar_interface.h"

// "PelmarFPGA.bin"'s first 12 bytes, little-endian: +0 third version number (high 16 bits) and
// fourth (low), +4 first and second, +8 unused.
inline constexpr size_t kFpgaImageHeaderBytes = 12;
inline constexpr char kUnknownVersion[] = "未知版本";

// The image's version "first.second.third.fourth"; kUnknownVersion when the file cannot be
// opened. Bytes missing from a short file count as 0; `complete` tells whether all were there.
std::string FpgaImageVersionText(const std::string& path, bool* complete);
// The four bytes of a version register, most significant first.
std::string DeviceVersionText(uint32_t version);
// Ten digits with "-" before the last four.
std::string SerialNumberText(uint32_t serial_no);
// The edition's name; empty for an unknown type.
std::string EditionText(uint32_t device_type);

class AppVersionSetting : public ModalDialogBase<AppVersionSetting> {
 public:
  // Reads the device information and the image's header.
  AppVersionSetting();
  ~AppVersionSetting() override;

  std::string GetWindowClassName() const override { return "AppVersionSetting"; }
  skin::RECT GetPlacement(skin::HWND parent, const skin::RECT& anchor) override;
  int GetRefreshFlags() const override { return 1; }
  void OnWindowInit() override;
  void OnOkKey() override { Close(1); }

  bool upgrade_offered() const { return upgrade_offered_; }
  const std::string& image_version() const { return image_version_; }

 protected:
  std::string GetSkinFile() const override { return "app_version_setting.xml"; }

 private:
  void Upgrade();

  _DEVICE_INFO info_{};
  bool info_read_ = false;
  std::string device_fpga_version_;
  std::string image_version_;
  bool upgrade_offered_ = false;
};
