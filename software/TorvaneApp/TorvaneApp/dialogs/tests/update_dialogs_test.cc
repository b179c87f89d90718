// The update dialogs: the offer, and the FPGA update that runs a real child as the updater.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "TorvaneApp/TorvaneApp/config/version_text.h"
#include "TorvaneApp/TorvaneApp/dialogs/tests/config_dialog_fixture.h"
#include "TorvaneApp/TorvaneApp/dialogs/tests/dialog_fixture.h"
#include "TorvaneApp/TorvaneApp/dialogs/update_notify_dlg.h"
#include "TorvaneApp/TorvaneApp/dialogs/wait_modal_message_dlg.h"
#include "TorvaneApp/TorvaneApp/window/panel_keys.h"
#include "platform/os/process.h"
#include "platform/skin/input.h"

namespace {

using dialog_testing::DialogTest;

class UpdateDialogsTest : public DialogTest {
 protected:
  // The offer and FPGA tests load the program's own skins and talk to a stub device.
  UpdateDialogsTest() { UseProgramSkinsAndStubDevice(); }
};

TEST_F(UpdateDialogsTest, OfferShowsBothVersionsAndAnswers) {
  SetCurrentVersionText("1.0.0.0");
  SetUpdateVersionText("");  // no package version yet
  for (int key : {kPanelKeyOk, kPanelKeyEsc}) {
    SCOPED_TRACE(key);
    UpdateNotifyDlg dialog;
    int result = -1;
    driver_.Then([&] { result = dialog.DoModal(main_); });
    driver_.ThenWhenWindow("UpdateNotifyDlg", [&](skin::HWND) {
      // The update version line keeps its markup even when the package version is empty.
      EXPECT_EQ(TextOf(dialog, "current_version"), "<f 4><c #BBBBBB>当前版本：</c></f><f 6><c #FFFFFF>1.0.0.0</c></f>");
      EXPECT_EQ(TextOf(dialog, "update_version"), "<f 4><c #BBBBBB>升级版本：</c></f><f 6><c #FFFFFF></c></f>");
      PostKey(kPanelKeyF1);  // soft keys do nothing here
    });
    driver_.Then([&] {
      // F1 did not close the offer, so it is still the top window.
      EXPECT_EQ(Top(), dialog.GetHWND());
      PostKey(key);
    });
    EXPECT_TRUE(driver_.Run());
    // OK closes the offer with 1 and Esc with 2.
    EXPECT_EQ(result, key == kPanelKeyOk ? 1 : 2);
  }
}

class FpgaUpdateTest : public UpdateDialogsTest {
 protected:
  // Each test gets an empty temporary folder as the program folder, where the updater script is
  // placed; the destructor resets it.
  FpgaUpdateTest() {
    EXPECT_TRUE(program_.CreateUniqueTempDir());
    os::SetProgramFolderForTesting(program_.path());
  }
  ~FpgaUpdateTest() override { os::SetProgramFolderForTesting(""); }

