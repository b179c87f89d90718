// The calibration and capacitor dialogs and their coloured log list: the list's lines and log
// file, the calibration run's order, stop and save rules, the capacitor procedure's instrument
// lines and steps, and workers that end cleanly whatever the dialog does meanwhile.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/os/testing/temp_machine_folder.h"
#include "platform/skin/input.h"
#include "platform/skin/tests/drawing_fixture.h"
#include "platform/toolkit/gdiplus.h"
#include "sondrel/calibration_dlg.h"
#include "sondrel/capacity_adjust_dlg.h"
#include "sondrel/ribbon_controls_view.h"
#include "sondrel/tests/fake_calibrator.h"
#include "sondrel/tests/fake_sondrel.h"

namespace sondrel {
namespace {

// Dialogs on this thread over a parent window, a machine folder with drive C: and the dialog
// descriptions of the program folder.
class DialogTest : public ::testing::Test {
 protected:
  DialogTest() {
    toolkit::SetDialogFile("sondrel_dialogs.xml");
    drive_c_ = machine_.AddDrive('C', "c");
    CXListBox::SetClockForTesting([] { return os::SYSTEMTIME{2026, 12, 1, 14, 9, 5, 7, 0}; });
    CXListBox::SetComputerNameForTesting("BENCH-7");
  }
  ~DialogTest() override {
    CXListBox::SetClockForTesting(nullptr);
    CXListBox::SetComputerNameForTesting("");
  }
  void SetUp() override {
    SKIP_DRAWING_UNDER_TSAN();
    ASSERT_TRUE(parent_.CreateEx(0, nullptr, nullptr, skin::WS_VISIBLE, toolkit::CRect(0, 0, 700, 500), nullptr, 0));
  }

  // Runs this thread's messages (and what workers send) until `done` holds.
  template <typename Done>
  void PumpUntil(Done done) {
    while (!done()) {
      driver_.RunUntilIdle();
      std::this_thread::yield();
    }
    driver_.RunUntilIdle();
  }

  // A key pressed on the host keyboard: it reaches the dialog that holds the focus.
  void Key(skin::WPARAM vk) {
    skin::DeliverKeyboardInput(skin::WM_KEYDOWN, vk, 0);
    skin::DeliverKeyboardInput(skin::WM_KEYUP, vk, 0);
    driver_.RunUntilIdle();
  }

  // The list's lines as "colour:text".
  static std::vector<std::string> Lines(CXListBox& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); ++i) {
      const std::string item = list.GetText(i);
      out.push_back(std::to_string(item[0] - 1) + ":" + item.substr(2));
    }
    return out;
  }

  os::testing::TempMachineFolder machine_{"sondrel_dialogs"};
  std::filesystem::path drive_c_;
  skin::TestDriver driver_;
  toolkit::CWnd parent_;
};

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Utf16Le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

// A list window on its own for the line tests.
class ListDialog : public toolkit::CDialog {
 public:
  ListDialog() : CDialog(kCalibrationDialogId) {}
  CXListBox list;

 protected:
  toolkit::CWnd* MakeControl(const toolkit::DialogControlTemplate& entry) override {
    return entry.id == 1000 ? &list : CDialog::MakeControl(entry);
  }
};

