/*
 * Runs the waveform sampling dialog for one channel. OnWindowInit builds the option maps and
 * control groups, then LoadChannel reads the device, selects the matching options and fills
 * pending_ with every channel's enable and mode as read. Key activations through the control items
 * and skin "selectchanged" notifications both reach the same handlers. These update sample_ratio_,
 * trigger_mode_, wave_mode_ and the partner's pending state, and show the switch message. OK
 * writes everything through ApplyChannel; a device notification with bit 0 set reloads it all,
 * dropping unapplied selections.
 */
#include "TorvaneApp/TorvaneApp/dialogs/samplerate_info.h"

#include <fmt/printf.h>

#include <algorithm>

#include "TorvaneApp/TorvaneApp/bridges/device_project_calls.h"
#include "TorvaneApp/TorvaneApp/dialogs/config_failure_notice.h"
#include "TorvaneApp/TorvaneApp/window/utility.h"
#include "platform/skin/user.h"
#include "torvane/device/pelmar_interface.h"

namespace {

// Selector with bits 0 to 3 set, one per waveform channel.
constexpr uint32_t kSelectWaveChannels = 15;

constexpr char kEnable[] = "channel_enable_option";
constexpr char kSwitchLabel[] = "wave_channel_switch";
constexpr char kEnableGroup[] = "channel_enable_group";
constexpr char kWaveModeGroup[] = "wave_mode_group";
constexpr char kRatioGroup[] = "samplerate_option_group";
constexpr char kTriggerGroup[] = "trigger_event_group";
constexpr char kUserEvent[] = "trigger_user_event";

// Item order inside each option group, which is also the key navigation order; the maps built in
// OnWindowInit give each name its value.
constexpr const char* kWaveModeOrder[] = {"wave_mode_h_l", "wave_mode_dif"};
constexpr const char* kRatioOrder[] = {"samplerate_100_1", "samplerate_50_1", "samplerate_20_1", "samplerate_10_1"};
constexpr const char* kTriggerOrder[] = {"trigger_all", "trigger_frame", "trigger_error", kUserEvent};

constexpr unsigned kMessageFont = 20;
constexpr uint32_t kMessageColor = 0xFF0000;
constexpr int kNumberFont = 22;

}  // namespace

SamplerateInfo::SamplerateInfo() = default;
SamplerateInfo::~SamplerateInfo() = default;

skin::RECT SamplerateInfo::GetPlacement(skin::HWND parent, const skin::RECT& anchor) {
  return AnchoredPlacement(parent, anchor, kPlacementOffset);
}

// Linear search by value. Example: value 20 gives "samplerate_20_1", while a ratio of 25 matches
// no option and gives the fallback.
std::string SamplerateInfo::OptionOf(const std::map<std::string, int>& map, int value, const char* fallback) {
  for (const auto& [name, option_value] : map) {
    if (option_value == value) return name;
  }
  return fallback;
}

void SamplerateInfo::OnWindowInit() {
  ratio_options_ = {
      {"samplerate_100_1", 100}, {"samplerate_50_1", 50}, {"samplerate_20_1", 20}, {"samplerate_10_1", 10}};
  trigger_options_ = {{"trigger_all", 0}, {"trigger_frame", 1}, {"trigger_error", 2}, {kUserEvent, 3}};
  wave_mode_options_ = {{"wave_mode_h_l", 0}, {"wave_mode_dif", 1}};

  // Builds one option group whose items each call `handler` with their own name; the member
  // pointer lets one lambda serve all three option groups.
  auto options = [this](const char* group_name, const auto& names,
                        void (SamplerateInfo::*handler)(const std::string&)) {
    ControlGroup group = MakeControlGroup(group_name);
    for (const char* name : names) {
      group.items.push_back(MakeControlItem(kOptionCtrlType, name,
                                            [this, handler](const std::string& option) { (this->*handler)(option); }));
    }
    return group;
  };
  ControlGroup enable = MakeControlGroup(kEnableGroup);
  enable.items.push_back(
      MakeControlItem(kCheckBoxCtrlType, kEnable, [this](const std::string&) { OnEnableChanged(); }));
  // Added first, so the enable check box leads navigation, ahead of wave mode, ratio and trigger.
  control_manager_.AddGroup(std::move(enable));
  control_manager_.AddGroup(options(kWaveModeGroup, kWaveModeOrder, &SamplerateInfo::OnWaveModeSelected));
  control_manager_.AddGroup(options(kRatioGroup, kRatioOrder, &SamplerateInfo::OnRatioSelected));
  control_manager_.AddGroup(options(kTriggerGroup, kTriggerOrder, &SamplerateInfo::OnTriggerSelected));
  // Called only after the groups exist, because SetEnable enables or disables them; a failed read
  // leaves loaded_ false, and OK then reports the failure.
  loaded_ = LoadChannel();
  ModalDialogImpl::OnWindowInit();
}