  // The updater stand-in: notes each start in "starts", then runs `body`.
  void WriteUpdater(const std::string& body) {
    const std::string path = program_.path() + "/Gatewright";
    // Each launch appends one line to "starts" beside the script, so Starts counts the launches.
    const std::string text = "#!/bin/sh\necho start >> \"$(dirname \"$0\")/starts\"\n" + body + "\n";
    ASSERT_EQ(base::WriteFile(path, text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
    // The script must be executable for the dialog to launch it.
    chmod(path.c_str(), 0755);
  }
  int Starts() {
    std::string starts;
    base::ReadFileToString(program_.path() + "/starts", &starts);
    int lines = 0;
    // Counts the newline characters, one per recorded launch.
    for (char c : starts) lines += c == '\n';
    return lines;
  }

  base::ScopedTempDir program_;
};

TEST_F(FpgaUpdateTest, WaitsForTheUpdaterAndReportsItsOutcome) {
  struct Case {
    const char* name;
    const char* updater;  // null: none in the program folder
    int result;
  } cases[] = {
      {"the updater ends with 0", "sleep 1.5; exit 0", 1},
      {"the updater fails", "exit 1", WaitModalMessageDlg::kFailed},
      {"no updater", nullptr, WaitModalMessageDlg::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's launch record and script so each case starts clean.
    base::DeleteFile(program_.path() + "/starts", false);
    base::DeleteFile(program_.path() + "/Gatewright", false);
    if (c.updater != nullptr) WriteUpdater(c.updater);
    int result = -1;
    base::TimeTicks ended;
    bool notice = false;
    WaitModalMessageDlg* dialog = nullptr;
    driver_.Then([&] { result = RunFpgaUpdate(main_, "current", "new", "prompt"); });
    driver_.ThenWhenWindow("WaitModalMessageDlg", [&](skin::HWND window) {
      // The window's user data holds the dialog object, which exposes the updater process.
      dialog = dynamic_cast<WaitModalMessageDlg*>(
          reinterpret_cast<skin::CWindowWnd*>(skin::GetWindowLongPtr(window, skin::GWLP_USERDATA)));
      ASSERT_NE(dialog, nullptr);
      PostKey(kPanelKeyOk);
      PostKey(kPanelKeyOk);   // a second OK starts nothing
      PostKey(kPanelKeyEsc);  // nor does Esc end the wait
      // The same Escape is also delivered as raw keyboard input, and it must not end the wait
      // either.
      skin::DeliverKeyboardInput(skin::WM_KEYDOWN, skin::VK_ESCAPE, 0);
    });
    driver_.Then([&] {
      // The updater runs on its own time: wait for its end before the dialog's first tick.
      EXPECT_EQ(dialog->updater_process() != nullptr, c.updater != nullptr);
      if (dialog->updater_process() != nullptr) {
        // Waits up to 60000 ms for the updater to exit, so that the end time is taken after it is
        // gone.
        EXPECT_EQ(os::WaitForSingleObject(dialog->updater_process(), 60000), os::WAIT_OBJECT_0);
      }
      ended = driver_.clock().NowTicks();
    });
    if (c.result == WaitModalMessageDlg::kFailed) {
      // A failure shows a popup notice, which Esc dismisses so that RunFpgaUpdate can return.
      driver_.ThenWhenWindow("PopupMessageDlg", [&](skin::HWND) {
        notice = true;
        PostKey(kPanelKeyEsc);
      });
    }
    EXPECT_TRUE(driver_.Run());
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(notice, c.result == WaitModalMessageDlg::kFailed);
    EXPECT_EQ(Starts(), c.updater != nullptr ? 1 : 0);
    EXPECT_EQ((driver_.clock().NowTicks() - ended).InMilliseconds(), 1000);  // the first tick after the end
  }
}

// Drawn off-screen: the text of the update question without a colour of its own is light on
// the dialog's dark ground.
TEST(FpgaUpdateDrawingTest, UncolouredTextIsLightOnTheDarkDialog) {
  // Drawing tests are skipped under the thread sanitizer.
  SKIP_DRAWING_UNDER_TSAN();
  config_testing::DrawnDialogs drawing;
  // The current version text has a font tag but no colour tag, so it is drawn in the dialog's
  // default text colour.
  drawing.driver().Then([&] { RunFpgaUpdate(drawing.main, "<f 0>当前FPGA版本：</f>", "", ""); });
  drawing.driver().ThenWhenWindow("WaitModalMessageDlg", [&](skin::HWND window) {
    auto* dialog = reinterpret_cast<skin::WindowImplBase*>(skin::GetWindowLongPtr(window, skin::GWLP_USERDATA));
    skin::RECT rect;
    skin::GetWindowRect(window, &rect);
    const skin::RECT line = dialog->GetPaintManager().FindControl("message_current_version")->GetPos();
    // The control's position is relative to the window, so the window's origin is added to find it
    // on the screen.
    const skin::RECT on_screen{rect.left + line.left, rect.top + line.top, rect.left + line.right,
                               rect.top + line.bottom};
    // More than 20 white pixels in the line's area show that the text is drawn light.
    EXPECT_GT(skin::testing::CountPixels(drawing.screen(), on_screen, skin::testing::IsWhite), 20);
    // Both key down and key up are posted so that the Esc completes and closes the dialog.
    skin::PostMessage(window, kKeyDownMsg, kPanelKeyEsc, 0);
    skin::PostMessage(window, kKeyUpMsg, kPanelKeyEsc, 0);
  });
  EXPECT_TRUE(drawing.driver().Run());
}

}  // namespace