TEST_F(DialogTest, AddLineColoursTextsAndTheLogFile) {
  ListDialog dialog;
  CXListBox unmade;
  EXPECT_EQ(unmade.AddLine(3, 1, "no window"), -1);
  ASSERT_TRUE(dialog.CreateDialogWindow(&parent_));
  CXListBox& list = dialog.list;
  list.SetLogFile("C:\\calibration.log");
  const struct {
    int colour;
    std::string text;
    std::string shown;
  } lines[] = {
      {3, "ok", "3:ok"},    {15, "top", "15:top"},          {16, "too far", "0:too far"},
      {99, "far", "0:far"}, {10, "a\r\nb\nc", "10:a  b c"},
  };
  for (const auto& line : lines) EXPECT_GE(list.AddLine(line.colour, 1, line.text), 0);
  std::vector<std::string> expected;
  for (const auto& line : lines) expected.push_back(line.shown);
  EXPECT_EQ(Lines(list), expected);
  EXPECT_EQ(list.GetText(0)[1], 2);  // background 1, stored plus one
  EXPECT_EQ(list.GetTopIndex(), 0);  // the five lines fit: all shown
  EXPECT_EQ(list.GetCurSel(), -1);

  const std::string log = ReadAll(drive_c_ / "calibration.log");
  EXPECT_EQ(log.substr(0, 2), Utf16Le("2"));  // no byte-order mark
  EXPECT_EQ(log.substr(0, Utf16Le("2026-12-14 09:05:07 [BENCH-7] ok\r\n").size()),
            Utf16Le("2026-12-14 09:05:07 [BENCH-7] ok\r\n"));
  EXPECT_NE(log.find(Utf16Le("[BENCH-7] a  b c\r\n")), std::string::npos);
  EXPECT_EQ(log.find(Utf16Le("\n[")), std::string::npos);

  // A log file that cannot be written is skipped; the line is still listed.
  list.SetLogFile("Q:\\nowhere.log");
  EXPECT_GE(list.AddLine(3, 1, "still listed"), 0);
}

TEST_F(DialogTest, ALongListShowsItsNewestLinesAtTheBottomAndScrollsWithTheWheelAndKeys) {
  ListDialog dialog;
  ASSERT_TRUE(dialog.CreateDialogWindow(&parent_));
  dialog.ShowWindow(skin::SW_SHOW);  // input reaches shown windows only
  CXListBox& list = dialog.list;
  toolkit::CRect client;
  list.GetClientRect(&client);
  const int rows = (client.Height() - 2) / toolkit::CListBox::kItemHeight;
  ASSERT_GT(rows, 3);
  const int count = rows + 10;
  for (int i = 0; i < count; ++i) list.AddLine(0, 1, std::to_string(i));
  // As many of the last lines as fit: the newest in the bottom row.
  EXPECT_EQ(list.GetTopIndex(), count - rows);

  // The wheel over the list and the keys scroll it, never past either end; the keys from the
  // start, as the dialog hands its focus to the list.
  skin::POINT at{client.left + 5, client.top + 5};
  skin::ClientToScreen(list.GetSafeHwnd(), &at);
  auto wheel = [&](int delta) {
    skin::DeliverMouseInput(skin::WM_MOUSEWHEEL, at, static_cast<skin::WPARAM>(static_cast<uint16_t>(delta)) << 16);
    driver_.RunUntilIdle();
  };
  auto key = [&](skin::WPARAM vk) {
    skin::DeliverKeyboardInput(skin::WM_KEYDOWN, vk, 0);
    driver_.RunUntilIdle();
  };
  wheel(120);
  EXPECT_EQ(list.GetTopIndex(), count - rows - toolkit::CListBox::kWheelLines);
  wheel(-120);
  wheel(-120);
  EXPECT_EQ(list.GetTopIndex(), count - rows);
  EXPECT_EQ(skin::GetFocus(), list.GetSafeHwnd());
  const struct {
    skin::WPARAM key;
    int top;  // before keeping it within 0 .. count - rows
  } keys[] = {
      {skin::VK_HOME, 0},        {skin::VK_UP, -1},     {skin::VK_DOWN, 1},
      {skin::VK_NEXT, 1 + rows}, {skin::VK_END, count}, {skin::VK_PRIOR, count - 2 * rows},
  };
  for (const auto& k : keys) {
    key(k.key);
    EXPECT_EQ(list.GetTopIndex(), std::clamp(k.top, 0, count - rows)) << k.key;
  }
  // Esc with the list's focus still reaches the dialog: it cancels (a modeless one hides).
  key(skin::VK_ESCAPE);
  EXPECT_FALSE(dialog.IsWindowVisible());
}

