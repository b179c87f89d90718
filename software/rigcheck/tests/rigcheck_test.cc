// The bench launcher: each button's program and arguments, the factory tool's search over the
// removable drives, its message when missing, the about box from the system menu, and the
// bench configuration files the test buttons name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <set>

#include "platform/os/program_folder.h"
#include "platform/os/testing/temp_machine_folder.h"
#include "platform/skin/backend.h"
#include "platform/skin/input.h"
#include "platform/skin/test_driver.h"
#include "platform/skin/tests/drawing_fixture.h"
#include "platform/toolkit/gdi.h"
#include "rigcheck/rigcheck_dlg.h"

// The font library keeps its caches for the life of the process; only it is excused from the
// leak check.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace rigcheck {
namespace {

class RigcheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_DRAWING_UNDER_TSAN();
    SetLauncherForTesting([this](const std::vector<std::string>& argv) { started_.push_back(argv); });
    toolkit::SetDialogFile("rigcheck_dialogs.xml");
  }
  void TearDown() override { SetLauncherForTesting(nullptr); }

  // Runs the main dialog modally; `steps` act inside its loop, then it is closed with "退 出".
  void RunDialog(std::function<void(CRigcheckDlg&)> steps) {
    CRigcheckDlg dialog;
    driver_.ThenWhen([&] { return dialog.GetSafeHwnd() != nullptr && dialog.IsWindowVisible(); }, "the dialog",
                     [&] {
                       steps(dialog);
                       dialog.GetButton(1)->Click();
                     });
    EXPECT_EQ(dialog.DoModal(), 1);
  }
  std::filesystem::path Tool(char letter, const std::string& folder, os::DriveKind kind) {
    std::filesystem::path root = machine_.AddDrive(letter, folder, kind);
    std::filesystem::create_directories(root / "Plateward");
    std::ofstream(root / "Plateward" / "Plateward.exe") << "tool";
    return root;
  }

  os::testing::TempMachineFolder machine_{"rigcheck"};
  skin::TestDriver driver_;
  std::vector<std::vector<std::string>> started_;
};

TEST_F(RigcheckTest, EachButtonStartsItsProgramWithItsArguments) {
  const std::string folder = os::GetProgramFolder();
  Tool('E', "usb", os::DriveKind::kRemovable);
  RunDialog([](CRigcheckDlg& dialog) {
    for (toolkit::UINT id : {1000u, 1001u, 1004u, 1002u, 1003u, 1000u}) dialog.GetButton(id)->Click();
  });
  const std::vector<std::vector<std::string>> expected = {
      {folder + "/TorvaneApp.exe", "--init=init_config13.xml", "--esc"},
      {folder + "/TorvaneApp.exe", "--init=init_config24.xml", "--esc"},
      {folder + "/TorvaneApp.exe", "--init=init_config1234.xml", "--esc"},
      {folder + "/Sondrel.exe"},
      {"E:\\Plateward\\Plateward.exe"},
      {folder + "/TorvaneApp.exe", "--init=init_config13.xml", "--esc"},  // pressed twice: two starts
  };
  EXPECT_EQ(started_, expected);
}

TEST_F(RigcheckTest, FactoryToolIsTakenFromTheFirstRemovableDriveFromC) {
  Tool('A', "floppy", os::DriveKind::kRemovable);  // a and b are never searched
  Tool('D', "fixed", os::DriveKind::kFixed);       // not removable
  Tool('G', "usb2", os::DriveKind::kRemovable);
  machine_.AddDrive('F', "empty", os::DriveKind::kRemovable);
  EXPECT_EQ(FindFactoryTool(), "G:\\Plateward\\Plateward.exe");
  Tool('F', "usb1", os::DriveKind::kRemovable);
  EXPECT_EQ(FindFactoryTool(), "F:\\Plateward\\Plateward.exe");
}