bool SamplerateInfo::LoadChannel() {
  // Rejects a channel outside 0..kWaveChannels-1 before it indexes config.wave, config.can,
  // pending_ and PartnerChannel.
  if (channel_ < 0 || channel_ >= kWaveChannels) return false;
  _PELMAR_CONFIG config{};
  config.selector = kSelectWaveChannels;
  if (!DeviceGetConfig(&config)) return false;
  variant_ = config.board_info;
  // Channels the device does not have stay off in mode 0.
  pending_ = {};
  // Clamped so that a device reporting more channels than kWaveChannels cannot index past them.
  const int count = std::min<int>(config.wave_chnl_count, kWaveChannels);
  for (int i = 0; i < count; ++i) {
    const _WAVE_CHNL_CONFIG& wave = config.wave[i];
    // The read and pending values start equal, so ApplyChannel writes back an untouched partner
    // unchanged.
    pending_[i] = {wave.enable, wave.wave_mode, wave.enable, wave.wave_mode};
  }
  const _WAVE_CHNL_CONFIG& wave = config.wave[channel_];
  // Stays at 100 when GetSampleRatio cannot derive a ratio from the channel's CAN bit rate and
  // stored sample rate.
  sample_ratio_ = 100;
  uint32_t ratio = 0;
  if (GetSampleRatio(config.can[channel_].baud_rate, &ratio, wave.sample_rate)) sample_ratio_ = static_cast<int>(ratio);
  SelectOption(OptionOf(ratio_options_, sample_ratio_, "samplerate_100_1"));
  trigger_mode_ = wave.trigger_mode;
  SelectOption(OptionOf(trigger_options_, trigger_mode_, "trigger_all"));
  wave_mode_ = wave.wave_mode;
  SelectOption(OptionOf(wave_mode_options_, wave_mode_, "wave_mode_h_l"));
  // Called after wave_mode_ is set, because OnEnableChanged may call UpdatePartner, which reads
  // wave_mode_.
  SetEnable(wave.enable != 0);
  // The event block is copied even when it is never edited, so that UserDefineEventSetting opens
  // on the device's values.
  events_.id_enable = wave.event_id_enable;
  events_.id_value = wave.event_id_value;
  events_.id_mask = wave.event_id_mask;
  events_.data_enable = wave.event_data_enable;
  events_.data_value = wave.event_data_value;
  events_.data_mask = wave.event_data_mask;
  events_.error_enable = wave.event_error_enable;
  return true;
}

void SamplerateInfo::SetEnable(bool enable) {
  SetCheckBox(kEnable, enable);
  OnEnableChanged();
}

void SamplerateInfo::OnEnableChanged() {
  const bool enabled = GetCheckBox(kEnable);
  // Hidden first; only the branches below that produce a message show it again.
  SetControlVisible(kSwitchLabel, false);
  if (!enabled) {
    control_manager_.DisableGroups({kWaveModeGroup, kRatioGroup, kTriggerGroup});
    return;
  }
  control_manager_.EnableGroups({kWaveModeGroup, kRatioGroup, kTriggerGroup});
  // The partner's enable as read from the device, not as pending, decides what happens.
  const int partner = PartnerChannel[channel_];
  const bool partner_on = pending_[partner].enable_read != 0;
  // On any variant other than 1, the wave mode group stays disabled. A partner read as on is
  // marked off. Example: turning on channel 2 while channel 3 is on gives pair 2, and the message
  // names CH4 and then CH3.
  if (variant_ != 1) {
    // One digitiser for the pair: the mode stays as read and the partner goes off.
    control_manager_.DisableGroups({kWaveModeGroup});
    if (partner_on) {
      const int pair = channel_ / 2 + 1;
      ShowSwitchMessage(fmt::sprintf("波形通道<f %d>%d</f>由<f %d> CH%d </f>切换至<f %d> CH%d</f>", kNumberFont, pair,
                                     kNumberFont, partner + 1, kNumberFont, channel_ + 1));
      pending_[partner].enable = 0;
    }
  } else if (partner_on) {
    // On variant 1, a partner read as on follows the current wave mode at once.
    UpdatePartner();
  }
}

void SamplerateInfo::ShowSwitchMessage(const std::string& message) {
  // An empty message hides the label and clears its text.
  SetControlVisible(kSwitchLabel, !message.empty());
  SetLabelText(kSwitchLabel, message.empty() ? "" : ColorFontText(message, kMessageFont, kMessageColor));
}

void SamplerateInfo::OnWaveModeSelected(const std::string& name) {
  auto it = wave_mode_options_.find(name);
  if (it != wave_mode_options_.end()) wave_mode_ = it->second;
  UpdatePartner();
}

