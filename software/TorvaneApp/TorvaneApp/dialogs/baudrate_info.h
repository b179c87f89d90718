// The bit-rate dialog of one CAN channel: automatic detection, one of ten standard rates or a
// bus timing given as BTR0 and BTR1, and the terminating resistor. The resulting bit rate and
// sample point follow every edit. The channel's settings are read from the device on opening
// and set on it by OK; a configuration that cannot be read or set is reported and the dialog
// closes with 2. User-interface thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "TorvaneApp/TorvaneApp/dialogs/modal_dialog_base.h"

class BaudrateInfo : public ModalDialogBase<BaudrateInfo> {
 public:
  static constexpr int kPlacementOffset = 75;

  BaudrateInfo();
  ~BaudrateInfo() override;

  // 0 to 7 for CAN channels 1 to 8; set before DoModal.
  void set_channel(int channel) { channel_ = channel; }

  std::string GetWindowClassName() const override { return "BaudrateInfo"; }
  int GetRefreshFlags() const override { return 1; }
  skin::RECT GetPlacement(skin::HWND parent, const skin::RECT& anchor) override;

  bool WordForOption(const std::string& name, uint16_t* btr) const;
  bool OptionForWord(uint16_t word, std::string* ctrl_name) const;

 protected:
  std::string GetSkinFile() const override { return "baudrate_info.xml"; }
  void OnWindowInit() override;
  void OnOkKey() override;
  void OnDeviceNotify(unsigned flags) override;
  void Notify(skin::TNotifyUI& msg) override;

 private:
  bool LoadChannel();
  bool ApplyChannel();
  void OnOptionSelected(const std::string& name);
  void ShowBtr(uint16_t word);
  bool ReadBtr(uint8_t* btr0, uint8_t* btr1);
  void UpdateResults();

  int channel_ = 0;
  std::map<std::string, uint16_t> options_;
  // The channel's configuration was read: OK may set it.
  bool loaded_ = false;
};