// New lines are followed only while the end is shown: an operator who scrolled up to read keeps
// the lines in view, also when the full list drops its oldest ones.
TEST_F(DialogTest, TheListFollowsNewLinesOnlyWhileItsEndIsShown) {
  ListDialog dialog;
  ASSERT_TRUE(dialog.CreateDialogWindow(&parent_));
  dialog.ShowWindow(skin::SW_SHOW);
  CXListBox& list = dialog.list;
  toolkit::CRect client;
  list.GetClientRect(&client);
  const int rows = (client.Height() - 2) / toolkit::CListBox::kItemHeight;
  const int count = 2 * rows + 30;
  list.set_capacity(count + 5);
  for (int i = 0; i < count; ++i) list.AddLine(0, 1, std::to_string(i));
  ASSERT_EQ(list.GetTopIndex(), count - rows);

  Key(skin::VK_PRIOR);  // a page up: reading
  const int reading = count - 2 * rows;
  ASSERT_EQ(list.GetTopIndex(), reading);
  for (int i = 0; i < 5; ++i) list.AddLine(0, 1, "more");
  EXPECT_EQ(list.GetTopIndex(), reading);
  // Full: the 20 oldest go; the line read stays the top one.
  list.AddLine(0, 1, "over");
  EXPECT_EQ(list.GetTopIndex(), reading - 20);
  EXPECT_EQ(list.GetText(list.GetTopIndex()).substr(2), std::to_string(reading));

  // Back at the end, it follows again.
  Key(skin::VK_END);
  list.AddLine(0, 1, "last");
  EXPECT_EQ(list.GetTopIndex(), list.GetCount() - rows);
  EXPECT_EQ(list.GetText(list.GetCount() - 1).substr(2), "last");
}

// What the list draws: whole rows only, and a scroll bar whose thumb shows which part of the
// lines is shown.
TEST(ListPictureTest, WholeRowsAndAScrollBarThatShowsThePosition) {
  SKIP_DRAWING_UNDER_TSAN();
  toolkit::SetDialogFile("sondrel_dialogs.xml");
  skin::testing::DrawingDriver drawing;
  ListDialog dialog;
  ASSERT_TRUE(dialog.CreateDialogWindow(nullptr));
  dialog.ShowWindow(skin::SW_SHOW);
  CXListBox& list = dialog.list;
  toolkit::CRect client;
  list.GetClientRect(&client);
  const int rows = (client.Height() - 2) / toolkit::CListBox::kItemHeight;
  const int below = 1 + rows * toolkit::CListBox::kItemHeight;  // under the last whole row
  ASSERT_GT(client.bottom - 1 - below, 0) << "the list must leave room for part of a row";
  auto on_screen = [&](skin::RECT r) {
    skin::POINT a{r.left, r.top}, b{r.right, r.bottom};
    skin::ClientToScreen(list.GetSafeHwnd(), &a);
    skin::ClientToScreen(list.GetSafeHwnd(), &b);
    return skin::RECT{a.x, a.y, b.x, b.y};
  };
  auto count = [&](skin::RECT r, toolkit::COLORREF colour) {
    const uint32_t argb = toolkit::ToArgb(colour);
    return skin::testing::CountPixels(drawing.screen(), on_screen(r), [argb](uint32_t p) { return p == argb; });
  };
  auto red = [&](skin::RECT r) {
    return skin::testing::CountPixels(drawing.screen(), on_screen(r), skin::testing::IsRed);
  };
  const int bar = client.right - 1 - toolkit::CListBox::kScrollBarWidth;
  const toolkit::COLORREF thumb = toolkit::GetSysColor(toolkit::COLOR_BTNSHADOW);

  // Lines that fit: no bar, the rows across the whole width.
  for (int i = 0; i < rows; ++i) list.AddLine(0, 10, std::to_string(i));  // on red
  drawing.driver().RunUntilIdle();
  EXPECT_GT(red(skin::RECT{bar + 2, 2, client.right - 2, below - 1}), 0);
  EXPECT_EQ(count(skin::RECT{bar, 1, client.right - 1, client.bottom - 1}, thumb), 0);

  // More lines than rows: the newest at the bottom, the thumb at the bottom of its track, no row
  // under the bar.
  for (int i = rows; i < 4 * rows; ++i) list.AddLine(0, 10, std::to_string(i));
  drawing.driver().RunUntilIdle();
  const int track = client.bottom - 2;
  EXPECT_EQ(red(skin::RECT{bar + 1, 1, client.right - 1, client.bottom - 1}), 0);
  EXPECT_GT(count(skin::RECT{bar, client.bottom - 1 - track / 5, client.right - 1, client.bottom - 1}, thumb), 0);
  EXPECT_EQ(count(skin::RECT{bar, 1, client.right - 1, 1 + track / 2}, thumb), 0);

  // Scrolled to the top: the thumb at the top, and nothing of the row that does not fit whole.
  skin::DeliverKeyboardInput(skin::WM_KEYDOWN, skin::VK_HOME, 0);
  drawing.driver().RunUntilIdle();
  EXPECT_EQ(list.GetTopIndex(), 0);
  EXPECT_GT(count(skin::RECT{bar, 1, client.right - 1, 1 + track / 5}, thumb), 0);
  EXPECT_EQ(count(skin::RECT{bar, client.bottom - 1 - track / 2, client.right - 1, client.bottom - 1}, thumb), 0);
  EXPECT_EQ(red(skin::RECT{1, below, bar, client.bottom - 1}), 0);
  EXPECT_GT(red(skin::RECT{1, below - toolkit::CListBox::kItemHeight, bar, below}), 0);

  // A click on the track below the thumb moves a page.
  skin::POINT at{bar + 8, client.bottom - 4};
  skin::ClientToScreen(list.GetSafeHwnd(), &at);
  skin::DeliverMouseInput(skin::WM_LBUTTONDOWN, at, skin::MK_LBUTTON);
  skin::DeliverMouseInput(skin::WM_LBUTTONUP, at, 0);
  drawing.driver().RunUntilIdle();
  EXPECT_EQ(list.GetTopIndex(), rows);
}

