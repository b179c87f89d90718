/*
 * Builds, for each of the two inputs of one waveform channel, a group of five range options and an
 * offset field. It reads the channel's wave record from the device, picks the range option whose
 * gain code matches the stored one and shows the offset code in volts. Range choices and offset
 * steps update inputs_. ApplyChannel writes them into a fresh read of the whole configuration,
 * with the selector narrowed to this channel. A device notification with bit 0 set reloads the
 * channel. OK closes with 1 on success, otherwise it shows the failure notice and closes with 2.
 */
#include "TorvaneApp/TorvaneApp/dialogs/osc_config_info.h"

#include "TorvaneApp/TorvaneApp/bridges/device_project_calls.h"
#include "TorvaneApp/TorvaneApp/dialogs/config_failure_notice.h"
#include "platform/skin/controls.h"
#include "torvane/device/pelmar_interface.h"

namespace {

constexpr int kOffsetMin = 0;
constexpr int kOffsetMax = 255;
constexpr int kOffsetZero = 128;
constexpr int kOffsetDecimals = 3;
constexpr char kVolt[] = "V";

constexpr char kCanHCaption[] = "osc_canh_caption";
constexpr char kDifferentialCaption[] = "<c #FFFFFF><f 10>CAN-DIF</f>";

// Per input: skin names of its controls and groups.
struct InputNames {
  const char* prefix;       // of the range options
  const char* skin_group;   // the options' group in the skin
  const char* range_group;  // navigation groups
  const char* offset_group;
  const char* offset_field;
};
// Indexed by Input: row 0 holds the CAN-H names, row 1 the CAN-L names.
constexpr InputNames kNames[2] = {
    {"osc_canh_range_", "osc_canh_range_group", "canh_range_option_group", "canh_offset_edit_group", "osc_canh_offset"},
    {"osc_canl_range_", "osc_canl_range_group", "canl_range_option_group", "canl_offset_edit_group", "osc_canl_offset"},
};

// Range suffix, full span in volts and gain code (eight times the half range), in focus order.
struct RangeRow {
  const char* suffix;
  double span;
  uint8_t sense;
};
constexpr RangeRow kRanges[] = {{"05", 1.0, 4}, {"2", 4.0, 16}, {"4", 8.0, 32}, {"10", 20.0, 80}, {"25", 50.0, 200}};
// A gain code missing from kRanges shows this range instead.
constexpr const char* kFallbackRange = "05";

}  // namespace

OscConfigInfo::OscConfigInfo() = default;
OscConfigInfo::~OscConfigInfo() = default;

skin::RECT OscConfigInfo::GetPlacement(skin::HWND parent, const skin::RECT& anchor) {
  return ClientRectToScreen(parent, CalcAnchoredRect(anchor, false, kPlacementOffset));
}

void OscConfigInfo::OnWindowInit() {
  for (Input input : {kCanH, kCanL}) {
    const InputNames& names = kNames[input];
    ControlGroup ranges = MakeControlGroup(names.range_group);
    for (const RangeRow& row : kRanges) {
      const std::string name = std::string(names.prefix) + row.suffix;
      // Keyed by the full option name, for example "osc_canl_range_10" maps to 20 V and gain 80;
      // ShowInput and OnRangeSelected look names up here.
      ranges_[input][name] = {row.span, row.sense};
      ranges.items.push_back(MakeControlItem(
          kOptionCtrlType, name, [this, input](const std::string& option) { OnRangeSelected(input, option); }));
    }
    // The positions 3 and 5 fall after the third and the fifth of the five range options.
    AddRowBreaks(&ranges, {3, 5});
    ControlGroup offset = MakeControlGroup(names.offset_group);
    offset.items.push_back(MakeValueItem(
        names.offset_field, false, [this, input](ControlType, const std::string&, bool up) { StepOffset(input, up); }));
    control_manager_.AddGroup(std::move(ranges));
    control_manager_.AddGroup(std::move(offset));
  }
  // The skin's caption, put back when a reload finds the channel no longer differential.
  if (skin::CControlUI* caption = m_PaintManager.FindControl(kCanHCaption)) canh_caption_ = caption->GetText();
  // While loaded_ is false, OK reports failure without writing.
  loaded_ = LoadChannel();
  ModalDialogImpl::OnWindowInit();
}

bool OscConfigInfo::LoadChannel() {
  // A channel outside 0 to kWaveChannels - 1 fails before the device is asked.
  if (channel_ < 0 || channel_ >= kWaveChannels) return false;
  _PELMAR_CONFIG config{};
  // All channels are read; only config.wave[channel_] is used.
  config.selector = kConfigSelectAll;
  if (!DeviceGetConfig(&config)) return false;
  const _WAVE_CHNL_CONFIG& wave = config.wave[channel_];
  ShowInput(kCanH, wave.canh_sense, wave.canh_offset);
  // Kept so ApplyChannel can write these values back while the channel is differential.
  canl_sense_read_ = wave.canl_sense;
  canl_offset_read_ = wave.canl_offset;
  if (wave.wave_mode == 1) {
    SetLabelText(kCanHCaption, kDifferentialCaption);
    control_manager_.DisableGroups({kNames[kCanL].range_group, kNames[kCanL].offset_group});
  } else {
    SetLabelText(kCanHCaption, canh_caption_);
    control_manager_.EnableGroups({kNames[kCanL].range_group, kNames[kCanL].offset_group});
    ShowInput(kCanL, wave.canl_sense, wave.canl_offset);
  }
  return true;
}

