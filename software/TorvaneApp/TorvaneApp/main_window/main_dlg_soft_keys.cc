// The main window's soft keys and pages: the soft-key menu and its commands, the dialogs the keys
// open, page selection and the channel page's navigation.
#include <fmt/format.h>
#include <fmt/printf.h>
#include <tinyxml.h>

#include "TorvaneApp/TorvaneApp/bridges/device_project_calls.h"
#include "TorvaneApp/TorvaneApp/dialogs/app_version_setting.h"
#include "TorvaneApp/TorvaneApp/dialogs/baudrate_info.h"
#include "TorvaneApp/TorvaneApp/dialogs/config_failure_notice.h"
#include "TorvaneApp/TorvaneApp/dialogs/datetime_info_dlg.h"
#include "TorvaneApp/TorvaneApp/dialogs/modal_message_dlg.h"
#include "TorvaneApp/TorvaneApp/dialogs/network_config_info.h"
#include "TorvaneApp/TorvaneApp/dialogs/osc_config_info.h"
#include "TorvaneApp/TorvaneApp/dialogs/samplerate_info.h"
#include "TorvaneApp/TorvaneApp/main_window/channel_info.h"
#include "TorvaneApp/TorvaneApp/main_window/main_dlg.h"
#include "TorvaneApp/TorvaneApp/main_window/main_dlg_internal.h"
#include "TorvaneApp/TorvaneApp/main_window/project_manager_info.h"
#include "TorvaneApp/TorvaneApp/window/panel_keys.h"
#include "TorvaneApp/TorvaneApp/window/window_stack.h"
#include "platform/base/logging.h"
#include "platform/skin/container.h"
#include "platform/skin/controls.h"
#include "platform/skin/user.h"

using main_dlg_internal::ReadStatus;

namespace {

// ARGB text colours for the label of a soft key that has a logo, pressed and released.
constexpr uint32_t kPressedTextColor = 0xFF41A6F8;
constexpr uint32_t kReleasedTextColor = 0xFFFFFFFF;

}  // namespace

// Only indexes from 0 to kPageSize - 1 have a rect, and the rect copied is the button's position.
bool MainDlg::GetSoftKeyRect(int index, skin::RECT* rect) {
  if (index < 0 || index >= kPageSize) return false;
  CHECK_OR_RETURN(rect, false);
  skin::CControlUI* button = buttons_[index];
  CHECK_OR_RETURN(button, false);
  *rect = button->GetPos();
  return true;
}

bool MainDlg::IsSoftKeyEnabled(int index) const {
  MenuItem* item = FindEntryBySlot(index);
  return item != nullptr && item->enabled();
}

// Returns the first visible entry whose slot matches, or nullptr. A slot is not the same as a
// position in visible_.
MenuItem* MainDlg::FindEntryBySlot(int slot) const {
  for (MenuItem* item : visible_) {
    if (item->slot() == slot) return item;
  }
  return nullptr;
}

// Sends a left-button press to the centre of the key's button, so a panel key takes the same path
// as a click. A button spanning 100 to 198 across is pressed at x 149.
void MainDlg::OnFunctionKeyDown(int key) {
  const int index = key - kPanelKeyF1;
  skin::RECT rect;
  if (!GetSoftKeyRect(index, &rect)) return;
  const int x = (rect.left + rect.right) / 2;
  const int y = (rect.top + rect.bottom) / 2;
  SendMessage(skin::WM_LBUTTONDOWN, skin::MK_LBUTTON, skin::MAKELPARAM(x, y));
  ShowSoftKeyPressed(index, true);
}

// The matching release at the same centre ends the synthetic click.
void MainDlg::OnFunctionKeyUp(int key) {
  const int index = key - kPanelKeyF1;
  skin::RECT rect;
  if (!GetSoftKeyRect(index, &rect)) return;
  const int x = (rect.left + rect.right) / 2;
  const int y = (rect.top + rect.bottom) / 2;
  SendMessage(skin::WM_LBUTTONUP, 0, skin::MAKELPARAM(x, y));
  ShowSoftKeyPressed(index, false);
}