TEST_F(DialogTest, AFullListDropsItsTwentyOldestLines) {
  ListDialog dialog;
  ASSERT_TRUE(dialog.CreateDialogWindow(&parent_));
  CXListBox& list = dialog.list;
  list.set_capacity(25);
  for (int i = 0; i < 25; ++i) ASSERT_EQ(list.AddLine(0, 1, std::to_string(i)), i);
  EXPECT_EQ(list.AddLine(0, 1, "new"), 5);
  EXPECT_EQ(Lines(list).front(), "0:20");
  EXPECT_EQ(Lines(list).back(), "0:new");
  list.ResetContent();
  list.set_capacity(1);
  EXPECT_EQ(list.AddLine(0, 1, "one"), 0);
  EXPECT_EQ(list.AddLine(0, 1, "two"), -1);  // fewer than 2 to drop
  EXPECT_EQ(list.widest(), 0);
}

// A pair's calibrator for the dialog tests: notes what it is asked, fails the scales it is told
// to, and waits in Prompt as the real one does.
struct Script {
  std::mutex mu;
  std::vector<std::string> calls;
  std::set<std::pair<int, int>> failing;  // (mode, scale)
  int unsaved_pair = -1;                  // whose Save fails
  void Note(const std::string& call) {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(call);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mu);
    return calls;
  }
};

class FakeCalibratorPair : public ICalibrator {
 public:
  FakeCalibratorPair(Script* script, int pair, VerbLog* log, std::atomic<bool>* wait, std::atomic<bool>* running)
      : script_(script), pair_(pair), log_(log), wait_(wait), running_(running) {}
  bool Calibrate(int scale, int mode) override {
    script_->Note(fmt::format("pair {} calibrate {} {}", pair_, mode, scale));
    bool fails;
    {
      std::lock_guard<std::mutex> lock(script_->mu);
      fails = script_->failing.count({mode, scale}) != 0;
    }
    log_->Verb(fails ? "step failed" : "step ok", !fails);
    return !fails;
  }
  bool Begin() override {
    script_->Note(fmt::format("pair {} begin", pair_));
    return true;
  }
  bool Save() override {
    script_->Note(fmt::format("pair {} save", pair_));
    std::lock_guard<std::mutex> lock(script_->mu);
    return script_->unsaved_pair != pair_;
  }
  bool Prompt(int, int, int, bool, int s1, int s2, int s3, int s4) override {
    script_->Note(fmt::format("pair {} prompt {}{}{}{}", pair_, s1, s2, s3, s4));
    log_->Message("switches", 13);
    *wait_ = true;
    while (*wait_) std::this_thread::yield();
    return *running_;
  }

 private:
  Script* script_;
  int pair_;
  VerbLog* log_;
  std::atomic<bool>* wait_;
  std::atomic<bool>* running_;
};

