/*
 * Drives the project page from the workspace calls. Refresh rebuilds or trims the list rows and
 * copies each row's project name into row_names_, which is what deletion later goes by. The page
 * keeps its own selected_ index, and Refresh, SelectNext, SelectPrevious and the delete calls push
 * it to the list. A size is the top-level files of the project's folder in root 0, plus the raw
 * waveform files reached through disk links in every root, and it is cached in sizes_ by name.
 * Deletion asks the host about recording first, then the workspace, then refreshes.
 */
#include "TorvaneApp/TorvaneApp/main_window/project_manager_info.h"

#include <fmt/printf.h>
#include <strings.h>

#include <set>

#include "TorvaneApp/TorvaneApp/bridges/device_project_calls.h"
#include "TorvaneApp/TorvaneApp/config/app_config_document.h"
#include "TorvaneApp/TorvaneApp/main_window/main_dlg_internal.h"
#include "TorvaneApp/TorvaneApp/main_window/page_host.h"
#include "communication/disk_link_target.h"
#include "platform/base/logging.h"
#include "platform/os/directory.h"
#include "platform/os/file.h"
#include "platform/os/path.h"
#include "platform/os/shell_file_operation.h"
#include "platform/os/text.h"
#include "platform/skin/dialog_builder.h"
#include "platform/skin/list.h"
#include "platform/skin/paint_manager.h"

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = kKiB * 1024;
// Entry names passed to DiskLinkTargetNames, once for every root, when a project's raw files are
// counted.
constexpr char kRawFiles[2][16] = {"wave0.bin@disk0", "wave1.bin@disk1"};

