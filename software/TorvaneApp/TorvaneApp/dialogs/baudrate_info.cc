/*
 * Shows and edits one CAN channel's bit-rate settings: auto detection, a standard rate or a timing
 * word given as two bytes, plus the terminating resistor. OnWindowInit builds three control
 * groups, fills the rate table, then LoadChannel reads the channel's configuration from the device
 * and reflects it in the controls. Choosing an option enables the BTR fields only for the
 * user-defined timing and, for a standard rate, writes its word into them. Every change to the
 * fields recomputes the bit-rate and sample-point labels. OK writes the settings back through
 * ApplyChannel, and only after a successful load.
 */
#include "TorvaneApp/TorvaneApp/dialogs/baudrate_info.h"

#include "TorvaneApp/TorvaneApp/bridges/device_project_calls.h"
#include "TorvaneApp/TorvaneApp/config/init_config.h"
#include "TorvaneApp/TorvaneApp/dialogs/config_failure_notice.h"
#include "TorvaneApp/TorvaneApp/window/utility.h"
#include "platform/base/logging.h"
#include "torvane/device/pelmar_interface.h"

namespace {

// Channel indices 0 to 7 are accepted; any other index makes both loading and applying fail, so OK
// then shows the failure notice.
constexpr int kCanChannels = 8;

constexpr char kTerminateGroup[] = "terminate_resistance_group";
constexpr char kOptionGroup[] = "baudrate_option_group";
constexpr char kBtrGroup[] = "baudrate_btr_group";
constexpr char kTerminate[] = "terminate_resistance_enable";
constexpr char kAutoDetect[] = "baudrate_auto_detect";
constexpr char kUserDefine[] = "baudrate_user_define";
constexpr char kBtr0[] = "baudrate_btr0";
constexpr char kBtr1[] = "baudrate_btr1";
// Each BTR field shows one byte as this prefix plus two hex digits, e.g. 10 shows as 0x0A.
constexpr char kHexPrefix[] = "0x";
constexpr int kHexDigits = 2;

// The option controls in focus order: auto detection, the ten standard rates in rising order, then
// the user-defined timing.
constexpr const char* kOptionOrder[] = {kAutoDetect,     "baudrate_5k",   "baudrate_10k",  "baudrate_20k",
                                        "baudrate_50k",  "baudrate_100k", "baudrate_125k", "baudrate_250k",
                                        "baudrate_500k", "baudrate_800k", "baudrate_1M",   kUserDefine};

}  // namespace

BaudrateInfo::BaudrateInfo() = default;
BaudrateInfo::~BaudrateInfo() = default;

skin::RECT BaudrateInfo::GetPlacement(skin::HWND parent, const skin::RECT& anchor) {
  return AnchoredPlacement(parent, anchor, kPlacementOffset);
}

// Only the ten standard rate names are in options_, so auto detection, user-defined, and any name
// looked up before OnWindowInit all give false and leave *btr unchanged.
bool BaudrateInfo::WordForOption(const std::string& name, uint16_t* btr) const {
  if (!DEBUG_CHECK(btr)) return false;
  auto it = options_.find(name);
  if (it == options_.end()) return false;
  *btr = it->second;
  return true;
}

// Scans the map in name order, so if two options shared a word the alphabetically first would win.
// On no match *ctrl_name keeps what the caller put there, and LoadChannel relies on that for its
// user-defined default.
bool BaudrateInfo::OptionForWord(uint16_t word, std::string* ctrl_name) const {
  if (!DEBUG_CHECK(ctrl_name)) return false;
  for (const auto& [option, option_word] : options_) {
    if (option_word == word) {
      *ctrl_name = option;
      return true;
    }
  }
  return false;
}