// This indexes visible_ by position, while UpdateSoftKeys places entries by slot. Only entries
// with a logo change their look.
void MainDlg::ShowSoftKeyPressed(int index, bool pressed) {
  // The window may have gone while the click ran (the close button).
  if (hwnd_ == nullptr) return;
  if (index < 0 || index >= static_cast<int>(visible_.size())) return;
  MenuItem* item = visible_[index];
  if (!item->logo()) return;
  // Control names are one-based: index 0 gives button_control_text_f1.
  auto* label = m_PaintManager.FindControl(fmt::sprintf("button_control_text_f%d", index + 1));
  auto* image = m_PaintManager.FindControl(fmt::sprintf("button_control_img_f%d", index + 1));
  if (label != nullptr) label->SetTextColor(pressed ? kPressedTextColor : kReleasedTextColor);
  if (image != nullptr) image->SetBkImage(pressed ? item->pushed() : item->path());
}

// The order matters. The texts must be set before UpdateSoftKeys copies them into the buttons, and
// the back callbacks must reach the new page's back entry.
void MainDlg::RefreshMenu() {
  menu_.BuildPage();
  visible_ = menu_.GetVisible();
  UpdateEntryTexts();
  HandOverBackCallbacks();
  UpdateSoftKeys();
}

// The status is read once for all entries, and a failed read counts as not recording. main and
// channel gain a ">>" prefix on their own page. samplerate and oscconfig are enabled only for
// channels below wave_channel_count_.
void MainDlg::UpdateEntryTexts() {
  unsigned status = 0;
  const bool status_read = ReadStatus(&status);
  const int page = current_page();
  for (MenuItem* item : visible_) {
    const std::string& id = item->id();
    const std::string file_name = item->element() != nullptr && item->element()->Attribute("name") != nullptr
                                      ? item->element()->Attribute("name")
                                      : "";
    if (id == "device_run") {
      item->set_name(stopping_.load() || (status_read && (status & kDeviceStatusRecording) != 0) ? "停止" : "运行");
    } else if (id == "main") {
      item->set_name(page == kMainPage ? ">>" + file_name : file_name);
    } else if (id == "channel") {
      item->set_name(page == kChannelPage ? ">>" + file_name : file_name);
    } else if (id == "samplerate" || id == "oscconfig") {
      item->set_enabled(current_channel_ < wave_channel_count_);
    } else if (id == "configenable") {
      item->set_name(IsChannelEnabled(current_channel_) ? "禁用" : "启用");
    } else if (id == "config") {
      // The channel shown is one-based: current_channel_ 2 shows CH3.
      item->set_name(fmt::sprintf("配置<n><c #%08x><f %u>(CH%d)</f></c>", 0x7FE939u, 15u, current_channel_ + 1));
    } else if (id == "networkservice") {
      item->set_name(network_sharing_ ? "关闭共享" : "开启共享");
    }
  }
}

// Every queued callback goes, as a run-once callback, to the first visible back entry, and then
// the queue is cleared. On a page with no back entry they stay queued for a later RefreshMenu.
void MainDlg::HandOverBackCallbacks() {
  if (back_callbacks_.empty()) return;
  for (MenuItem* item : visible_) {
    if (item->kind() != MenuItem::kBack) continue;
    for (const BackCallbacks::Callback& callback : back_callbacks_.callbacks()) item->AddOnce(callback);
    back_callbacks_.Clear();
    return;
  }
}