void OscConfigInfo::ShowInput(Input input, uint8_t sense, int offset) {
  std::string option = std::string(kNames[input].prefix) + kFallbackRange;
  // The first matching name in map order wins. An unknown gain code selects the "05" option, whose
  // span and gain then replace the read code in inputs_.
  for (const auto& [name, range] : ranges_[input]) {
    if (range.sense == sense) {
      option = name;
      break;
    }
  }
  SelectOption(option);
  // The lookup always finds an entry, because OnWindowInit stored every suffix for both inputs.
  const Range& range = ranges_[input][option];
  inputs_[input] = {range.span, range.sense, offset};
  ShowOffset(input, offset);
}

void OscConfigInfo::ShowOffset(Input input, int code) {
  // Example: span 4 V and code 160 give 4 x 32 / 255, about 0.502 V, shown with three decimals;
  // code 128 is 0 V.
  const double volts = inputs_[input].span * (code - kOffsetZero) / 255.0;
  SetDoubleValue(kNames[input].offset_field, volts, kOffsetDecimals, kVolt);
}

int OscConfigInfo::ReadOffset(Input input) {
  double volts = 0;
  if (!GetDoubleValue(kNames[input].offset_field, &volts, kVolt)) volts = 0;
  // Example: 0.502 V on span 4 V gives 0.502 / 4 x 255 + 128, about 160.0, so 160.
  const double code = volts / inputs_[input].span * 255 + kOffsetZero;
  return static_cast<int>(code >= 0 ? code + 0.5 : code - 0.5);
}

void OscConfigInfo::OnRangeSelected(Input input, const std::string& name) {
  auto it = ranges_[input].find(name);
  if (it == ranges_[input].end()) return;
  inputs_[input].span = it->second.span;
  inputs_[input].sense = it->second.sense;
  // The offset keeps its voltage under the new span, as far as the range reaches.
  const int kept = ReadOffset(input);
  inputs_[input].offset = kept > kOffsetMax ? kOffsetMax : (kept < kOffsetMin ? kOffsetMin : kept);
  ShowOffset(input, inputs_[input].offset);
}

void OscConfigInfo::StepOffset(Input input, bool up) {
  int code = inputs_[input].offset + (up ? 1 : -1);
  // Steps wrap: up from 255 gives 0, down from 0 gives 255.
  if (code < kOffsetMin || code > kOffsetMax) code = up ? kOffsetMin : kOffsetMax;
  inputs_[input].offset = code;
  ShowOffset(input, code);
}

bool OscConfigInfo::ApplyChannel() {
  if (channel_ < 0 || channel_ >= kWaveChannels) return false;
  _PELMAR_CONFIG config{};
  config.selector = kConfigSelectAll;
  if (!DeviceGetConfig(&config)) return false;
  // The read configuration goes back with only this channel's bit set, for example 4 for channel
  // 2.
  config.selector = 1u << channel_;
  _WAVE_CHNL_CONFIG& wave = config.wave[channel_];
  wave.canh_sense = inputs_[kCanH].sense;
  // The code comes from the field's text rather than inputs_.offset.
  wave.canh_offset = static_cast<uint16_t>(ReadOffset(kCanH));
  if (wave.wave_mode == 0) {
    wave.canl_sense = inputs_[kCanL].sense;
    wave.canl_offset = static_cast<uint16_t>(ReadOffset(kCanL));
  } else {
    // In differential mode CAN-L gets the values from the last LoadChannel, not the dialog's CAN-L
    // state.
    wave.canl_sense = canl_sense_read_;
    wave.canl_offset = canl_offset_read_;
  }
  return DeviceSetConfig(config) != 0;
}

void OscConfigInfo::OnOkKey() {
  if (loaded_ && ApplyChannel()) {
    Close(1);
    return;
  }
  // Reached when loading or applying failed.
  ShowConfigFailureNotice(hwnd_);
  Close(2);
}

void OscConfigInfo::OnDeviceNotify(unsigned flags) {
  // Only bit 0 reloads, and the reload replaces any edits on screen.
  if (flags & 1) loaded_ = LoadChannel();
  ModalDialogImpl::OnDeviceNotify(flags);
}

void OscConfigInfo::Notify(skin::TNotifyUI& msg) {
  if (msg.sType == "selectchanged" && msg.pSender != nullptr) {
    // Controls that are not options give nullptr and are skipped; the option's group name decides
    // which input the range belongs to.
    auto* option = static_cast<skin::COptionUI*>(msg.pSender->GetInterface("Option"));
    for (Input input : {kCanH, kCanL}) {
      if (option != nullptr && option->GetGroup() == kNames[input].skin_group) {
        OnRangeSelected(input, option->GetName());
      }
    }
  }
  ModalDialogImpl::Notify(msg);
}
