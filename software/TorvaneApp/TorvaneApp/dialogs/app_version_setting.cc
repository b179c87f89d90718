/*
 * Formats the device's version, serial and edition values for display and implements the version
 * dialog. The constructor reads the device information and the header of the shipped FPGA image
 * once. OnWindowInit fills the labels from those results and adds the upgrade button only when the
 * constructor chose to offer it. Upgrade runs the updater and, after a finished update, posts the
 * restart request to the main window.
 */
#include "TorvaneApp/TorvaneApp/dialogs/app_version_setting.h"

#include <fmt/printf.h>

#include <fstream>
#include <iterator>
#include <string_view>

#include "TorvaneApp/TorvaneApp/bridges/device_project_calls.h"
#include "TorvaneApp/TorvaneApp/dialogs/wait_modal_message_dlg.h"
#include "TorvaneApp/TorvaneApp/window/utility.h"
#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "TorvaneApp/TorvaneApp/window/window_stack.h"
#include "platform/os/endian.h"
#include "platform/os/text.h"
#include "platform/skin/paint_manager.h"
#include "platform/skin/user.h"

namespace {

constexpr char kNotRead[] = "--";

std::string Label(const std::string& text) { return ColorFontText(text, 10, 0x00FFFFFF); }

}  // namespace

std::string FpgaImageVersionText(const std::string& path, bool* complete) {
  *complete = false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return kUnknownVersion;
  uint8_t header[kFpgaImageHeaderBytes] = {};
  file.read(reinterpret_cast<char*>(header), sizeof(header));
  *complete = file.gcount() == static_cast<std::streamsize>(sizeof(header));
  const uint32_t low = os::LoadLE32(header);
  const uint32_t high = os::LoadLE32(header + 4);
  return fmt::sprintf("%d.%d.%d.%d", high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
}

std::string DeviceVersionText(uint32_t version) {
  return fmt::sprintf("%u.%u.%u.%u", version >> 24, (version >> 16) & 0xFF, (version >> 8) & 0xFF, version & 0xFF);
}

std::string SerialNumberText(uint32_t serial_no) {
  // Ten digits always fit a uint32_t, so 12345 becomes "0000012345" and then "000001-2345".
  const std::string digits = fmt::sprintf("%010u", serial_no);
  return digits.substr(0, digits.size() - 4) + "-" + digits.substr(digits.size() - 4);
}

std::string EditionText(uint32_t device_type) {
  switch (device_type) {
    case 0:
      return "Pelmar-Basic";
    case 1:
      return "Pelmar-Standard";
    case 2:
    case 3:
      return "Pelmar-Pro";
    default:
      return "";
  }
}

AppVersionSetting::AppVersionSetting() {
  // A nonzero result from DeviceGetInfo counts as read; on failure the record is cleared and both
  // version texts stay empty, so no upgrade is offered.
  info_read_ = DeviceGetInfo(&info_) != 0;
  if (!info_read_) {
    info_ = {};
    return;
  }
  device_fpga_version_ = DeviceVersionText(info_.fpga_version);
  bool complete = false;
  // Resource path plus file name; an unreadable file yields kUnknownVersion with complete false.
  image_version_ = FpgaImageVersionText(skin::CPaintManagerUI::GetResourcePath() + "PelmarFPGA.bin", &complete);
  // Only a whole header is a version to offer.
  upgrade_offered_ = complete && image_version_ != device_fpga_version_;
}

AppVersionSetting::~AppVersionSetting() = default;

skin::RECT AppVersionSetting::GetPlacement(skin::HWND parent, const skin::RECT& anchor) {
  return AnchoredPlacement(parent, anchor, 38);
}

void AppVersionSetting::OnWindowInit() {
  if (upgrade_offered_) {
    // The button's handler is registered only when an upgrade is offered.
    ControlGroup group = MakeControlGroup("fpga_version_upgrade");
    group.items.push_back(
        MakeControlItem(kButtonCtrlType, "button_fpga_upgrade", [this](const std::string&) { Upgrade(); }));
    control_manager_.AddGroup(group);
  }
  if (info_read_) {
    // The device's text need not be terminated within its 20 characters.
    size_t length = 0;
    while (length < std::size(info_.app_version) && info_.app_version[length] != 0) ++length;
    const std::u16string_view program(info_.app_version, length);
    SetLabelText("device_type", Label(EditionText(info_.device_type)));
    SetLabelText("serial_no", Label(SerialNumberText(info_.serial_no)));
    // A text that does not convert shows as an empty label.
    SetLabelText("app_version", Label(os::Utf16ToUtf8(program).value_or("")));
    SetLabelText("fpga_version", Label(device_fpga_version_));
    SetLabelText("dsp_version", Label(DeviceVersionText(info_.dsp_version)));
  } else {
    // Without device information, every label shows kNotRead.
    for (const char* name : {"device_type", "serial_no", "app_version", "fpga_version", "dsp_version"})
      SetLabelText(name, Label(kNotRead));
  }
  // The skin's button is shown only when there is an offer.
  SetControlVisible("button_fpga_upgrade", upgrade_offered_);
  ModalDialogImpl::OnWindowInit();
}

void AppVersionSetting::Upgrade() {
  skin::HWND main = WindowStack::GetInstance()->GetMainWindow();
  // Only result 1 posts kFpgaUpdatedMsg; posting queues it, so the main window acts on it after
  // Upgrade returns.
  const int result = RunFpgaUpdate(main, "<f 0>当前FPGA版本：<c #FFFFFF>" + device_fpga_version_ + "</c></f>",
                                   "<f 0>可更新到版本：<c #008FFF>" + image_version_ + "</c></f>",
                                   "<f 0> 按 <c #FF0000><f 20>OK</f></c> 更新，<c #00C0FF><f 20>ESC</f></c> 取消 </f>");
  // A restart only after a finished update.
  if (result == 1) skin::PostMessage(main, kFpgaUpdatedMsg, 0, 0);
}