// A key whose controls are missing is skipped. An empty or disabled slot is blanked and disabled.
// An entry without a logo shows its name on the button. An entry with a logo shows label and
// image.
void MainDlg::UpdateSoftKeys() {
  for (int n = 1; n <= kPageSize; ++n) {
    skin::CControlUI* button = m_PaintManager.FindControl(fmt::sprintf("button_f%d", n));
    skin::CControlUI* label = m_PaintManager.FindControl(fmt::sprintf("button_control_text_f%d", n));
    skin::CControlUI* image = m_PaintManager.FindControl(fmt::sprintf("button_control_img_f%d", n));
    if (!DEBUG_CHECK(button) || !DEBUG_CHECK(label) || !DEBUG_CHECK(image)) continue;
    MenuItem* item = FindEntryBySlot(n - 1);
    if (item == nullptr || !item->enabled()) {
      button->SetText("");
      button->SetEnabled(false);
      label->SetVisible(false);
      image->SetVisible(false);
      continue;
    }
    button->SetEnabled(true);
    if (!item->logo()) {
      button->SetText(item->name());
      label->SetVisible(false);
      image->SetVisible(false);
      continue;
    }
    button->SetText("");
    label->SetVisible(true);
    image->SetVisible(true);
    // A key left while pressed (its click changed the page) shows released.
    label->SetTextColor(kReleasedTextColor);
    label->SetText(item->name());
    image->SetBkImage(item->path());
    // An up entry puts the image on top (7 to 31) and the label below (41 to 65). Other entries
    // put them the other way round.
    const skin::RECT label_pos = item->direction_up() ? skin::RECT{0, 41, 98, 65} : skin::RECT{0, 7, 98, 31};
    const skin::RECT image_pos = item->direction_up() ? skin::RECT{38, 7, 60, 31} : skin::RECT{38, 41, 60, 65};
    const bool label_below = label->GetFixedXY().top > image->GetFixedXY().top;
    const bool tops_equal = label->GetFixedXY().top == image->GetFixedXY().top;
    // Positions are reset only when the current layout disagrees with the direction or both tops
    // are equal. For an up entry with the label's top at 41 and the image's at 7, label_below is
    // already true and nothing moves.
    if (label_below != item->direction_up() || tops_equal) {
      label->SetAttribute("pos",
                          fmt::format("{},{},{},{}", label_pos.left, label_pos.top, label_pos.right, label_pos.bottom));
      image->SetAttribute("pos",
                          fmt::format("{},{},{},{}", image_pos.left, image_pos.top, image_pos.right, image_pos.bottom));
    }
  }
}

// Steps run in order: the gate, the entry's own Execute, the state change, the menu rebuild, then
// any dialog, so a dialog opens over the refreshed keys. The id is a copy, so later steps do not
// read the entry after RefreshMenu has replaced visible_.
void MainDlg::OnSoftKey(int index) {
  MenuItem* item = FindEntryBySlot(index);
  if (item == nullptr || !item->enabled()) return;
  const std::string id = item->id();
  if (!CanExecute(id)) return;
  item->Execute();
  ExecuteCommand(id);
  RefreshMenu();
  ExecuteDialogCommand(id, index);
}

// Only projectmanager is gated. It is refused while a run records or is stopping.
bool MainDlg::CanExecute(const std::string& id) {
  if (id != "projectmanager") return true;
  unsigned status = 0;
  if (stopping_.load() || (ReadStatus(&status) && (status & kDeviceStatusRecording) != 0)) {
    ShowNotice("设备正在运行，禁用工程管理");
    return false;
  }
  return true;
}

// config and projectmanager queue back callbacks here, and the RefreshMenu that OnSoftKey calls
// next hands them over. projectmanager sets one local client, and its back entry sets it to zero
// again.
void MainDlg::ExecuteCommand(const std::string& id) {
  if (id == "main") {
    SelectPage(kMainPage);
  } else if (id == "channel") {
    SelectPage(kChannelPage);
    RefreshChannelPage();
    ReloadChannelPage();  // the layout follows the channel shown, as after a channel step
  } else if (id == "device_run") {
    ToggleRecording();
    ShowDeviceIcon();
  } else if (id == "configenable") {
    ToggleChannelEnable();
    ReloadChannelPage();
  } else if (id == "config") {
    AddBackToMainPage();
    SelectPage(kChannelPage);
    RefreshChannelPage();
    ReloadChannelPage();
  } else if (id == "projectmanager") {
    AddBackToMainPage();
    AddBackToClientCount();
    SetLocalClient(1);
    SelectPage(kProjectPage);
    RefreshProjectPage();
  } else if (id == "networkservice") {
    ToggleSharing();
    ShowSharingIcon();
  }
}

