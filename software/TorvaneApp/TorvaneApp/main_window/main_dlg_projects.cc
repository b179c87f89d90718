// The main window's side of the project page: the list's cell texts, the page refresh and the
// confirmations of a deletion.
#include <fmt/printf.h>

#include "TorvaneApp/TorvaneApp/bridges/device_project_calls.h"
#include "TorvaneApp/TorvaneApp/dialogs/message_box_dlg.h"
#include "TorvaneApp/TorvaneApp/dialogs/popup_notice.h"
#include "TorvaneApp/TorvaneApp/main_window/main_dlg.h"
#include "TorvaneApp/TorvaneApp/main_window/project_manager_info.h"
#include "TorvaneApp/TorvaneApp/window/panel_keys.h"
#include "TorvaneApp/TorvaneApp/window/utility.h"
#include "platform/base/logging.h"
#include "platform/skin/list.h"

namespace {

// The head and tail frame every body shown by ShowPopupNotice in this file.
constexpr char kNoticeHead[] =
    "<Border Padding='4' BorderThickness='2' BorderBrush='#828493'><Border.Background><LinearGradientBrush "
    "StartPoint='0, 0' EndPoint='0,1'><GradientStop Color='#333539' Offset='0'/><GradientStop Color='#2C2E32' "
    "Offset='1'/></LinearGradientBrush></Border.Background><StackPanel TextBlock.FontFamily='Microsoft YaHei' "
    "TextBlock.FontSize='20' TextBlock.Foreground='White'>";
constexpr char kNoticeTail[] = "</StackPanel></Border>";
// The %s receives the project name after XmlEscape, so a name holding markup characters does not
// break the notice.
constexpr char kDeletedBody[] = "<TextBlock Padding='1, 10, 1, 10'>%s 工程删除成功!</TextBlock>";
constexpr char kNotDeletedBody[] =
    "<TextBlock Padding='1, 3, 1, 3' FontWeight='Bold'>无法删除工程%s</TextBlock><TextBlock Padding='15, 6, 30, 7' "
    "TextWrapping='Wrap'>因为工程已在Pelmar软件中打开。</TextBlock><Border Height='1' Background='#000000' "
    "/><TextBlock Padding='1, 3, 1, 3' >请关闭工程并重试。</TextBlock>";
constexpr char kAllDeletedBody[] = "<TextBlock Padding='1, 10, 1, 10'>所有工程已被删除!</TextBlock>";
constexpr char kAllNotDeletedBody[] =
    "<TextBlock Padding='1, 3, 1, 3' FontWeight='Bold'>无法删除所有工程</TextBlock><TextBlock Padding='15, 6, 30, "
    "7' TextWrapping='Wrap'>因为部分工程已在Pelmar软件中打开。</TextBlock><Border Height='1' Background='#000000' "
    "/><TextBlock Padding='1, 3, 1, 3' >请关闭工程并重试。</TextBlock>";

// Concatenates head, body and tail.
std::string Notice(const std::string& body) { return kNoticeHead + body + kNoticeTail; }

}  // namespace

// total_size_text_ is kept for the delete-all confirmation. Clearing the cache makes GetItemText
// fetch each row's info again.
void MainDlg::RefreshProjectPage() {
  CHECK_OR_RETURN(project_manager_page_info_ctrl_, );
  project_manager_page_info_ctrl_->Refresh(true);
  total_size_text_ = project_manager_page_info_ctrl_->TotalSizeText();
  // The sizes were just measured again: the rows take them, not the texts first shown.
  project_infos_.Clear();
  project_count_text_.clear();
}

void MainDlg::OnProjectSelected() {
  if (DEBUG_CHECK(project_manager_page_info_ctrl_)) project_manager_page_info_ctrl_->TakeSelection();
}