TEST_F(RigcheckTest, MissingFactoryToolIsSaidAndTheAboutBoxOpensFromTheSystemMenu) {
  Tool('B', "floppy", os::DriveKind::kRemovable);
  std::string shown;
  bool about = false;
  RunDialog([&](CRigcheckDlg& dialog) {
    driver_.ThenWhen([&] { return dialog.message_box() != nullptr; }, "the message box",
                     [&] {
                       shown = dialog.message_box()->text();
                       EXPECT_EQ(dialog.message_box()->GetWindowText(), "提示");
                       dialog.message_box()->GetButton(1)->Click();
                     });
    dialog.GetButton(1003)->Click();  // returns once the box is closed
    driver_.ThenWhen([&] { return dialog.about_box() != nullptr; }, "the about box",
                     [&] {
                       about = true;
                       EXPECT_EQ(dialog.about_box()->GetWindowText(), "关于 Rigcheck");
                       dialog.about_box()->GetButton(1)->Click();
                     });
    // The host's keys reach it too: Alt+A, the item's mnemonic ("(&A)").
    skin::DeliverKeyboardInput(skin::WM_KEYDOWN, skin::VK_LMENU, 0);
    skin::DeliverKeyboardInput(skin::WM_KEYDOWN, 'A', 0);
    skin::DeliverKeyboardInput(skin::WM_KEYUP, 'A', 0);
    skin::DeliverKeyboardInput(skin::WM_KEYUP, skin::VK_LMENU, 0);
    driver_.RunUntilIdle();  // returns once the about box is closed
    EXPECT_EQ(dialog.system_menu().size(), 1u);
  });
  EXPECT_EQ(shown, kNoFactoryTool);
  EXPECT_TRUE(about);
  EXPECT_TRUE(started_.empty());
}

// Every dialog answers the keys alone: Enter presses its default button (button 1 where none is
// marked), Esc cancels it.
TEST_F(RigcheckTest, EnterPressesTheDefaultButtonAndEscCancelsEveryDialog) {
  auto press = [](skin::WPARAM key) {
    skin::DeliverKeyboardInput(skin::WM_KEYDOWN, key, 0);
    skin::DeliverKeyboardInput(skin::WM_KEYUP, key, 0);
  };
  const struct {
    skin::WPARAM key;
    int result;
  } keys[] = {{skin::VK_RETURN, 1}, {skin::VK_ESCAPE, toolkit::IDCANCEL}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.key);
    CAboutDlg about;
    CMyMessageBox box("?");
    CRigcheckDlg launcher;
    for (toolkit::CDialog* dialog : std::initializer_list<toolkit::CDialog*>{&about, &box, &launcher}) {
      driver_.ThenWhen([dialog] { return dialog->GetSafeHwnd() != nullptr && dialog->IsWindowVisible(); }, "the dialog",
                       [&] { press(k.key); });
      EXPECT_EQ(dialog->DoModal(), k.result) << dialog->GetWindowText();
    }
  }
  // The about box that Alt+A opens closes with Enter.
  bool closed = false;
  RunDialog([&](CRigcheckDlg& dialog) {
    driver_.ThenWhen([&] { return dialog.about_box() != nullptr && dialog.about_box()->IsWindowVisible(); },
                     "the about box", [&] { press(skin::VK_RETURN); });
    skin::DeliverKeyboardInput(skin::WM_KEYDOWN, skin::VK_LMENU, 0);
    press('A');
    skin::DeliverKeyboardInput(skin::WM_KEYUP, skin::VK_LMENU, 0);
    driver_.RunUntilIdle();  // returns once the about box is closed
    closed = dialog.about_box() == nullptr;
  });
  EXPECT_TRUE(closed);
}

// A dialog made again after its window went marks the new default button too.
TEST_F(RigcheckTest, ADialogMadeAgainMarksItsNewDefaultButton) {
  CAboutDlg about;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(about.CreateDialogWindow(nullptr));
    ASSERT_NE(about.DefaultButton(), nullptr);
    EXPECT_EQ(about.DefaultButton(), about.GetButton(1));
    EXPECT_TRUE(about.DefaultButton()->is_default());
    about.DestroyWindow();
  }
}