void BaudrateInfo::OnWindowInit() {
  // Each word holds BTR1 in its high byte and BTR0 in its low byte, the same split ShowBtr uses.
  options_ = {{"baudrate_5k", 0x7F7F},   {"baudrate_10k", 0x1C71},  {"baudrate_20k", 0x1471},
              {"baudrate_50k", 0x1453},  {"baudrate_100k", 0x1449}, {"baudrate_125k", 0x1447},
              {"baudrate_250k", 0x1443}, {"baudrate_500k", 0x1441}, {"baudrate_800k", 0x1640},
              {"baudrate_1M", 0x1440}};

  ControlGroup terminate = MakeControlGroup(kTerminateGroup);
  terminate.items.push_back(MakeControlItem(kCheckBoxCtrlType, kTerminate, nullptr));

  ControlGroup options = MakeControlGroup(kOptionGroup);
  for (const char* name : kOptionOrder) {
    options.items.push_back(
        MakeControlItem(kOptionCtrlType, name, [this](const std::string& option) { OnOptionSelected(option); }));
  }
  // The twelve options end rows at 4, 8 and 12, giving three rows of four, so up and down move
  // four options at a time within the group.
  AddRowBreaks(&options, {4, 8, 12});

  ControlGroup btr = MakeControlGroup(kBtrGroup);
  for (const char* name : {kBtr0, kBtr1}) {
    btr.items.push_back(MakeRichEditItem(
        name, true,
        [this](ControlType type, const std::string& field, bool up) {
          // While a BTR field is being edited, up and down step the whole byte within 0 to 0xFF.
          // The labels are recomputed after each step.
          StepHexValue(type, field, kHexPrefix, kHexDigits, 0xFF, up);
          UpdateResults();
        },
        [this](ControlType type, const std::string& field, bool up, int cursor) {
          // In digit editing, up and down step the character under the manager's cursor, and the
          // results are recomputed in the same way.
          StepByteDigit(type, field, cursor, up);
          UpdateResults();
        }));
  }

  control_manager_.AddGroup(std::move(terminate));
  control_manager_.AddGroup(std::move(options));
  control_manager_.AddGroup(std::move(btr));
  // Runs after the groups are added so that selecting the option and enabling the BTR group act on
  // existing items. A false result blocks OK from writing.
  loaded_ = LoadChannel();
  ModalDialogImpl::OnWindowInit();
}

bool BaudrateInfo::LoadChannel() {
  if (channel_ < 0 || channel_ >= kCanChannels) return false;
  _PELMAR_CONFIG config{};
  // Asks the device for this channel only, e.g. channel 2 sets selector 0x4.
  config.selector = 1u << channel_;
  if (!DeviceGetConfig(&config)) return false;
  const _CAN_CHNL_CONFIG& can = config.can[channel_];
  // User-defined is the fallback: a stored word that matches no standard rate keeps this value.
  std::string option = kUserDefine;
  if (can.auto_baud == 1) {
    option = kAutoDetect;
  } else {
    OptionForWord(can.btr, &option);
  }
  // The stored word is shown even under auto detection, so the fields never start empty.
  ShowBtr(can.btr);
  SetCheckBox(kTerminate, can.term_res != 0);
  SelectOption(option);
  // Sets the BTR group's enabled state for the loaded option. For a standard rate it rewrites the
  // fields with the table word, which equals the stored one.
  OnOptionSelected(option);
  return true;
}

void BaudrateInfo::OnOptionSelected(const std::string& name) {
  if (name == kUserDefine) {
    control_manager_.EnableGroups({kBtrGroup});
  } else {
    control_manager_.DisableGroups({kBtrGroup});
  }
  uint16_t word = 0;
  // Auto detection and user-defined have no table word, so the fields keep what they already show.
  if (WordForOption(name, &word)) ShowBtr(word);
}

void BaudrateInfo::ShowBtr(uint16_t word) {
  // Splits the word into bytes, e.g. 0x1234 shows BTR0 as 0x34 and BTR1 as 0x12.
  SetRichEditText(kBtr0, FormatHex(word & 0xFF, kHexPrefix, kHexDigits));
  SetRichEditText(kBtr1, FormatHex(word >> 8, kHexPrefix, kHexDigits));
  UpdateResults();
}

bool BaudrateInfo::ReadBtr(uint8_t* btr0, uint8_t* btr1) {
  if (!DEBUG_CHECK(btr0) || !DEBUG_CHECK(btr1)) return false;
  uint64_t low = 0;
  uint64_t high = 0;
  // Fails when either field is not hex or exceeds one byte (e.g. 0x100); both outputs are then
  // left untouched.
  if (!GetHexValue(kRichEditCtrlType, kBtr0, &low, kHexPrefix) ||
      !GetHexValue(kRichEditCtrlType, kBtr1, &high, kHexPrefix) || low > 0xFF || high > 0xFF) {
    return false;
  }
  *btr0 = static_cast<uint8_t>(low);
  *btr1 = static_cast<uint8_t>(high);
  return true;
}