// The size of a plain file; nullopt when there is none.
std::optional<uint64_t> FileSize(const std::string& path) {
  const os::DWORD attributes = os::GetFileAttributes(path);
  // A missing path or a folder gives no size before any handle is opened.
  if (attributes == os::INVALID_FILE_ATTRIBUTES || (attributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  // Sharing read and write lets the file be opened while another handle is writing it.
  os::ScopedHandle file(os::CreateFile(path, os::GENERIC_READ, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE,
                                       os::OPEN_EXISTING, os::FILE_ATTRIBUTE_NORMAL));
  int64_t size = 0;
  // A failed open, a failed size query or a negative size all count as no file.
  if (!file.IsValid() || !os::GetFileSizeEx(file.get(), &size) || size < 0) return std::nullopt;
  return static_cast<uint64_t>(size);
}

bool IsFolder(const std::string& path) {
  const os::DWORD attributes = os::GetFileAttributes(path);
  return attributes != os::INVALID_FILE_ATTRIBUTES && (attributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Only an absolute data-disk folder named "pelmar" is ever emptied whole.
bool IsPelmarRoot(const std::string& root) {
  constexpr char kTail[] = "\\pelmar\\";
  constexpr size_t kTailLength = sizeof(kTail) - 1;
  // Needs "X:\" at the front and "\pelmar\" at the end, case-insensitively, with the drive's
  // backslash shared by both; "D:\pelmar\" is 10 characters, exactly 2 + 8, and passes, while
  // "D:\pelmar" without the last backslash and any relative path fail.
  if (root.size() < 2 + kTailLength || root[1] != ':' || root[2] != '\\') return false;
  const char letter = root[0];
  if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return false;
  return strcasecmp(root.c_str() + root.size() - kTailLength, kTail) == 0;
}

}  // namespace

ProjectManagerInfo::ProjectManagerInfo(skin::CPaintManagerUI* manager, IPageHost* main_dlg,
                                       const AppConfigDocument* config)
    : main_dlg_(main_dlg), config_(config) {
  // With a null manager no children are built, so List() finds nothing, and Refresh and
  // ActivateSelected return early.
  if (manager != nullptr) skin::CDialogBuilder().Create("project_info.xml", nullptr, manager, this);
}

void* ProjectManagerInfo::GetInterface(const std::string& name) {
  if (name == "ProjectManagerInfo") return this;
  return skin::CContainerUI::GetInterface(name);
}

// Null when "project_list" is missing or is not a list.
skin::CListUI* ProjectManagerInfo::List() { return dynamic_cast<skin::CListUI*>(FindControl("project_list")); }

std::vector<std::string> ProjectManagerInfo::Roots() const {
  std::vector<std::string> roots;
  if (config_ == nullptr) return roots;
  // Four configured slots; skipping the empty ones means root 0 of the result is the first
  // non-empty slot.
  std::string configured[4];
  config_->GetDiskRoots(configured);
  for (const std::string& root : configured) {
    if (!root.empty()) roots.push_back(root);
  }
  return roots;
}

// The list.

void ProjectManagerInfo::Refresh(bool rebuild) {
  skin::CListUI* project_list = List();
  CHECK_OR_RETURN(project_list, );
  project_list->SetColumnTextStyle(0, skin::DT_CENTER | skin::DT_VCENTER | skin::DT_SINGLELINE);
  project_list->SetColumnTextStyle(1, skin::DT_CENTER | skin::DT_VCENTER | skin::DT_SINGLELINE);
  project_list->SetColumnTextStyle(2, skin::DT_RIGHT | skin::DT_VCENTER | skin::DT_SINGLELINE);
  bool changed = false;
  WorkspaceRefresh(&changed);
  int count = 0;
  // A failing count call (0) or a negative count both mean no projects.
  if (WorkspaceGetProjectCount(&count) == 0 || count < 0) count = 0;

  // Rebuilt rows are created empty at kRowHeight; their texts are not set here.
  if (rebuild) {
    project_list->RemoveAll();
    for (int i = 0; i < count; ++i) {
      auto* list_element = new skin::CListTextElementUI;
      list_element->SetFixedHeight(kRowHeight);
      project_list->Add(list_element);
    }
    selected_ = 0;
  } else {
    // Without rebuild, rows are only ever removed, never added, so new projects get rows only on a
    // rebuild.
    if (changed) {
      while (project_list->GetCount() > count) {
        project_list->Remove(project_list->GetItemAt(project_list->GetCount() - 1));
      }
    }
    // Keeps the selection inside the rows: with 3 rows and selected_ 5 it becomes 2, and with no
    // rows it becomes -1.
    const int last = project_list->GetCount() - 1;
    if (selected_ > last) selected_ = last;
  }
  // Each row keeps the raw name of the project it shows; deletion goes by it.
  row_names_.assign(static_cast<size_t>(project_list->GetCount()), std::string());
  // Row i takes workspace project i, so a row and its name stay aligned by index.
  for (size_t i = 0; i < row_names_.size(); ++i) WorkspaceGetProjectName(static_cast<unsigned>(i), &row_names_[i]);
  project_list->Invalidate();
  project_list->SelectItem(selected_, true);
}

void ProjectManagerInfo::SelectNext() {
  skin::CListUI* project_list = List();
  const int rows = project_list != nullptr ? project_list->GetCount() : 0;
  // Wraps from the last row to 0; with no rows it stays 0.
  selected_ = selected_ + 1 >= rows ? 0 : selected_ + 1;
  Refresh(false);
}

void ProjectManagerInfo::SelectPrevious() {
  skin::CListUI* project_list = List();
  const int rows = project_list != nullptr ? project_list->GetCount() : 0;
  // Wraps from row 0 to the last row; with no rows this gives -1, which Refresh then leaves at -1.
  selected_ = selected_ <= 0 ? rows - 1 : selected_ - 1;
  Refresh(false);
}

void ProjectManagerInfo::ActivateSelected() {
  skin::CListUI* project_list = List();
  CHECK_OR_RETURN(project_list, );
  // A selection of -1, for example after the list emptied, activates nothing.
  if (selected_ < 0 || selected_ >= project_list->GetCount()) return;
  if (skin::CControlUI* row = project_list->GetItemAt(selected_)) row->Activate();
}

void ProjectManagerInfo::TakeSelection() {
  if (skin::CListUI* project_list = List()) selected_ = project_list->GetCurSel();
}

void ProjectManagerInfo::SetRowName(int row, const std::string& name) {
  if (row < 0) return;
  // Grows the vector to cover `row`: row 5 with 3 names gives size 6, with rows 3 and 4 empty.
  if (static_cast<size_t>(row) >= row_names_.size()) row_names_.resize(static_cast<size_t>(row) + 1);
  row_names_[static_cast<size_t>(row)] = name;
}

std::string ProjectManagerInfo::GetSelectedName() const {
  if (selected_ < 0 || static_cast<size_t>(selected_) >= row_names_.size()) return "";
  return row_names_[static_cast<size_t>(selected_)];
}

// Sizes.

bool ProjectManagerInfo::GetProjectInfo(const std::string& name, ProjectInfo* info) {
  CHECK_OR_RETURN(info, false);
  // The name is set even for a project never sized; the size reads kUnknownSize until
  // ComputeProjectSize has cached it.
  info->name = name;
  auto found = sizes_.find(name);
  info->size = found != sizes_.end() ? SizeText(found->second) : kUnknownSize;
  return true;
}

uint64_t ProjectManagerInfo::ComputeProjectSize(const std::string& name) {
  const std::vector<std::string> roots = Roots();
  uint64_t total = 0;
  if (!roots.empty() && !name.empty()) {
    os::WIN32_FIND_DATA data;
    // Only the folder's direct files in root 0 are summed; subfolders are skipped and not entered.
    // The size is rebuilt from its halves: high 1 and low 5 give 4294967301.
    os::HANDLE find = os::FindFirstFile(roots[0] + name + "\\*.*", &data);
    if (find != os::INVALID_HANDLE_VALUE) {
      do {
        if ((data.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        total += (uint64_t{data.nFileSizeHigh} << 32) + data.nFileSizeLow;
      } while (os::FindNextFile(find, &data));
      os::FindClose(find);
    }
    // Each real raw file once, wherever a configured root holds it (roots may repeat).
    std::set<std::string> counted;
    // Both the current and the earlier link target in every root are tried; a file with no size or
    // no host path adds nothing, and the set keyed by host path stops a file reached twice from
    // being counted twice.
    for (const char* entry : kRawFiles) {
      for (const std::string& root : roots) {
        const comm::DiskLinkTargets targets = comm::DiskLinkTargetNames(root, name, entry);
        for (const std::string& path : {targets.current, targets.earlier}) {
          if (path.empty()) continue;
          std::optional<uint64_t> size = FileSize(path);
          std::optional<std::string> host = os::ToHostPath(path);
          if (size && host && counted.insert(*host).second) total += *size;
        }
      }
    }
  }
  // Cached even when 0, as for an empty name or no configured roots.
  sizes_[name] = total;
  return total;
}

std::string ProjectManagerInfo::TotalSizeText() {
  int count = 0;
  if (WorkspaceGetProjectCount(&count) == 0) count = 0;
  uint64_t total = 0;
  // Re-sizes every project, refreshing the whole cache; names whose lookup returns 0 are skipped.
  for (int i = 0; i < count; ++i) {
    std::string name;
    if (WorkspaceGetProjectName(static_cast<unsigned>(i), &name) != 0) total += ComputeProjectSize(name);
  }
  return SizeText(total);
}

std::string ProjectManagerInfo::SizeText(uint64_t bytes) {
  const double value = static_cast<double>(bytes);
  // 512 bytes gives "0.500 KB", 1048576 gives "1.000 MB", and kGiB bytes gives "1.000 GB".
  if (bytes < kMiB) return fmt::sprintf("%.3f %s", value / kKiB, "KB");
  if (bytes < main_dlg_internal::kGiB) return fmt::sprintf("%.3f %s", value / kMiB, "MB");
  return fmt::sprintf("%.3f %s", value / main_dlg_internal::kGiB, "GB");
}

// Deletion.

bool ProjectManagerInfo::DeleteProject(const std::string& name) {
  if (name.empty()) return false;
  // Without a host nothing is deleted, just as while recording.
  if (main_dlg_ == nullptr || main_dlg_->IsRecordingBusy()) {
    LOG(WARNING) << "project " << name << " not deleted: the device records";
    return false;
  }
  // The open project is closed and skips the folder check; any other name must be a folder in root
  // 0.
  if (name == ProjectGetName()) {
    ProjectCloseCurrent();
  } else {
    const std::vector<std::string> roots = Roots();
    if (roots.empty() || !IsFolder(roots[0] + name)) {
      LOG(WARNING) << "project " << name << " not found on the data disk";
      return false;
    }
  }
  skin::CListUI* project_list = List();
  // Read before the delete: if the last row is the one removed, the selection moves up one (4
  // rows, row 3 selected, becomes 2), and removing the only row leaves -1.
  const int last = project_list != nullptr ? project_list->GetCount() - 1 : -1;
  const bool deleted = WorkspaceDeleteProject(name) != 0;
  if (deleted && selected_ == last) --selected_;
  Refresh(false);
  return deleted;
}

bool ProjectManagerInfo::DeleteAllProjects() {
  if (main_dlg_ == nullptr || main_dlg_->IsRecordingBusy()) {
    LOG(WARNING) << "projects not deleted: the device records";
    return false;
  }
  // The open project is closed even when the workspace then fails to delete.
  ProjectCloseCurrent();
  const bool deleted = WorkspaceDeleteAll() != 0;
  if (deleted) {
    std::set<std::string> emptied;
    for (const std::string& root : Roots()) {
      // Only "pelmar" roots, each emptied once regardless of case, so "D:\pelmar\" and
      // "d:\PELMAR\" are handled once; root + "*" names the folder's contents and leaves the
      // folder itself.
      if (!IsPelmarRoot(root) || !emptied.insert(os::AsciiToLower(root)).second) continue;
      os::SHFILEOPSTRUCT operation;
      operation.wFunc = os::FO_DELETE;
      operation.pFrom = root + "*";
      operation.fFlags = os::FOF_SILENT | os::FOF_NOCONFIRMATION | os::FOF_NOCONFIRMMKDIR | os::FOF_NOERRORUI;
      if (int error = os::SHFileOperation(&operation); error != 0) {
        LOG(WARNING) << "not everything in " << root << " was deleted (" << error << ")";
      }
    }
  }
  // Sizes are dropped and the list rebuilt with row 0 selected, whether or not the deletion
  // succeeded.
  sizes_.clear();
  Refresh(true);
  return deleted;
}