class CalibrationDialogTest : public DialogTest {
 protected:
  void Open(bool connects = true) {
    dialog_ = std::make_unique<CCalibrationDlg>(
        &sondrel_, [connects] { return connects; },
        [this](int pair, VerbLog* log, std::atomic<bool>* wait, std::atomic<bool>* running) {
          return std::make_shared<FakeCalibratorPair>(&script_, pair, log, wait, running);
        });
    ASSERT_TRUE(dialog_->CreateDialogWindow(&parent_));
    dialog_->ShowWindow(skin::SW_SHOW);
  }
  void Press(toolkit::UINT id) {
    dialog_->GetButton(id)->Click();
    driver_.RunUntilIdle();
  }
  // Presses continue once the run waits.
  void Continue() {
    PumpUntil([this] { return dialog_->waiting(); });
    Press(2);
  }
  void RunToEnd() {
    for (int prompt = 0; prompt < 6; ++prompt) Continue();
    PumpUntil([this] { return dialog_->worker_ended(); });
  }

  FakeSondrel sondrel_;
  Script script_;
  std::unique_ptr<CCalibrationDlg> dialog_;
};

TEST_F(CalibrationDialogTest, RunsBothPairsWithPromptsAndSavesOnlyWithoutFailures) {
  {
    std::lock_guard<std::mutex> lock(script_.mu);
    script_.failing.insert({1, 4});  // pair 1's fifth DIF scale of its first input (both pairs)
  }
  Open();
  EXPECT_EQ(dialog_->GetWindowText(), "外部校准");
  Press(1);
  EXPECT_TRUE(dialog_->running());
  RunToEnd();
  const std::vector<std::string> lines = Lines(dialog_->list());
  // The first pair's opening lines, the prompts' texts between them, the results and the end.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "13:示波器1、2开始校准...");
  EXPECT_EQ(lines[1], "10:请将校准测试板接在 CAN1 ，CAN2 上");
  EXPECT_EQ(lines[2], "13:switches");
  EXPECT_EQ(lines[3], "3:H+L模式 档位1校准成功!");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "10:CH 1 DIF模式 档位5校准失败!"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "3:CH 4 DIF模式 档位6校准成功!"), lines.end());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "10:示波器校准出现错误，程序已退出!"), 2);
  EXPECT_EQ(lines.back(), "3:所有校准已经完成！");
  // Details off: the steps' own texts are not listed.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "13:step ok"), 0);
  const std::vector<std::string> calls = script_.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "pair 0 save"), 0);
  EXPECT_EQ(calls[0], "pair 0 begin");
  EXPECT_EQ(calls[1], "pair 0 prompt 0001");
  EXPECT_EQ(calls[8], "pair 0 prompt 1000");
  EXPECT_EQ(calls[15], "pair 0 prompt 1010");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "pair 1 calibrate 2 5"), 1);
  EXPECT_EQ(sondrel_.mode(0), 1);
  EXPECT_EQ(sondrel_.mode(1), 0);
  EXPECT_FALSE(dialog_->running());

  // A run without failures saves each pair; with details on, the steps are listed too. A pair
  // whose tables do not reach the disk is reported as an error, not as done.
  {
    std::lock_guard<std::mutex> lock(script_.mu);
    script_.failing.clear();
    script_.unsaved_pair = 0;
  }
  Press(1002);
  Press(1);
  RunToEnd();
  const std::vector<std::string> second = Lines(dialog_->list());
  EXPECT_EQ(second[0], "13:示波器1、2开始校准...");  // the list was emptied
  EXPECT_EQ(std::count(second.begin(), second.end(), "13:step ok"), 36);
  EXPECT_NE(std::find(second.begin(), second.end(), "13:示波器3、4校准完成!"), second.end());
  EXPECT_EQ(std::find(second.begin(), second.end(), "13:示波器1、2校准完成!"), second.end());
  EXPECT_EQ(std::count(second.begin(), second.end(), "10:示波器校准出现错误，程序已退出!"), 1);
  const std::vector<std::string> all = script_.Calls();
  EXPECT_EQ(std::count(all.begin(), all.end(), "pair 0 save"), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), "pair 1 save"), 1);
}

