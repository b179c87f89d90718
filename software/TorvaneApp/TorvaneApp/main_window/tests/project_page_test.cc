// The project page in the main window, over a local store on two temporary data disks, driven
// by posted panel keys: the list, sizes, selection, and deleting one project or all of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TorvaneApp/TorvaneApp/bridges/torvane_project_proxy.h"
#include "TorvaneApp/TorvaneApp/main_window/main_dlg.h"
#include "TorvaneApp/TorvaneApp/main_window/project_manager_info.h"
#include "TorvaneApp/TorvaneApp/main_window/tests/main_dlg_fixture.h"
#include "TorvaneApp/TorvaneApp/window/panel_keys.h"
#include "TorvaneApp/TorvaneApp/window/utility.h"
#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "TorvaneApp/TorvaneApp/window/window_stack.h"
#include "communication/comm.h"
#include "platform/base/at_exit.h"
#include "platform/base/command_line.h"
#include "platform/base/file_util.h"
#include "platform/os/drives.h"
#include "platform/os/program_folder.h"
#include "platform/skin/list.h"
#include "platform/skin/test_driver.h"
#include "platform/toolkit/popup_control.h"

namespace {

namespace fs = std::filesystem;

constexpr char kMenu[] = R"(<Menu>
  <E id="projectmanager" name="工程"><E id="delproject" name="删除工程"/><E id="delallprojects" name="全部删除"/></E>
</Menu>)";

// The main window's fixture with the project page's menu and a second data disk, E:.
class ProjectPageTest : public main_dlg_testing::MainDlgTest {
 protected:
  ProjectPageTest() {
    std::ofstream(fs::path(program_.path()) / "menu.xml") << kMenu;
    fs::create_directories(Host("D/pelmar"));
    fs::create_directories(Host("E/pelmar"));
    // D: is the larger disk: root 0, where the store keeps the projects.
    AddDisk('E', 40ull << 30, 60ull << 30);
  }
  ~ProjectPageTest() override {
    if (hwnd_ != nullptr && skin::IsWindow(hwnd_)) skin::DestroyWindow(hwnd_);
    TorvaneProjectProxy::GetInstance()->Reset();
    if (comm_ != nullptr) comm_->Release();
  }

  std::string Host(const std::string& relative) { return (fs::path(machine_.path()) / relative).string(); }
  void Write(const std::string& relative, size_t bytes) {
    fs::create_directories(fs::path(Host(relative)).parent_path());
    std::ofstream(Host(relative), std::ios::binary) << std::string(bytes, 'x');
  }
  // The workspace lists folders that hold a frame file.
  bool Exists(const std::string& relative) { return fs::exists(fs::symlink_status(Host(relative))); }

  // The store on the data disks and the workspace over it, then the window on the project page.
  void Open() {
    comm_ = CreateComm("file\\D:\\pelmar\\", 1);
    ASSERT_NE(comm_, nullptr);
    const std::string roots[4] = {"D:\\pelmar\\", "E:\\pelmar\\", "", ""};
    comm_->SetDisks(1, roots);
    // The store asks the controller whether a project still records.
    comm_->SetCANController(&device_);
    ASSERT_TRUE(TorvaneProjectProxy::GetInstance()->Init(comm_));
    dlg_ = new MainDlg(std::make_unique<main_dlg_testing::FakeServices>(&calls_, false, &services_project_ok_));
    hwnd_ = main_dlg_testing::ShowMainWindow(dlg_);
    ASSERT_NE(hwnd_, nullptr);
    Soft(1);
    Then([this] { ASSERT_EQ(dlg_->current_page(), MainDlg::kProjectPage); });
  }
  // Keys go to the top window: the page, or the confirmation it opened.
  void Key(int key) {
    Then([key] { KeyTo(WindowStack::GetInstance()->Top(), key); });
  }
  void Soft(int n) { Key(kPanelKeyF1 + n - 1); }
  // Answers the confirmation that the last key opens.
  void Confirm() {
    WhenWindow("MessageBoxDlg", [](skin::HWND) { KeyTo(WindowStack::GetInstance()->Top(), kPanelKeyOk); });
  }

