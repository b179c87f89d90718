// ProjectManagerInfo: page 2 of the main window, the recording projects of the workspace with
// their number, name and size in "project_list" (children from "project_info.xml"). The keys
// move the selection; one project or all of them are deleted after the main window's
// confirmation. Sizes are those of the files on the data disks; they are worked out on request
// and cached by name.
//
// Nothing recorded is deleted while a recording runs or its stop has not completed (the main
// window says so), since a remote client may start one while the page is open.
//
// User-interface thread; the main window and its configuration outlive it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TorvaneApp/TorvaneApp/main_window/project_manager.h"
#include "platform/skin/container.h"

class AppConfigDocument;
class IPageHost;
namespace skin {
class CListUI;
class CPaintManagerUI;
}  // namespace skin

class ProjectManagerInfo : public skin::CContainerUI {
 public:
  static constexpr int kRowHeight = 31;
  static constexpr char kUnknownSize[] = "Unknown";

  // Builds its children from "project_info.xml" of `manager`'s skin (left empty when that
  // fails). `config` gives the data-disk roots: the store keeps the projects in root 0, and the
  // raw waveform files of a project lie in the roots its links name.
  ProjectManagerInfo(skin::CPaintManagerUI* manager, IPageHost* main_dlg, const AppConfigDocument* config);

  std::string GetClass() const override { return "ProjectManagerInfoUI"; }
  void* GetInterface(const std::string& name) override;

  // Refreshes the workspace; with `rebuild` one row per project and row 0 selected, else rows
  // past the projects are removed when the list changed. The selected row is then selected.
  void Refresh(bool rebuild);
  void SelectNext();
  void SelectPrevious();
  // Activates the selected row, which asks the main window to confirm its deletion.
  void ActivateSelected();
  // The list's own selection becomes the selected row.
  void TakeSelection();
  int selected_row() const { return selected_; }

  // The raw name of the project the row shows, noted when its cells are asked for.
  void SetRowName(int row, const std::string& name);
  // The selected row's project; empty when there is none.
  std::string GetSelectedName() const;

  // The name and the cached size text ("Unknown" before the size was worked out); true.
  bool GetProjectInfo(const std::string& name, ProjectInfo* info);
  // The bytes of the project's folder and raw waveform files; cached.
  uint64_t ComputeProjectSize(const std::string& name);
  // The size of every project of the workspace, summed.
  std::string TotalSizeText();
  // "%.3f KB" up to 1,048,575 bytes, "%.3f MB" up to 1,073,741,823, else "%.3f GB".
  static std::string SizeText(uint64_t bytes);

  // Deletes the project (the open one is closed first). False when it is refused (recording,
  // or the project is on no data disk) or the workspace fails.
  bool DeleteProject(const std::string& name);
  // Deletes every project, then empties the "pelmar" folders of the data disks. The
  // workspace's result; false when refused while recording.
  bool DeleteAllProjects();

 private:
  skin::CListUI* List();
  // The configured data-disk roots ("D:\pelmar\"), root 0 first; empty ones left out.
  std::vector<std::string> Roots() const;

  IPageHost* main_dlg_;
  const AppConfigDocument* config_;
  int selected_ = 0;
  std::vector<std::string> row_names_;
  std::map<std::string, uint64_t> sizes_;
};