TEST_F(CalibrationDialogTest, StopSaysSoAtOnceAndCancelsAtTheNextScaleWithoutASecondWorker) {
  Open();
  Press(1);
  Continue();                                        // past the wiring prompt: the scales run
  PumpUntil([this] { return dialog_->waiting(); });  // the H+L prompt
  // The 350 ms tick: continue is offered while the run waits.
  ASSERT_TRUE(driver_.AdvanceToNextTimer());
  driver_.RunUntilIdle();
  EXPECT_TRUE(dialog_->GetButton(2)->IsWindowEnabled());
  EXPECT_EQ(dialog_->GetButton(2)->GetWindowText(), "继续 >>>");
  // Without this thread's loop the worker cannot end (it reaches the list through it).
  dialog_->GetButton(1)->Click();  // stop
  EXPECT_EQ(Lines(dialog_->list()).back(), "10:正在停止...");
  EXPECT_TRUE(dialog_->stopping());
  dialog_->GetButton(1)->Click();  // while stopping: no second worker
  EXPECT_TRUE(dialog_->has_worker());
  EXPECT_FALSE(dialog_->worker_ended());
  PumpUntil([this] { return dialog_->worker_ended(); });
  EXPECT_EQ(Lines(dialog_->list()).back(), "10:校准已取消！");
  EXPECT_FALSE(dialog_->stopping());
  const std::vector<std::string> calls = script_.Calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.find("calibrate") != std::string::npos; }),
            6);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "pair 0 begin"), 1);
}

// Enter presses the button the run waits on: start while idle, "继续" while a prompt waits,
// nothing while the scales run, never the stop button.
TEST_F(CalibrationDialogTest, EnterFollowsTheButtonTheRunWaitsOn) {
  Open();
  EXPECT_EQ(dialog_->DefaultButton(), dialog_->GetButton(1));
  Key(skin::VK_RETURN);
  ASSERT_TRUE(dialog_->running());
  EXPECT_EQ(dialog_->DefaultButton(), nullptr);
  for (int prompt = 0; prompt < 2; ++prompt) {
    PumpUntil([this] { return dialog_->waiting(); });
    ASSERT_TRUE(driver_.AdvanceToNextTimer());  // the tick offers "继续"
    driver_.RunUntilIdle();
    EXPECT_EQ(dialog_->DefaultButton(), dialog_->GetButton(2));
    EXPECT_TRUE(dialog_->GetButton(2)->is_default());
    EXPECT_FALSE(dialog_->GetButton(1)->is_default());
    Key(skin::VK_RETURN);
    EXPECT_TRUE(dialog_->running());
    EXPECT_EQ(dialog_->DefaultButton(), nullptr);
    Key(skin::VK_RETURN);  // while the scales run: nothing
    EXPECT_TRUE(dialog_->running());
  }
  const std::vector<std::string> lines = Lines(dialog_->list());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "10:正在停止..."), 0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "10:校准已取消！"), 0);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "3:H+L模式 档位6校准成功!"), lines.end());
  // Stopped with its button, the run ends and Enter starts again.
  Press(1);
  PumpUntil([this] { return dialog_->worker_ended(); });
  ASSERT_TRUE(driver_.AdvanceToNextTimer());
  driver_.RunUntilIdle();
  EXPECT_EQ(dialog_->DefaultButton(), dialog_->GetButton(1));
}

TEST_F(CalibrationDialogTest, NothingStartsWithoutTheCalibratorAndDestroyingMidRunJoinsTheWorker) {
  Open(/*connects=*/false);
  Press(1);
  EXPECT_FALSE(dialog_->has_worker());
  dialog_.reset();
  Open();
  Press(1);
  PumpUntil([this] { return dialog_->waiting(); });
  dialog_.reset();  // clears the flags and waits for the worker while serving its sends
  EXPECT_EQ(script_.Calls().back(), "pair 0 prompt 0001");
}