  ProjectManagerInfo* Page() {
    return dynamic_cast<ProjectManagerInfo*>(dlg_->GetPaintManager().FindControl("project_manager_info"));
  }
  skin::CListUI* List() { return dynamic_cast<skin::CListUI*>(dlg_->GetPaintManager().FindControl("project_list")); }
  // The cell as the list shows it (markup included).
  std::string Cell(int row, int column) {
    auto* element = dynamic_cast<skin::CListTextElementUI*>(List()->GetItemAt(row));
    return element != nullptr ? element->GetText(column) : "";
  }
  // The text the last notice showed (its markup read).
  std::string LastNotice() {
    std::vector<std::string> log = toolkit::GetPopupNoticeLog();
    return log.empty() ? "" : log.back();
  }

  IComm* comm_ = nullptr;
};

TEST(ProjectSizeText, Units) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.000 KB"},          {1048575, "1023.999 KB"},    {1048576, "1.000 MB"}, {1073741823, "1024.000 MB"},
      {1ull << 30, "1.000 GB"}, {5ull << 40, "5120.000 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProjectManagerInfo::SizeText(c.bytes), c.text) << c.bytes;
}

TEST_F(ProjectPageTest, RowsShowNumberNameAndSizeAndTheSelectionGoesRound) {
  Write("D/pelmar/P1/can0.frame", 3000);
  Write("D/pelmar/P1_wave0.bin@disk0", 4096);  // the raw files on both data disks
  Write("E/pelmar/P1_wave1.bin@disk1", 8192);
  Write("D/pelmar/P2/can0.frame", 10);
  Write("D/pelmar/P3/can0.frame", 40);
  Open();
  Then([&] {
    ASSERT_EQ(List()->GetCount(), 3);
    EXPECT_EQ(Cell(0, 0), FontText("1", 2));
    EXPECT_EQ(Cell(2, 0), FontText("3", 2));
    EXPECT_EQ(Cell(0, 1), FontText("P1", 2));
    EXPECT_EQ(Cell(0, 2), FontText(ProjectManagerInfo::SizeText(3000 + 4096 + 8192), 2));
    EXPECT_EQ(Cell(1, 2), FontText(ProjectManagerInfo::SizeText(10), 2));
    EXPECT_EQ(Cell(2, 2), FontText(ProjectManagerInfo::SizeText(40), 2));
    ProjectInfo info;
    ASSERT_TRUE(Page()->GetProjectInfo("NEVER", &info));
    EXPECT_EQ(info.size, "Unknown");
    EXPECT_EQ(Page()->selected_row(), 0);
  });
  Key(kPanelKeyUp);
  Then([&] { EXPECT_EQ(Page()->selected_row(), 2); });
  Key(kPanelKeyDown);
  Then([&] { EXPECT_EQ(Page()->selected_row(), 0); });
  Key(kPanelKeyDown);
  Then([&] {
    EXPECT_EQ(Page()->selected_row(), 1);
    EXPECT_EQ(List()->GetCurSel(), 1);
  });
  Run();
}

// A project that grew shows its new size once the page is refreshed, not the first one seen.
TEST_F(ProjectPageTest, SizesFollowTheProjectsAtEachRefresh) {
  Write("D/pelmar/P1/can0.frame", 3000);
  Open();
  Then([&] {
    ASSERT_EQ(List()->GetCount(), 1);
    EXPECT_EQ(Cell(0, 2), FontText(ProjectManagerInfo::SizeText(3000), 2));
    Write("D/pelmar/P1/can0.frame", 5000);
    skin::PostMessage(hwnd_, kRefreshMsg, kRefreshProjects, 0);
  });
  Then([&] { EXPECT_EQ(Cell(0, 2), FontText(ProjectManagerInfo::SizeText(5000), 2)); });
  Run();
}