namespace {

// Opens a dialog from soft key `index`: it ignores that key's release, knows the main window and
// stands beside the key.
template <typename Dialog>
int OpenFromSoftKey(Dialog& dialog, MainDlg* main_dlg, int index) {
  dialog.set_last_function_key(index + kPanelKeyF1);
  dialog.set_main_dlg(main_dlg);
  skin::RECT rect;
  // Without a known rect for the key, the dialog opens at its default place.
  if (main_dlg->GetSoftKeyRect(index, &rect)) return dialog.DoModal(main_dlg->GetHWND(), &rect);
  return dialog.DoModal(main_dlg->GetHWND());
}

}  // namespace

// Runs after RefreshMenu, so a channel step and its dialogs see the new menu.
void MainDlg::ExecuteDialogCommand(const std::string& id, int index) {
  if (id == "prev_channel" || id == "next_channel") {
    StepChannel(id == "next_channel");
  } else if (id == "baudrate") {
    BaudrateInfo dialog;
    dialog.set_channel(current_channel_);
    OpenFromSoftKey(dialog, this, index);
  } else if (id == "samplerate") {
    SamplerateInfo dialog;
    dialog.set_channel(current_channel_);
    OpenFromSoftKey(dialog, this, index);
    // The sample rate can change the channel page's layout, so it is reloaded after the dialog
    // closes.
    ReloadChannelPage();
  } else if (id == "oscconfig") {
    OscConfigInfo dialog;
    dialog.set_channel(current_channel_);
    OpenFromSoftKey(dialog, this, index);
  } else if (id == "ipconfig") {
    NetworkConfigInfo dialog;
    OpenFromSoftKey(dialog, this, index);
  } else if (id == "about") {
    AppVersionSetting dialog;
    OpenFromSoftKey(dialog, this, index);
  } else if (id == "device_run") {
    // Shows a wait dialog only if the toggle began a stop. OnRecordStopped closes it by posting
    // kCloseDialogMsg to the top window.
    if (stopping_.load()) {
      ModalMessageDlg dialog("正在停止设备");
      dialog.set_main_dlg(this);
      dialog.DoModal(hwnd_);
    }
  } else if (id == "datetime") {
    DateTimeInfoDlg dialog;
    OpenFromSoftKey(dialog, this, index);
  } else if (id == "rtinfo") {
    DeviceRTInfo dialog(power_);
    OpenFromSoftKey(dialog, this, index);
  } else if (id == "aboutcompany") {
    AboutCompanyDlg dialog;
    OpenFromSoftKey(dialog, this, index);
  } else if (id == "delproject") {
    if (DEBUG_CHECK(project_manager_page_info_ctrl_)) project_manager_page_info_ctrl_->ActivateSelected();
  } else if (id == "delallprojects") {
    ConfirmDeleteAllProjects();
  }
}

void MainDlg::AddBackToMainPage() {
  back_callbacks_.Add(BackCallbacks::Make([this](MenuItem*) { SelectPage(kMainPage); }));
}

void MainDlg::AddBackToClientCount() {
  back_callbacks_.Add(BackCallbacks::Make([this](MenuItem*) { SetLocalClient(0); }));
}

void MainDlg::SetLocalClient(int count) { services_->SetLocalClient(count); }

// Pages and channels.

int MainDlg::current_page() { return tabs_ != nullptr ? tabs_->GetCurSel() : kMainPage; }

// Page numbers of 3 or more are ignored.
void MainDlg::SelectPage(int page) {
  CHECK_OR_RETURN(tabs_, );
  if (page < 3) tabs_->SelectItem(page);
}

// The main page repaints its root and the channel page refreshes its contents. The project page is
// left as it is.
void MainDlg::RefreshCurrentPage() {
  switch (current_page()) {
    case kMainPage:
      if (DEBUG_CHECK(m_PaintManager.GetRoot())) m_PaintManager.GetRoot()->Invalidate();
      break;
    case kChannelPage:
      RefreshChannelPage();
      break;
    default:
      break;
  }
}

void MainDlg::RefreshChannelPage() {
  CHECK_OR_RETURN(channel_page_info_ctrl_, );
  channel_page_info_ctrl_->ShowChannelIndex();
  channel_page_info_ctrl_->ShowStatistics();
  channel_page_info_ctrl_->RefreshFrames();
}