// The real calibrator of a pair over the fake front end, with waits that take no time: it counts
// the time waited once the run was stopped, and holds the first wait of a scale until the stop.
class StopClock : public Sleeper {
 public:
  void SleepMs(int ms) override {
    if (hold && ms != ExternCalibrator::kPromptPollMs) {
      held = true;
      while (*running) std::this_thread::yield();
      hold = false;
    }
    if (!*running) waited_after_stop_ms += ms;
    std::this_thread::yield();
  }
  std::atomic<bool>* running = nullptr;
  std::atomic<bool> hold{false};
  std::atomic<bool> held{false};
  std::atomic<long long> waited_after_stop_ms{0};
};

TEST_F(DialogTest, ClosingDuringAScaleEndsItsWaitsAtOnce) {
  FakeSondrel sondrel;
  StopClock clock;
  auto dialog = std::make_unique<CCalibrationDlg>(
      &sondrel, [] { return true; },
      [&](int pair, VerbLog* log, std::atomic<bool>* wait, std::atomic<bool>* running) {
        clock.running = running;
        auto calibrator = std::make_shared<ExternCalibrator>(pair, log, &sondrel, &clock);
        calibrator->SetFlags(wait, running);
        return std::shared_ptr<ICalibrator>(calibrator, calibrator.get());
      });
  ASSERT_TRUE(dialog->CreateDialogWindow(&parent_));
  dialog->GetButton(1)->Click();
  PumpUntil([&] { return dialog->waiting(); });
  clock.hold = true;
  dialog->GetButton(2)->Click();  // continue: the first scale starts
  PumpUntil([&] { return clock.held.load(); });
  // Closing the program destroys the dialog: it stops the run and joins the worker.
  dialog.reset();
  EXPECT_LT(clock.waited_after_stop_ms, 1000);
}

class CapacityDialogTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    if (IsSkipped()) return;
    CalibratorLink().Close();
    ASSERT_TRUE(CalibratorLink().Connect("127.0.0.1", calibrator_.port()));
    dialog_ = std::make_unique<CCapacityAdjustDlg>(
        &sondrel_, [] { return LinkIsUp(); }, &no_wait_);
    ASSERT_TRUE(dialog_->CreateDialogWindow(&parent_));
    view_ = std::make_unique<CRibbonControlsView>(&sondrel_);
    ASSERT_TRUE(view_->Create(nullptr, nullptr, skin::WS_CHILD, toolkit::CRect(0, 0, 10, 10), &parent_, 5));
    dialog_->SetView(view_.get());
    dialog_->Show();
    driver_.RunUntilIdle();
  }
  void TearDown() override {
    dialog_.reset();
    view_.reset();
    CalibratorLink().Close();
  }
  void Press(toolkit::UINT id) {
    dialog_->GetButton(id)->Click();
    driver_.RunUntilIdle();
  }
  void Continue() {
    PumpUntil([this] { return dialog_->waiting(); });
    Press(1005);
  }

  class NoWait : public Sleeper {
   public:
    void SleepMs(int) override { std::this_thread::yield(); }
  } no_wait_;
  FakeCalibrator calibrator_;
  FakeSondrel sondrel_;
  std::unique_ptr<CCapacityAdjustDlg> dialog_;
  std::unique_ptr<CRibbonControlsView> view_;
};