TEST_F(ProjectPageTest, TheOpenProjectIsClosedThenDeletedAndTheSelectionMovesUp) {
  Write("D/pelmar/A1/can0.frame", 40);
  Write("D/pelmar/A2/can0.frame", 40);
  std::string open_name;
  Then([&] {
    ASSERT_TRUE(TorvaneProjectProxy::GetInstance()->NewProject());
    open_name = ProjectGetName();  // "CAN..." comes after A1 and A2
  });
  Open();
  Key(kPanelKeyUp);  // the last row
  Then([&] {
    ASSERT_EQ(List()->GetCount(), 3);
    EXPECT_EQ(Page()->GetSelectedName(), open_name);
  });
  Key(kPanelKeyActivate);
  Confirm();
  Then([&] {
    EXPECT_EQ(ProjectGetName(), "");
    EXPECT_FALSE(Exists("D/pelmar/" + open_name));
    EXPECT_NE(LastNotice().find(open_name + " 工程删除成功!"), std::string::npos) << LastNotice();
    EXPECT_EQ(List()->GetCount(), 2);
  });
  Key(kPanelKeyUp);  // the last row again
  Then([&] {
    ASSERT_EQ(Page()->selected_row(), 1);
    ASSERT_TRUE(Page()->DeleteProject(Page()->GetSelectedName()));
    EXPECT_EQ(List()->GetCount(), 1);
    EXPECT_EQ(Page()->selected_row(), 0);  // the new last row
    EXPECT_EQ(Page()->GetSelectedName(), "A1");
  });
  Run();
}

TEST_F(ProjectPageTest, RefusedWhileRecordingAndForAProjectOnNoDataDisk) {
  Write("D/pelmar/A1/can0.frame", 40);
  Write("D/pelmar/A2/can0.frame", 40);
  Open();
  Then([&] { device_.status = 4; });  // a remote client started a recording
  Key(kPanelKeyActivate);
  Confirm();
  Then([&] {
    EXPECT_NE(LastNotice().find("无法删除工程A1"), std::string::npos) << LastNotice();
    EXPECT_TRUE(Exists("D/pelmar/A1"));
    device_.status = 2;
    toolkit::ClearPopupNoticeLog();
    fs::remove_all(Host("D/pelmar/A1"));  // gone behind the list's back
  });
  Key(kPanelKeyActivate);
  Confirm();
  Then([&] {
    EXPECT_NE(LastNotice().find("无法删除工程A1"), std::string::npos) << LastNotice();
    EXPECT_TRUE(Exists("D/pelmar/A2"));
  });
  Run();
}

TEST_F(ProjectPageTest, NamesWithMarkupCharactersAreShownAndDeletedAsTheyAre) {
  Write("D/pelmar/a&b/can0.frame", 40);
  Write("D/pelmar/A<x>/can0.frame", 40);
  Open();
  Then([&] {
    ASSERT_EQ(List()->GetCount(), 2);
    EXPECT_EQ(Cell(0, 1), FontText("A&B", 2));  // the store lists names upper-cased
    EXPECT_EQ(Cell(1, 1), FontText("A<X>", 2));
  });
  Key(kPanelKeyActivate);
  Confirm();
  Then([&] {
    EXPECT_NE(LastNotice().find("A&B 工程删除成功!"), std::string::npos) << LastNotice();
    EXPECT_FALSE(Exists("D/pelmar/a&b"));
    EXPECT_TRUE(Exists("D/pelmar/A<x>"));
    ASSERT_EQ(List()->GetCount(), 1);
    EXPECT_EQ(Page()->GetSelectedName(), "A<X>");
  });
  Key(kPanelKeyActivate);
  Confirm();
  Then([&] {
    EXPECT_NE(LastNotice().find("A<X> 工程删除成功!"), std::string::npos) << LastNotice();
    EXPECT_FALSE(Exists("D/pelmar/A<x>"));
  });
  Run();
}

TEST_F(ProjectPageTest, DeleteAllEmptiesThePelmarFoldersOnly) {
  Write("D/pelmar/P1/can0.frame", 100);
  Write("D/pelmar/P1_wave0.bin@disk0", 100);
  Write("E/pelmar/P1_wave1.bin@disk1", 100);
  Write("E/pelmar/stray.bin", 100);
  Write("D/keep.txt", 5);
  Write("outside/file", 5);
  fs::create_symlink(Host("outside/file"), Host("D/pelmar/link.bin"));
  Open();
  Soft(2);
  Confirm();
  Then([&] {
    EXPECT_NE(LastNotice().find("所有工程已被删除!"), std::string::npos) << LastNotice();
    EXPECT_TRUE(Exists("D/pelmar"));
    EXPECT_TRUE(fs::is_empty(Host("D/pelmar")));
    EXPECT_TRUE(fs::is_empty(Host("E/pelmar")));
    EXPECT_TRUE(Exists("D/keep.txt"));
    EXPECT_TRUE(Exists("outside/file"));
    EXPECT_EQ(List()->GetCount(), 0);
  });
  Run();
}

}  // namespace