// Unlike RefreshChannelPage, this also recomputes the layout and repaints.
void MainDlg::ReloadChannelPage() {
  CHECK_OR_RETURN(channel_page_info_ctrl_, );
  channel_page_info_ctrl_->UpdateLayout();
  channel_page_info_ctrl_->RefreshFrames();
  channel_page_info_ctrl_->Invalidate();
}

// Wraps over channels 0 to 7: up from 7 gives 0, and down from 0 gives 7. The menu is rebuilt
// because the config entry shows the channel.
void MainDlg::StepChannel(bool up) {
  if (up) {
    current_channel_ = current_channel_ > 6 ? 0 : current_channel_ + 1;
  } else {
    current_channel_ = current_channel_ < 1 ? 7 : current_channel_ - 1;
  }
  RefreshMenu();
  RefreshCurrentPage();
}

// On the project page only the selection moves. On any other page the channel steps, and the
// layout is reloaded only on the channel page.
void MainDlg::Previous() {
  const int page = current_page();
  if (page == kProjectPage) {
    if (DEBUG_CHECK(project_manager_page_info_ctrl_)) project_manager_page_info_ctrl_->SelectPrevious();
    return;
  }
  StepChannel(false);
  if (page == kChannelPage) ReloadChannelPage();
}

void MainDlg::Next() {
  const int page = current_page();
  if (page == kProjectPage) {
    if (DEBUG_CHECK(project_manager_page_info_ctrl_)) project_manager_page_info_ctrl_->SelectNext();
    return;
  }
  StepChannel(true);
  if (page == kChannelPage) ReloadChannelPage();
}

// Steps once at the press, then starts the repeat timer. The window stack's push count at the
// press is kept in repeat_pushes_.
void MainDlg::OnUpKeyDown() {
  Previous();
  repeat_pushes_ = WindowStack::GetInstance()->pushes();
  skin::SetTimer(hwnd_, kPrevRepeatTimer, kKeyRepeatMs, &TimerProc);
}

void MainDlg::OnUpKeyUp() { skin::KillTimer(hwnd_, kPrevRepeatTimer); }

void MainDlg::OnDownKeyDown() {
  Next();
  repeat_pushes_ = WindowStack::GetInstance()->pushes();
  skin::SetTimer(hwnd_, kNextRepeatTimer, kKeyRepeatMs, &TimerProc);
}

void MainDlg::OnDownKeyUp() { skin::KillTimer(hwnd_, kNextRepeatTimer); }

// On the main page this toggles the current channel and repaints the tabs. On the project page it
// activates the selected row.
void MainDlg::OnActivateKey() {
  if (current_page() == kMainPage) {
    ToggleChannelEnable();
    RefreshMenu();
    if (tabs_ != nullptr) tabs_->Invalidate();
  } else if (current_page() == kProjectPage) {
    if (DEBUG_CHECK(project_manager_page_info_ctrl_)) project_manager_page_info_ctrl_->ActivateSelected();
  }
}

// 255 sets all eight channel bits, the mask that IsChannelEnabled builds one bit at a time. A
// failed read changes nothing. The selector is set again before the write, so the write covers all
// eight channels whatever the read left in it.
void MainDlg::ToggleChannelEnable() {
  if (current_channel_ < 0 || current_channel_ > 7) return;
  _PELMAR_CONFIG config{};
  config.selector = 255;
  if (DeviceGetConfig(&config) == 0) return;
  uint8_t& enable = config.can[current_channel_].enable;
  enable = enable == 0 ? 1 : 0;
  config.selector = 255;
  // Refused while recording: the run keeps the channels it started with.
  if (DeviceSetConfig(config) == 0) ShowConfigFailureNotice(hwnd_);
}

// Asks only for the one channel's bit: channel 2 gives selector 4. An out-of-range channel or a
// failed read gives false.
bool MainDlg::IsChannelEnabled(int channel) {
  if (channel < 0 || channel > 7) return false;
  _PELMAR_CONFIG config{};
  config.selector = 1u << channel;
  if (DeviceGetConfig(&config) == 0) return false;
  return config.can[channel].enable != 0;
}
