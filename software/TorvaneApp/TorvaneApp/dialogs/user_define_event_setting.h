// The user-event trigger of one waveform channel: identifier, data and error conditions, each
// switched on by its check box, with the identifier and data values and masks edited in
// hexadecimal. Opened from the waveform sampling dialog, which owns the block before and after.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "TorvaneApp/TorvaneApp/dialogs/modal_dialog_base.h"

// The trigger settings of one waveform channel, as the wave record keeps them.
struct UserEventBlock {
  int id_enable = 0;
  uint32_t id_value = 0xFFFFFFFF;
  uint32_t id_mask = 0xFFFFFFFF;
  int data_enable = 0;
  uint64_t data_value = UINT64_MAX;
  uint64_t data_mask = UINT64_MAX;
  int error_enable = 0;
  bool operator==(const UserEventBlock&) const = default;
};

class UserDefineEventSetting : public ModalDialogBase<UserDefineEventSetting> {
 public:
  static constexpr int kPlacementOffset = 160;

  UserDefineEventSetting();
  ~UserDefineEventSetting() override;

  // Set before DoModal; after OK it holds what the user set (an unchecked condition keeps its
  // earlier values).
  UserEventBlock& block() { return block_; }

  std::string GetWindowClassName() const override { return "UserDefineEventSetting"; }
  int GetRefreshFlags() const override { return 1; }
  skin::RECT GetPlacement(skin::HWND parent, const skin::RECT& anchor) override;

 protected:
  std::string GetSkinFile() const override { return "user_define_events_setting.xml"; }
  void OnWindowInit() override;
  void OnOkKey() override;
  void Notify(skin::TNotifyUI& msg) override;

 private:
  void LoadEvents();
  void ApplyEvents();
  void OnIdEnable();
  void OnDataEnable();

  UserEventBlock block_;
};
