/*
 * Edits a UserEventBlock through five control groups: a check box for each of the identifier, data
 * and error conditions, and after the identifier and data check boxes a group with a hexadecimal
 * value field and mask field. OnWindowInit registers the groups, LoadEvents copies block_ into the
 * controls, and only then does the base initialisation run. Ticking a check box enables or
 * disables its field group. OK copies the controls back into block_ and closes with 1.
 */
#include "TorvaneApp/TorvaneApp/dialogs/user_define_event_setting.h"

#include "TorvaneApp/TorvaneApp/window/utility.h"

namespace {

constexpr char kIdEnable[] = "event_id_enable";
constexpr char kIdData[] = "event_id_data";
constexpr char kIdMask[] = "event_id_mask";
constexpr char kDataEnable[] = "event_data_enable";
constexpr char kDataData[] = "event_data_data";
constexpr char kDataMask[] = "event_data_mask";
constexpr char kErrorEnable[] = "event_error_enable";
constexpr char kIdGroup[] = "event_id_group";
constexpr char kDataGroup[] = "event_data_group";

// Eight hex digits span the 32-bit identifier (at most 0xFFFFFFFF), sixteen the 64-bit data
// (UINT64_MAX).
constexpr int kIdDigits = 8;
constexpr int kDataDigits = 16;

}  // namespace

UserDefineEventSetting::UserDefineEventSetting() = default;
UserDefineEventSetting::~UserDefineEventSetting() = default;

skin::RECT UserDefineEventSetting::GetPlacement(skin::HWND parent, const skin::RECT& anchor) {
  return AnchoredPlacement(parent, anchor, kPlacementOffset);
}

void UserDefineEventSetting::OnWindowInit() {
  // A group holding one check box; `activate` may be null, as for the error check box, which
  // controls no field group.
  auto check_group = [](const char* group_name, const char* check, ActivateCallback activate) {
    ControlGroup group = MakeControlGroup(group_name);
    group.items.push_back(MakeControlItem(kCheckBoxCtrlType, check, std::move(activate)));
    return group;
  };
  // Digits step in place, so a mask set digit by digit keeps the digits already set.
  auto fields = [this](const char* group_name, std::initializer_list<const char*> names, int digits, uint64_t max,
                       bool identifier) {
    ControlGroup group = MakeControlGroup(group_name);
    for (const char* name : names) {
      // The first callback passes the whole field to StepHexValue with the field's digit count and
      // maximum; the second passes the cursor position to the identifier or data digit stepper,
      // chosen by `identifier`.
      group.items.push_back(MakeRichEditItem(
          name, true,
          [this, digits, max](ControlType type, const std::string& field, bool up) {
            StepHexValue(type, field, "", digits, max, up);
          },
          [this, identifier](ControlType type, const std::string& field, bool up, int cursor) {
            if (identifier) {
              StepIdentifierDigit(type, field, cursor, up);
            } else {
              StepDataDigit(type, field, cursor, up);
            }
          }));
    }
    AddRowBreaks(&group, {1, 2});
    return group;
  };
  control_manager_.AddGroup(
      check_group("event_id_enable_group", kIdEnable, [this](const std::string&) { OnIdEnable(); }));
  control_manager_.AddGroup(fields(kIdGroup, {kIdData, kIdMask}, kIdDigits, 0xFFFFFFFF, true));
  control_manager_.AddGroup(
      check_group("event_data_enable_group", kDataEnable, [this](const std::string&) { OnDataEnable(); }));
  control_manager_.AddGroup(fields(kDataGroup, {kDataData, kDataMask}, kDataDigits, UINT64_MAX, false));
  control_manager_.AddGroup(check_group("event_error_enable_group", kErrorEnable, nullptr));
  // The groups must be registered first, because LoadEvents ends by enabling or disabling the
  // field groups by name.
  LoadEvents();
  ModalDialogImpl::OnWindowInit();
}

// Each check box is set before its OnIdEnable or OnDataEnable runs, so the field groups open
// enabled or disabled to match block_.
void UserDefineEventSetting::LoadEvents() {
  SetCheckBox(kIdEnable, block_.id_enable != 0);
  SetRichEditText(kIdData, FormatHex(block_.id_value, "", kIdDigits));
  SetRichEditText(kIdMask, FormatHex(block_.id_mask, "", kIdDigits));
  OnIdEnable();
  SetCheckBox(kDataEnable, block_.data_enable != 0);
  SetRichEditText(kDataData, FormatHex(block_.data_value, "", kDataDigits));
  SetRichEditText(kDataMask, FormatHex(block_.data_mask, "", kDataDigits));
  OnDataEnable();
  SetCheckBox(kErrorEnable, block_.error_enable != 0);
}

void UserDefineEventSetting::OnIdEnable() {
  if (GetCheckBox(kIdEnable)) {
    control_manager_.EnableGroups({kIdGroup});
  } else {
    control_manager_.DisableGroups({kIdGroup});
  }
}

void UserDefineEventSetting::OnDataEnable() {
  if (GetCheckBox(kDataEnable)) {
    control_manager_.EnableGroups({kDataGroup});
  } else {
    control_manager_.DisableGroups({kDataGroup});
  }
}

// An unchecked condition's fields are not read, and a field GetHexValue fails on keeps its earlier
// value in block_. The identifier keeps only the low 32 bits of what was read.
void UserDefineEventSetting::ApplyEvents() {
  block_.id_enable = GetCheckBox(kIdEnable) ? 1 : 0;
  uint64_t value = 0;
  if (block_.id_enable) {
    if (GetHexValue(kRichEditCtrlType, kIdData, &value, "")) block_.id_value = static_cast<uint32_t>(value);
    if (GetHexValue(kRichEditCtrlType, kIdMask, &value, "")) block_.id_mask = static_cast<uint32_t>(value);
  }
  block_.data_enable = GetCheckBox(kDataEnable) ? 1 : 0;
  if (block_.data_enable) {
    if (GetHexValue(kRichEditCtrlType, kDataData, &value, "")) block_.data_value = value;
    if (GetHexValue(kRichEditCtrlType, kDataMask, &value, "")) block_.data_mask = value;
  }
  block_.error_enable = GetCheckBox(kErrorEnable) ? 1 : 0;
}

void UserDefineEventSetting::OnOkKey() {
  ApplyEvents();
  Close(1);
}

// Either check box reports a tick as selectchanged. The message goes on to the base in every case.
void UserDefineEventSetting::Notify(skin::TNotifyUI& msg) {
  if (msg.sType == "selectchanged" && msg.pSender != nullptr) {
    if (msg.pSender->GetName() == kIdEnable) OnIdEnable();
    if (msg.pSender->GetName() == kDataEnable) OnDataEnable();
  }
  ModalDialogImpl::Notify(msg);
}