// Touches only a partner that was read as on. A non-zero mode keeps the partner on. If the partner
// was read in mode 0, both channels move to mode 1 with a message. Mode 0 turns the partner off,
// sets both modes to 0 and warns. Example: channel 0 in mode 1 with channel 1 read on in mode 0
// gives pending_[1] = enable 1, mode 1.
void SamplerateInfo::UpdatePartner() {
  const int partner = PartnerChannel[channel_];
  if (pending_[partner].enable_read == 0) return;
  std::string message;
  if (wave_mode_ != 0) {
    pending_[partner].enable = 1;
    // A partner already in a non-zero mode keeps that mode; the empty message then hides the
    // label.
    if (pending_[partner].mode_read == 0) {
      pending_[partner].mode = 1;
      pending_[channel_].mode = 1;
      message = fmt::sprintf("通道<f %d>%d</f>模拟信号采样切换为DIF模式", kNumberFont, partner + 1);
    }
  } else {
    pending_[partner].enable = 0;
    pending_[partner].mode = 0;
    pending_[channel_].mode = 0;
    message = fmt::sprintf("通道<f %d>%d</f>模拟信号采样即将关闭", kNumberFont, partner + 1);
  }
  ShowSwitchMessage(message);
}

void SamplerateInfo::OnRatioSelected(const std::string& name) {
  auto it = ratio_options_.find(name);
  if (it != ratio_options_.end()) sample_ratio_ = it->second;
}

void SamplerateInfo::OnTriggerSelected(const std::string& name) {
  auto it = trigger_options_.find(name);
  if (it != trigger_options_.end()) trigger_mode_ = it->second;
  if (name != kUserEvent) return;
  skin::InvalidateRect(parent_, nullptr, true);
  skin::UpdateWindow(parent_);
  UserDefineEventSetting events;
  events.set_main_dlg(main_dlg_ptr_);
  events.block() = events_;
  // Opens at this dialog's anchor. Each opening sets events_edited_ from its own result alone, and
  // only a result of 1 copies the edited block back.
  const int result = events.DoModal(parent_, anchor_ ? &*anchor_ : nullptr);
  events_edited_ = result == 1;
  if (events_edited_) events_ = events.block();
}

bool SamplerateInfo::ApplyChannel() {
  if (channel_ < 0 || channel_ >= kWaveChannels) return false;
  // The whole configuration is read again, so the records of the other waveform channels go back
  // as the device has them.
  _PELMAR_CONFIG config{};
  config.selector = kSelectWaveChannels;
  if (!DeviceGetConfig(&config)) return false;
  // Set again so the write selects the four waveform channels, whatever the read left in the
  // selector.
  config.selector = kSelectWaveChannels;
  _WAVE_CHNL_CONFIG& wave = config.wave[channel_];
  wave.sample_rate = GetSampleRate(config.can[channel_].baud_rate, static_cast<uint32_t>(sample_ratio_));
  wave.enable = GetCheckBox(kEnable) ? 1 : 0;
  wave.trigger_mode = static_cast<uint8_t>(trigger_mode_);
  const int partner = PartnerChannel[channel_];
  _WAVE_CHNL_CONFIG& partner_wave = config.wave[partner];
  // Values come from pending_, which holds the read values unless OnEnableChanged or UpdatePartner
  // changed them.
  partner_wave.enable = pending_[partner].enable;
  partner_wave.wave_mode = pending_[partner].mode;
  // Event fields change only after an accepted UserDefineEventSetting; otherwise the device's own
  // values are written back.
  if (events_edited_) {
    wave.event_id_enable = static_cast<uint8_t>(events_.id_enable);
    wave.event_id_value = events_.id_value;
    wave.event_id_mask = events_.id_mask;
    wave.event_data_enable = static_cast<uint8_t>(events_.data_enable);
    wave.event_data_value = events_.data_value;
    wave.event_data_mask = events_.data_mask;
    wave.event_error_enable = static_cast<uint8_t>(events_.error_enable);
  }
  wave.wave_mode = static_cast<uint8_t>(wave_mode_);
  // A non-zero mode overrides the partner's pending mode; mode 0 leaves the pending mode in place.
  if (wave_mode_ != 0) partner_wave.wave_mode = static_cast<uint8_t>(wave_mode_);
  return DeviceSetConfig(config) != 0;
}

void SamplerateInfo::OnOkKey() {
  // Any failure, an unloaded configuration included, shows the failure notice and closes the
  // dialog with 2, so OK never leaves it open.
  if (loaded_ && ApplyChannel()) {
    Close(1);
    return;
  }
  ShowConfigFailureNotice(hwnd_);
  Close(2);
}

void SamplerateInfo::OnDeviceNotify(unsigned flags) {
  // Bit 0 reloads the channel and its selections, discarding any that were not applied.
  if (flags & 1) loaded_ = LoadChannel();
  ModalDialogImpl::OnDeviceNotify(flags);
}

// Routes skin notifications by control name to the same handlers that the control items call; the
// base Notify always runs afterwards.
void SamplerateInfo::Notify(skin::TNotifyUI& msg) {
  if (msg.sType == "selectchanged" && msg.pSender != nullptr) {
    const std::string name = msg.pSender->GetName();
    if (name == kEnable) {
      OnEnableChanged();
    } else if (wave_mode_options_.count(name)) {
      OnWaveModeSelected(name);
    } else if (ratio_options_.count(name)) {
      OnRatioSelected(name);
    } else if (trigger_options_.count(name)) {
      OnTriggerSelected(name);
    }
  }
  ModalDialogImpl::Notify(msg);
}