TEST_F(CapacityDialogTest, ProcedureSendsItsLinesAndSetsEachStepsInputs) {
  Press(1002);  // capacitors 9 to 16: inputs 2 and 3
  EXPECT_FALSE(dialog_->idle());
  // The 400 ms tick: no second procedure while one runs.
  ASSERT_TRUE(driver_.AdvanceToNextTimer());
  driver_.RunUntilIdle();
  EXPECT_FALSE(dialog_->GetButton(1001)->IsWindowEnabled());
  EXPECT_TRUE(dialog_->GetButton(1007)->IsWindowEnabled());
  EXPECT_EQ(dialog_->GetButton(1005)->GetWindowText(), "继续 >>>");
  Continue();  // wiring
  PumpUntil([this] { return dialog_->waiting(); });
  EXPECT_EQ(view_->input(2).range, 2);
  EXPECT_EQ(view_->input(3).coupling, 0);  // AC
  EXPECT_EQ(view_->trigger(3).time_base, 3);
  EXPECT_EQ(view_->input(0).coupling, 1);  // the other pair untouched
  Press(1007);
  EXPECT_EQ(view_->trigger(2).time_base, 5);
  Press(1007);
  EXPECT_EQ(view_->trigger(2).time_base, 3);
  EXPECT_EQ(sondrel_.param(3).divider, 9u);
  Press(1005);
  for (int i = 0; i < 4; ++i) Continue();
  PumpUntil([this] { return Lines(dialog_->list()).back() == "3:电容9~16已调整完成！"; });
  EXPECT_TRUE(dialog_->idle());
  const std::vector<std::string> lines = Lines(dialog_->list());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "13:请调节可调电容 9 和 13，切换时基，观察 CH3、CH4 波形"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "10:档位：1 V"), lines.end());
  EXPECT_EQ(view_->input(2).range, 3);

  // A second procedure once the tick offers the buttons again: no second identification.
  ASSERT_TRUE(driver_.AdvanceToNextTimer());
  driver_.RunUntilIdle();
  EXPECT_EQ(dialog_->GetButton(1005)->GetWindowText(), "完成");
  Press(1001);
  Continue();
  const std::string sent = calibrator_.WaitFor(2);
  const std::string opening =
      "*CLS\n*IDN?\n*CLS\nSCOPE EDGE; OUT 1 V, 3 kHz; OPER\n*CLS\nSCOPE EDGE; OUT 1 V, 3 kHz; OPER\n";
  EXPECT_EQ(sent.substr(0, opening.size()), opening);
  size_t idn = 0;
  for (size_t at = 0; (at = sent.find("*IDN?", at)) != std::string::npos; ++at) ++idn;
  EXPECT_EQ(idn, 1u);
  EXPECT_NE(sent.find("SCOPE EDGE; OUT 2.5 V, 3 kHz; OPER\n"), std::string::npos);
}

// Enter is "继续" while a step waits for it, and nothing otherwise.
TEST_F(CapacityDialogTest, EnterContinuesAWaitingStep) {
  EXPECT_EQ(dialog_->DefaultButton(), nullptr);
  Press(1001);
  for (int step = 0; step < 2; ++step) {
    PumpUntil([this] { return dialog_->waiting(); });
    ASSERT_TRUE(driver_.AdvanceToNextTimer());
    driver_.RunUntilIdle();
    EXPECT_EQ(dialog_->DefaultButton(), dialog_->GetButton(1005));
    Key(skin::VK_RETURN);
    EXPECT_EQ(dialog_->DefaultButton(), nullptr);
  }
  PumpUntil([this] { return dialog_->waiting(); });
  const std::vector<std::string> lines = Lines(dialog_->list());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "13:请调节可调电容 2 和 6，切换时基，观察 CH1, CH2 波形"),
            lines.end());
  EXPECT_EQ(dialog_->procedure(), 1);
}

TEST_F(CapacityDialogTest, ASecondPressBeforeTheTickIsIgnoredAndClosingEndsTheProcedure) {
  Press(1001);
  PumpUntil([this] { return dialog_->waiting(); });
  // Within the 400 ms before the tick disables the buttons: no second procedure, no wait.
  Press(1001);
  Press(1002);
  EXPECT_EQ(dialog_->procedure(), 1);
  EXPECT_TRUE(dialog_->waiting());
  const std::vector<std::string> calls = sondrel_.TakeCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetInputMode"), 1);
  // Closing ends the waiting procedure; the dialog then goes without waiting on anything.
  dialog_->ShowWindow(skin::SW_HIDE);
  EXPECT_TRUE(dialog_->idle());
  EXPECT_FALSE(dialog_->waiting());
  driver_.RunUntilIdle();
  dialog_.reset();
}

TEST_F(CapacityDialogTest, ShowingAgainEndsTheProcedureSilentlyAndDestroyingReturns) {
  Press(1001);
  PumpUntil([this] { return dialog_->waiting(); });
  dialog_->Show();
  EXPECT_TRUE(dialog_->idle());
  EXPECT_TRUE(Lines(dialog_->list()).empty());
  // The procedure ends at its next check without a line.
  Press(1005);
  driver_.RunUntilIdle();
  EXPECT_TRUE(Lines(dialog_->list()).empty());
  // Once more, and the dialog goes while its worker waits for this thread to take its first line.
  dialog_->GetButton(1001)->Click();
  dialog_.reset();
}

}  // namespace
}  // namespace sondrel
