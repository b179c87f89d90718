// The waveform sampling dialog of one waveform channel: on or off, samples per CAN bit, the
// trigger (the user event opens UserDefineEventSetting), and CAN-H/CAN-L or differential mode.
// Two neighbouring waveform channels share front-end parts: on variant 1 their inputs (the
// partner follows the channel's mode or goes off), on other variants one digitiser (switching a
// channel on switches its partner off); the label "wave_channel_switch" says what happens to
// the partner. Read from the device on opening and set on it by OK; a configuration that cannot
// be read or set is reported and the dialog closes with 2. User-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "TorvaneApp/TorvaneApp/dialogs/modal_dialog_base.h"
#include "TorvaneApp/TorvaneApp/dialogs/user_define_event_setting.h"

class SamplerateInfo : public ModalDialogBase<SamplerateInfo> {
 public:
  static constexpr int kPlacementOffset = 100;
  // Channels 0 and 1, and 2 and 3, share their front-end parts.
  static constexpr std::array<int, 4> PartnerChannel = {1, 0, 3, 2};

  SamplerateInfo();
  ~SamplerateInfo() override;

  // 0 to 3; set before DoModal.
  void set_channel(int channel) { channel_ = channel; }

  std::string GetWindowClassName() const override { return "SamplerateInfo"; }
  int GetRefreshFlags() const override { return 1; }
  skin::RECT GetPlacement(skin::HWND parent, const skin::RECT& anchor) override;

  bool events_edited() const { return events_edited_; }
  const UserEventBlock& events() const { return events_; }

 protected:
  std::string GetSkinFile() const override { return "samplerate_info.xml"; }
  void OnWindowInit() override;
  void OnOkKey() override;
  void OnDeviceNotify(unsigned flags) override;
  void Notify(skin::TNotifyUI& msg) override;

 private:
  // Per waveform channel: enable and wave mode as read, then as they will be written.
  struct PendingState {
    uint8_t enable_read = 0;
    uint8_t mode_read = 0;
    uint8_t enable = 0;
    uint8_t mode = 0;
  };

  bool LoadChannel();
  bool ApplyChannel();
  void SetEnable(bool enable);
  void OnEnableChanged();
  void OnWaveModeSelected(const std::string& name);
  void UpdatePartner();
  void OnRatioSelected(const std::string& name);
  void OnTriggerSelected(const std::string& name);
  void ShowSwitchMessage(const std::string& message);
  // The option of `value` in `map`, or `fallback`.
  static std::string OptionOf(const std::map<std::string, int>& map, int value, const char* fallback);

  int channel_ = 0;
  int sample_ratio_ = 100;
  int trigger_mode_ = 0;
  int wave_mode_ = 0;
  int variant_ = 0;
  std::array<PendingState, 4> pending_{};
  UserEventBlock events_;
  bool events_edited_ = false;
  std::map<std::string, int> ratio_options_;
  std::map<std::string, int> trigger_options_;
  std::map<std::string, int> wave_mode_options_;
  bool loaded_ = false;
};