// What the launcher shows on a host of its own size: the dialog over all of it, each dialog with
// its edge, and one default frame only, that of the dialog Enter goes to.
TEST(RigcheckPictureTest, TheDialogFillsItsHostAndOnlyTheFocusedDialogFramesItsDefaultButton) {
  SKIP_DRAWING_UNDER_TSAN();
  const skin::SIZE host = LauncherHostSize();
  auto backend = std::make_shared<skin::OffscreenBackend>(host);
  skin::TestDriver driver(backend);
  skin::Screen* screen = backend->GetScreen();
  auto window_rect = [](toolkit::CWnd* wnd) {
    skin::RECT r;
    wnd->GetWindowRect(&r);
    return r;
  };
  auto pixels = [&](skin::RECT r, int colour) {
    const uint32_t argb = toolkit::ToArgb(toolkit::GetSysColor(colour));
    return skin::testing::CountPixels(screen, r, [argb](uint32_t p) { return p == argb; });
  };
  // The frame colour on the window's one-pixel edge, all round.
  auto edged = [&](toolkit::CWnd* wnd) {
    const skin::RECT r = window_rect(wnd);
    const int inner = pixels(skin::RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, toolkit::COLOR_WINDOWFRAME);
    return pixels(r, toolkit::COLOR_WINDOWFRAME) - inner == 2 * (r.right - r.left + r.bottom - r.top) - 4;
  };
  auto framed = [&](toolkit::CButton* button) { return pixels(window_rect(button), toolkit::COLOR_HIGHLIGHT) > 0; };

  CRigcheckDlg launcher;
  bool about_seen = false;
  driver.ThenWhen([&] { return launcher.GetSafeHwnd() != nullptr && launcher.IsWindowVisible(); }, "the launcher",
                  [&] {
                    const skin::RECT r = window_rect(&launcher);
                    EXPECT_EQ(r.left, 0);
                    EXPECT_EQ(r.top, 0);
                    EXPECT_EQ(r.right, host.cx);
                    EXPECT_EQ(r.bottom, host.cy);
                    EXPECT_TRUE(edged(&launcher));
                    EXPECT_TRUE(framed(launcher.GetButton(1)));
                    driver.ThenWhen(
                        [&] { return launcher.about_box() != nullptr && launcher.about_box()->IsWindowVisible(); },
                        "the about box",
                        [&] {
                          about_seen = true;
                          EXPECT_TRUE(edged(launcher.about_box()));
                          EXPECT_TRUE(framed(launcher.about_box()->GetButton(1)));
                          EXPECT_FALSE(framed(launcher.GetButton(1)));  // under the box: Enter is not its
                          launcher.about_box()->GetButton(1)->Click();
                        });
                    launcher.SendMessage(skin::WM_SYSCOMMAND, IDM_ABOUTBOX, 0);  // returns once the box is closed
                    driver.RunUntilIdle();
                    EXPECT_TRUE(framed(launcher.GetButton(1)));
                    launcher.GetButton(1)->Click();
                  });
  toolkit::SetDialogFile("rigcheck_dialogs.xml");
  EXPECT_EQ(launcher.DoModal(), 1);
  EXPECT_TRUE(about_seen);
}

// Each test button's configuration file lies beside the programs and sets up the channels its
// step tests: their CAN and waveform records on, the others off, in the step's wave mode.
TEST_F(RigcheckTest, TheTestButtonsConfigurationFilesAreShipped) {
  const struct {
    const char* file;
    std::set<int> channels;
    int wave_mode;  // 0 CAN-H and CAN-L, 1 differential
  } files[] = {
      {"init_config13.xml", {1, 3}, 0},
      {"init_config24.xml", {2, 4}, 0},
      {"init_config1234.xml", {1, 2, 3, 4}, 1},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file((os::GetProgramFolder() + "/" + f.file).c_str()));
    for (int n = 1; n <= 8; ++n) {
      const pugi::xml_node channel = doc.child("Config").child(("chnl" + std::to_string(n)).c_str());
      ASSERT_TRUE(channel) << n;
      const int on = f.channels.count(n);
      EXPECT_EQ(channel.child("chnl_enable").text().as_int(), on) << n;
      if (n > 4) continue;
      EXPECT_EQ(channel.child("wave_chnl_enable").text().as_int(), on) << n;
      EXPECT_EQ(channel.child("wave_mode").text().as_int(), f.wave_mode) << n;
    }
  }
}

}  // namespace
}  // namespace rigcheck
