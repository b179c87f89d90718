// The message dialogs on their own skins: the confirmation, the wait notice and the notice with
// its count-down.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TorvaneApp/TorvaneApp/dialogs/message_box_dlg.h"
#include "TorvaneApp/TorvaneApp/dialogs/modal_message_dlg.h"
#include "TorvaneApp/TorvaneApp/dialogs/popup_message_dlg.h"
#include "TorvaneApp/TorvaneApp/dialogs/tests/dialog_fixture.h"
#include "TorvaneApp/TorvaneApp/window/panel_keys.h"
#include "TorvaneApp/TorvaneApp/window/utility.h"
#include "platform/skin/input.h"

namespace {

using dialog_testing::DialogTest;

class MessageDialogsTest : public DialogTest {
 public:
  // Each test uses the program's own skin files and the stub device from DialogTest, so the real
  // dialogs are shown here and not test skins.
  MessageDialogsTest() { UseProgramSkinsAndStubDevice(); }

  template <typename Dialog>
  void Open(Dialog* dialog, int* result) {
    // The lambda copies both pointers, so the dialog and `result` must outlive driver_.Run().
    // `*result` is written only when the modal loop returns; the -1 the tests start with shows a
    // loop that never returned.
    driver_.Then([=, this] { *result = dialog->DoModal(main_); });
  }
  void WhenWindow(const char* class_name, std::function<void()> step) {
    // The HWND is dropped because each step reaches the dialog through the object it captured, not
    // through the window handle.
    driver_.ThenWhenWindow(class_name, [step](skin::HWND) { step(); });
  }
  static void ClickOn(ModalDialogImpl& dialog, const std::string& name) {
    // Sends the skin's "click" notification straight through the paint manager, as the named
    // button would, without any mouse input.
    dialog.GetPaintManager().SendNotify(dialog.GetPaintManager().FindControl(name), "click");
  }
};

// The same confirmation is answered six ways: its two buttons, the panel OK and Esc keys, and the
// PC Enter and Escape keys. Every accepting answer must return 1 and every cancelling one 2.
TEST_F(MessageDialogsTest, MessageBoxAnswers) {
  struct Case {
    const char* name;
    std::function<void(MessageDialogsTest*, MessageBoxDlg&)> answer;
    int result;
  } cases[] = {
      {"button_ok", [](MessageDialogsTest* t, MessageBoxDlg& d) { t->ClickOn(d, "button_ok"); }, 1},
      {"button_cancel", [](MessageDialogsTest* t, MessageBoxDlg& d) { t->ClickOn(d, "button_cancel"); }, 2},
      {"OK key", [](MessageDialogsTest*, MessageBoxDlg&) { PostKey(kPanelKeyOk); }, 1},
      {"Esc key", [](MessageDialogsTest*, MessageBoxDlg&) { PostKey(kPanelKeyEsc); }, 2},
      {"Enter",
       [](MessageDialogsTest*, MessageBoxDlg&) { skin::DeliverKeyboardInput(skin::WM_KEYDOWN, skin::VK_RETURN, 0); },
       1},
      {"PC Esc",
       [](MessageDialogsTest*, MessageBoxDlg&) { skin::DeliverKeyboardInput(skin::WM_KEYDOWN, skin::VK_ESCAPE, 0); },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh dialog per case, since a closed dialog's window is gone. The checks below expect the
    // second constructor argument in "delete_message" and the fourth in "message_detail_2".
    MessageBoxDlg dialog(0, "删除项目?", "first", "second");
    int result = -1;
    Open(&dialog, &result);
    WhenWindow("MessageBoxDlg", [&] {
      EXPECT_EQ(TextOf(dialog, "delete_message"), "删除项目?");
      EXPECT_EQ(TextOf(dialog, "message_detail_2"), "second");
      // The answer is given only after the texts are read, while the window still exists.
      c.answer(this, dialog);
    });
    EXPECT_TRUE(driver_.Run());
    EXPECT_EQ(result, c.result);
  }
}

// With count_down set, the popup shows the seconds left instead of its message line. It ignores
// OK, Esc and F1 while counting and closes itself with 1 when the count ends.
TEST_F(MessageDialogsTest, PopupCountsDownAndIgnoresKeysMeanwhile) {
  PopupMessageDlg dialog;
  dialog.title = "电池电量低";
  dialog.count_down = true;
  dialog.seconds_left = 10;
  int result = -1;
  base::TimeTicks opened;
  std::vector<std::string> shown;
  Open(&dialog, &result);
  WhenWindow("PopupMessageDlg", [&] {
    opened = driver_.clock().NowTicks();
    EXPECT_TRUE(VisibleOf(dialog, "count_down"));
    EXPECT_FALSE(VisibleOf(dialog, "message"));
    EXPECT_EQ(TextOf(dialog, "title"), ColorFontText("电池电量低", 8, 0x00FFFFFF));
  });
  // One step per value from 10 down to 1. Each waits for the label to show that number, records it
  // and posts three keys. If a key had closed the dialog, the next count would never appear and
  // Run would not finish its steps.
  for (int left = 10; left >= 1; --left) {
    driver_.ThenWhen([&dialog, left] { return TextOf(dialog, "count_down") == std::to_string(left); },
                     "the count " + std::to_string(left),
                     [&] {
                       shown.push_back(TextOf(dialog, "count_down"));
                       PostKey(kPanelKeyOk);
                       PostKey(kPanelKeyEsc);
                       PostKey(kPanelKeyF1);
                     });
  }
  EXPECT_TRUE(driver_.Run());
  EXPECT_EQ(result, 1);
  EXPECT_EQ(shown, (std::vector<std::string>{"10", "9", "8", "7", "6", "5", "4", "3", "2", "1"}));
  // 10 is shown on opening and the window closes ten seconds later, one second per shown value.
  EXPECT_EQ((driver_.clock().NowTicks() - opened).InMilliseconds(), 10000);  // closed at the tenth tick
}

// Without a count-down the popup shows its default message line. A soft key does not close it and
// Esc closes it with 2.
TEST_F(MessageDialogsTest, PopupWithoutCountDownShowsTheEscLine) {
  PopupMessageDlg dialog;
  int result = -1;
  Open(&dialog, &result);
  WhenWindow("PopupMessageDlg", [&] {
    EXPECT_FALSE(VisibleOf(dialog, "count_down"));
    EXPECT_TRUE(VisibleOf(dialog, "message"));
    EXPECT_EQ(TextOf(dialog, "message"), PopupMessageDlg::kDefaultMessage);
    PostKey(11);  // soft keys are ignored
  });
  driver_.Then([&] {
    // The dialog must still be on top here, so the soft key posted in the previous step left it
    // open.
    EXPECT_EQ(Top(), dialog.GetHWND());
    PostKey(kPanelKeyEsc);
  });
  EXPECT_TRUE(driver_.Run());
  EXPECT_EQ(result, 2);
}

// The main window is not stopping and the device status is left as the stub sets it. The notice
// then closes on its own with 1, 1000 ms of driver clock after it opened.
TEST_F(MessageDialogsTest, WaitNoticeClosesWhenTheDeviceIsIdleOutsideAStop) {
  ModalMessageDlg dialog("正在停止");
  dialog.set_main_dlg(&main_dlg_);
  int result = -1;
  base::TimeTicks opened;
  Open(&dialog, &result);
  WhenWindow("ModalMessageDlg", [&] { opened = driver_.clock().NowTicks(); });
  EXPECT_TRUE(driver_.Run());
  EXPECT_EQ(result, 1);
  EXPECT_EQ((driver_.clock().NowTicks() - opened).InMilliseconds(), 1000);
}

// While the main window is stopping and the device status is 4, the notice stays open. It ignores
// the panel keys and PC Escape and animates the dots in "progress_bar" until kCloseDialogMsg
// arrives.
TEST_F(MessageDialogsTest, WaitNoticeAnimatesWhileStoppingUntilTold) {
  ModalMessageDlg dialog("正在停止");
  dialog.set_main_dlg(&main_dlg_);
  main_dlg_.stopping = true;
  device_.status = 4;
  int result = -1;
  std::vector<std::string> dots;
  auto note_dots = [&] { dots.push_back(TextOf(dialog, "progress_bar")); };
  Open(&dialog, &result);
  WhenWindow("ModalMessageDlg", [&] {
    note_dots();
    PostKey(kPanelKeyOk);
    PostKey(kPanelKeyEsc);
    PostKey(kPanelKeyF1);
    skin::DeliverKeyboardInput(skin::WM_KEYDOWN, skin::VK_ESCAPE, 0);
  });
  for (int tick = 1; tick <= 4; ++tick) {
    // Waiting for `tick` entries and a text that differs from the last one records each new frame
    // once. With the frame seen on opening, that makes five texts in all.
    driver_.ThenWhen(
        [&, tick] { return dots.size() == static_cast<size_t>(tick) && TextOf(dialog, "progress_bar") != dots.back(); },
        "a tick", note_dots);
  }
  driver_.Then([&] {
    EXPECT_EQ(Top(), dialog.GetHWND());
    // Only this message closes the notice, and it returns 1 then, not the 2 a cancel gives.
    skin::PostMessage(Top(), kCloseDialogMsg, 0, 0);
  });
  EXPECT_TRUE(driver_.Run());
  EXPECT_EQ(result, 1);
  auto rich = [](const char* text) { return ColorFontText(text, 8, 0x00FFFFFF); };
  // It opens on three dots, then cycles one, two and three dots, each with a trailing space.
  EXPECT_EQ(dots, (std::vector<std::string>{rich(". . ."), rich(". "), rich(". . "), rich(". . . "), rich(". ")}));
}

}  // namespace