void BaudrateInfo::UpdateResults() {
  uint8_t btr0 = 0;
  uint8_t btr1 = 0;
  // Unreadable fields leave the labels showing their previous results.
  if (!ReadBtr(&btr0, &btr1)) return;
  const uint16_t word = static_cast<uint16_t>(btr1 << 8 | btr0);
  // tseg1 is the low nibble of BTR1 and tseg2 is its bits 4 to 6. For example BTR1 0x14 gives
  // tseg1 4, tseg2 1 and quanta 8.
  const int tseg1 = (word >> 8) & 0xF;
  const int tseg2 = (word >> 12) & 0x7;
  const int quanta = tseg1 + tseg2 + 3;
  // Continuing the example, (4 + 2) / 8 gives a sample point shown as 75.0%.
  const double sample_point = static_cast<double>(tseg1 + 2) / quanta;
  SetLabelText("baudrate_calc_result",
               ColorFontText("波特率：", 8, kWhite) +
                   TwoToneText(FormatScaled(static_cast<int32_t>(BtrToBitRate(word)), "bps"), 14, kWhite, 14, kGrey));
  SetLabelText("samplepoint_calc_result", ColorFontText("采样点：", 8, kWhite) +
                                              ColorFontText(FormatFixed(sample_point * 100, 1, ""), 14, kWhite) +
                                              ColorFontText("%", 14, kGrey));
}

bool BaudrateInfo::ApplyChannel() {
  if (channel_ < 0 || channel_ >= kCanChannels) return false;
  _PELMAR_CONFIG config{};
  config.selector = 1u << channel_;
  if (!DeviceGetConfig(&config)) return false;
  _CAN_CHNL_CONFIG& can = config.can[channel_];
  can.auto_baud = IsOptionSelected(kAutoDetect) ? 1 : 0;
  can.term_res = GetCheckBox(kTerminate) ? 1 : 0;
  uint8_t btr0 = 0;
  uint8_t btr1 = 0;
  // Under auto detection, or when the fields cannot be read, the stored rate and word are kept and
  // only the two flags change.
  if (can.auto_baud == 0 && ReadBtr(&btr0, &btr1)) {
    const uint16_t word = static_cast<uint16_t>(btr1 << 8 | btr0);
    const uint32_t bit_rate = BtrToBitRate(word);
    // Runs before baud_rate is overwritten because it needs both the old and the new rate.
    if (channel_ < kWaveChannels) {
      // The waveform channel keeps its samples per bit at the new rate.
      config.wave[channel_].sample_rate = KeepSampleRatio(can.baud_rate, config.wave[channel_].sample_rate, bit_rate);
    }
    config.selector = 1u << channel_;
    can.baud_rate = bit_rate;
    can.btr = word;
  }
  // Writes back the whole configuration read above, with only this channel's fields changed.
  return DeviceSetConfig(config) != 0;
}

void BaudrateInfo::OnOkKey() {
  // Without a successful load, OK never writes anything and reports a failure instead.
  if (loaded_ && ApplyChannel()) {
    Close(1);
    return;
  }
  ShowConfigFailureNotice(hwnd_);
  Close(2);
}

void BaudrateInfo::OnDeviceNotify(unsigned flags) {
  // Bit 1 matches GetRefreshFlags. Reloading replaces whatever the controls show, including
  // unsaved edits.
  if (flags & 1) loaded_ = LoadChannel();
  ModalDialogImpl::OnDeviceNotify(flags);
}

void BaudrateInfo::Notify(skin::TNotifyUI& msg) {
  // The check box's change is read at OK.
  if (msg.sType == "selectchanged" && msg.pSender != nullptr && msg.pSender->GetName() != kTerminate) {
    // Any other sender of selectchanged is an option, so selecting one by pointer updates the BTR
    // group at once, just as activating it by key does.
    OnOptionSelected(msg.pSender->GetName());
  }
  ModalDialogImpl::Notify(msg);
}