// Answers only for rows of the list named project_list. Column 0 gives the one-based row number
// (item 0 gives "1"), column 1 the name and column 2 the size. Other columns give FontText of an
// empty text. Infos are cached by name, and a miss is filled from the page control.
std::string MainDlg::GetItemText(skin::CControlUI* control, int item, int column) {
  auto* row = dynamic_cast<skin::CListTextElementUI*>(control);
  if (row == nullptr || row->GetOwner() == nullptr || row->GetOwner()->GetName() != "project_list") return "";
  if (project_manager_page_info_ctrl_ == nullptr) return "";
  int count = 0;
  // The item is checked against the workspace's project count. A failed count read yields an empty
  // text.
  if (WorkspaceGetProjectCount(&count) == 0 || item < 0 || item >= count) return "";
  std::string name;
  if (WorkspaceGetProjectName(static_cast<unsigned>(item), &name) == 0) return "";
  project_manager_page_info_ctrl_->SetRowName(item, name);
  ProjectInfo info;
  // A project whose info cannot be fetched shows an empty cell rather than stale values.
  if (!project_infos_.Find(name, &info)) {
    if (!project_manager_page_info_ctrl_->GetProjectInfo(name, &info)) return "";
    project_infos_.Add(info);
  }
  std::string text;
  if (column == 0) {
    text = fmt::sprintf("%d", item + 1);
  } else if (column == 1) {
    text = info.name;
  } else if (column == 2) {
    text = info.size;
  }
  return FontText(text, 2);
}

// Asks about the selected project and shows its name and size. The dialog stands next to soft key
// 0 when that key's rect is known. It ignores F1's release.
void MainDlg::ConfirmDeleteProject() {
  CHECK_OR_RETURN(project_manager_page_info_ctrl_, );
  const std::string name = project_manager_page_info_ctrl_->GetSelectedName();
  if (name.empty()) return;
  ProjectInfo info;
  // The cache is filled first, so the dialog can show the size without a second fetch.
  if (!project_infos_.Find(name, &info) && project_manager_page_info_ctrl_->GetProjectInfo(name, &info)) {
    project_infos_.Add(info);
  }
  MessageBoxDlg dialog(0, ColorFontText("确认删除该工程?", 8, kWhite),
                       ColorFontText("名称：", 8, kGrey) + ColorFontText(name, 10, kGrey),
                       ColorFontText("大小：", 8, kGrey) + ColorFontText(info.size, 10, kGrey));
  dialog.set_last_function_key(kPanelKeyF1);
  dialog.set_main_dlg(this);
  skin::RECT anchor;
  const int result = GetSoftKeyRect(0, &anchor) ? dialog.DoModal(hwnd_, &anchor) : dialog.DoModal(hwnd_);
  // Only result 1 deletes.
  if (result != 1) return;
  // The cache entry goes before the attempt, whatever its outcome.
  project_infos_.Remove(name);
  const bool deleted = project_manager_page_info_ctrl_->DeleteProject(name);
  // A notice shows either way. The disk capacity and the page are refreshed only after a deletion
  // succeeds.
  ShowPopupNotice(hwnd_, Notice(fmt::sprintf(deleted ? kDeletedBody : kNotDeletedBody, XmlEscape(name))));
  if (!deleted) return;
  UpdateDiskCapacity(false);
  RefreshProjectPage();
}

// A failed count read shows 0. The size shown is total_size_text_ as the last RefreshProjectPage
// left it. The dialog uses soft key 1 and ignores the release of the key after F1.
void MainDlg::ConfirmDeleteAllProjects() {
  CHECK_OR_RETURN(project_manager_page_info_ctrl_, );
  int count = 0;
  if (WorkspaceGetProjectCount(&count) == 0) count = 0;
  MessageBoxDlg dialog(1, ColorFontText("确认删除所有工程?", 8, kWhite),
                       ColorFontText("共", 8, kGrey) + ColorFontText(fmt::sprintf(" %u ", count), 10, kGrey) +
                           ColorFontText("个工程", 8, kGrey),
                       ColorFontText("大小：", 8, kGrey) + ColorFontText(total_size_text_, 10, kGrey));
  dialog.set_last_function_key(kPanelKeyF1 + 1);
  dialog.set_main_dlg(this);
  skin::RECT anchor;
  const int result = GetSoftKeyRect(1, &anchor) ? dialog.DoModal(hwnd_, &anchor) : dialog.DoModal(hwnd_);
  if (result != 1) return;
  const bool deleted = project_manager_page_info_ctrl_->DeleteAllProjects();
  // Names of deleted projects may come again with new recordings.
  if (deleted) project_infos_.Clear();
  ShowPopupNotice(hwnd_, Notice(deleted ? kAllDeletedBody : kAllNotDeletedBody));
  if (!deleted) return;
  UpdateDiskCapacity(false);
  RefreshProjectPage();
}
