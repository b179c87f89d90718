// The oscilloscope program headless: start-up, the ribbon's commands and state, the acquisition
// thread, the automatic range on the fake clock, and a run on a simulated board.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pelmar/fpga_registers.h"
#include "pelmar/tests/fake_board.h"
#include "platform/base/command_line.h"
#include "platform/os/program_folder.h"
#include "platform/os/testing/temp_machine_folder.h"
#include "platform/skin/tests/drawing_fixture.h"
#include "platform/toolkit/gdiplus.h"
#include "sondrel/calibration_dlg.h"
#include "sondrel/capacity_adjust_dlg.h"
#include "sondrel/main_frame.h"
#include "sondrel/ribbon_controls_app.h"
#include "sondrel/ribbon_controls_view.h"
#include "sondrel/tests/fake_sondrel.h"

// The font library keeps its caches for the life of the process; only it is excused from the
// leak check.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace sondrel {
namespace {

using toolkit::RibbonControl;

// The program on this thread with a fake front end, drawn off-screen on the fake clock.
class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() : backend_(std::make_shared<skin::OffscreenBackend>(skin::SIZE{1024, 768})), driver_(backend_) {
    CRibbonControlsView::SetDefaultsForTesting(&sondrel_, nullptr);
    toolkit::SetMessageBoxPresenter([this](const std::string& text, const std::string& caption, toolkit::UINT type) {
      messages_.push_back(caption + ": " + text);
      message_types_.push_back(type);
      return toolkit::IDOK;
    });
  }
  ~ProgramTest() override {
    app_.reset();
    CRibbonControlsView::SetDefaultsForTesting(nullptr, nullptr);
    toolkit::SetMessageBoxPresenter(nullptr);
    toolkit::SetStartupFailuresForTesting(false, false);
  }

  // Only the view's thread test below is about threads.
  void SetUp() override { SKIP_DRAWING_UNDER_TSAN(); }

  bool Start() {
    app_ = std::make_unique<CRibbonControlsApp>();
    if (!app_->InitInstance()) return false;
    driver_.RunUntilIdle();
    Idle();
    return true;
  }
  CMainFrame* frame() { return static_cast<CMainFrame*>(app_->m_pMainWnd); }
  CRibbonControlsView* view() { return static_cast<CRibbonControlsView*>(frame()->GetActiveView()); }
  toolkit::CXTPRibbonBar& ribbon() { return frame()->ribbon(); }
  RibbonControl* control(unsigned id) { return ribbon().FindControl(id); }
  // The idle pass, then whatever it made the windows do.
  void Idle() {
    app_->OnIdle(0);
    driver_.RunUntilIdle();
  }

  // The settings come from an empty machine folder, never from one a run of the program left
  // beside the tests.
  os::testing::TempMachineFolder machine_{"sondrel_program_test"};
  FakeSondrel sondrel_;
  std::shared_ptr<skin::OffscreenBackend> backend_;
  skin::TestDriver driver_;
  std::unique_ptr<CRibbonControlsApp> app_;
  std::vector<std::string> messages_;
  std::vector<toolkit::UINT> message_types_;
};

TEST_F(ProgramTest, StartsWithItsFrameRibbonAndInitialSettings) {
  ASSERT_TRUE(Start());
  skin::RECT rect;
  frame()->GetWindowRect(&rect);
  EXPECT_EQ(rect.right - rect.left, 1024);  // the whole host window
  EXPECT_EQ(rect.bottom - rect.top, 768);
  EXPECT_EQ(frame()->GetWindowText(), "Sondrel");
  EXPECT_EQ(frame()->status_bar().GetPaneCount(), 4);
  ASSERT_EQ(ribbon().tabs().size(), 2u);
  EXPECT_EQ(ribbon().tabs()[0].caption, "示波器");
  EXPECT_EQ(ribbon().quick_access(), (std::vector<toolkit::UINT>{1001, 1002, 1003}));
  EXPECT_EQ(ribbon().TooltipText(1003), "自动量程\n自动设置，显示最佳波形");
  EXPECT_EQ(control(2010)->items().size(), 19u);
  EXPECT_EQ(control(2004)->GetWidth(), 120);
  for (toolkit::UINT id : {1001u, 1002u, 1003u, 1004u, 1005u, 4003u, 3001u, 3002u, 1006u, 1007u}) {
    EXPECT_TRUE(ribbon().HasIcon(id)) << id;
  }
  // The view's first update: every input set, inputs 0 and 1 armed.
  const std::vector<std::string> calls = sondrel_.TakeCalls();
  const std::vector<std::string> first(calls.begin(), calls.begin() + 9);
  EXPECT_EQ(first,
            (std::vector<std::string>{"SetInput 0", "SetInput 1", "SetInput 2", "SetInput 3", "SetAcquireParam 0",
                                      "SetAcquireParam 1", "SetInputMode", "Start 0", "Start 1"}));
  EXPECT_EQ(sondrel_.input(2).range, 2);
  EXPECT_EQ(sondrel_.input(2).coupling, 1);
  EXPECT_EQ(sondrel_.param(0).pre_trigger, 4000u);
  EXPECT_EQ(sondrel_.mode(0), 1);
  // What the ribbon shows of input 0.
  EXPECT_EQ(control(2001)->GetEditText(), "0.5V/div");
  EXPECT_EQ(control(2004)->GetEditText(), "0 V");
  EXPECT_EQ(control(2013)->GetEditText(), "1 V");
  EXPECT_EQ(control(2016)->GetEditText(), "100ms");
  EXPECT_EQ(control(4002)->GetEditText(), "3490");
  EXPECT_EQ(control(4003)->GetCaption(), "连接");
  EXPECT_TRUE(control(57664)->GetEnabled());  // inert entries stay usable and do nothing
}

// The frame fills the host's 1024 x 768 window: ribbon, plots and status bar reach its right and
// bottom edges, no part of it stays black, and they follow the frame when it changes size.
TEST_F(ProgramTest, TheFrameFillsTheWindowAndItsPartsFollowItsSize) {
  ASSERT_TRUE(Start());
  skin::Screen* screen = backend_->GetScreen();
  auto black = [](uint32_t argb) { return (argb & 0xFFFFFF) == 0; };
  auto grid = [](uint32_t argb) {  // the plots' faint grid over black
    const skin::testing::Rgb c = skin::testing::Split(argb);
    return c.r > 20 && c.r < 120 && c.r == c.g && c.g == c.b;
  };
  // Right of where a 730 pixel frame would end: ribbon and status bar drawn (black there is
  // text at most), plots with their grid.
  EXPECT_LT(skin::testing::CountPixels(screen, skin::RECT{740, 0, 1024, 116}, black), 284 * 116 / 10);
  EXPECT_LT(skin::testing::CountPixels(screen, skin::RECT{740, 750, 1024, 768}, black), 284 * 18 / 10);
  EXPECT_GT(skin::testing::CountPixels(screen, skin::RECT{740, 130, 1010, 740}, grid), 1000);
  // Below where a 600 pixel frame would end: the plots go on down to the status bar.
  EXPECT_GT(skin::testing::CountPixels(screen, skin::RECT{20, 610, 1010, 740}, grid), 1000);
  // Every group of the first tab shows whole, the right-most "当前示波器" with its four buttons
  // too: nothing lies behind a scroll arrow (14 pixels) at the bar's right edge.
  const toolkit::RibbonGroup& last = ribbon().tabs()[0].groups.back();
  EXPECT_EQ(last.caption, "当前示波器");
  EXPECT_LE(ribbon().Shown(last.rect).right, 1024 - 14);
  for (toolkit::UINT id : {2012u, 2013u, 2014u, 2015u, 2016u, 1004u, 1005u, 1006u, 1007u}) {
    EXPECT_LE(ribbon().Shown(control(id)->rect()).right, 1024 - 14) << id;
  }

  frame()->MoveWindow(0, 0, 900, 700);
  driver_.RunUntilIdle();
  skin::RECT view_rect, status_rect, ribbon_rect;
  view()->GetWindowRect(&view_rect);
  frame()->status_bar().GetWindowRect(&status_rect);
  ribbon().GetWindowRect(&ribbon_rect);
  EXPECT_EQ(ribbon_rect.right, 900);
  EXPECT_EQ(view_rect.right, 900);
  EXPECT_EQ(view_rect.bottom, status_rect.top);
  EXPECT_EQ(status_rect.right, 900);
  EXPECT_EQ(status_rect.bottom, 700);
  skin::RECT plot_rect;
  skin::GetWindowRect(view()->plot()->GetHwnd(), &plot_rect);
  EXPECT_EQ(plot_rect.right, 900);
  EXPECT_EQ(plot_rect.bottom, status_rect.top);
}

TEST_F(ProgramTest, RunningFlagAndSelectedInputDriveTheButtons) {
  ASSERT_TRUE(Start());
  EXPECT_FALSE(control(1001)->GetEnabled());
  EXPECT_TRUE(control(1002)->GetEnabled());
  ribbon().Press(1002);
  Idle();
  EXPECT_TRUE(control(1001)->GetEnabled());
  EXPECT_FALSE(control(1002)->GetEnabled());
  EXPECT_FALSE(view()->running());
  ribbon().Press(1001);
  Idle();
  EXPECT_TRUE(view()->running());
  const std::vector<std::string> calls = sondrel_.TakeCalls();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
            (std::vector<std::string>{"Stop 0", "Stop 1", "Start 0", "Start 1"}));

  for (toolkit::UINT pressed = 1004; pressed <= 1007; ++pressed) {
    ribbon().Press(pressed);
    Idle();
    for (toolkit::UINT id = 1004; id <= 1007; ++id) EXPECT_EQ(control(id)->GetChecked(), id == pressed) << id;
  }
}

TEST_F(ProgramTest, InputModeOfAPairAndEditsThatApplyWhenLeft) {
  ASSERT_TRUE(Start());
  ribbon().Press(1006);  // input 2
  ribbon().SelectItem(2017, 1);
  EXPECT_EQ(view()->input_mode(2), 1);
  EXPECT_EQ(view()->input_mode(3), 1);
  EXPECT_EQ(view()->input_mode(0), 1);
  EXPECT_EQ(sondrel_.mode(2), 1);
  ribbon().SelectItem(2017, 0);
  EXPECT_EQ(sondrel_.mode(3), 0);
  EXPECT_EQ(sondrel_.mode(0), 1);

  // Confirmed while focused: nothing; left: applied to input 2.
  ribbon().FocusControl(2004);
  ribbon().TypeText("500 mV");
  ribbon().PressEnter();
  Idle();
  EXPECT_EQ(view()->input(2).offset, 0.0);
  EXPECT_EQ(control(2004)->GetEditText(), "500 mV");  // the idle pass leaves a focused edit alone
  ribbon().LeaveFocus();
  EXPECT_EQ(view()->input(2).offset, 0.5);
  EXPECT_EQ(sondrel_.input(2).offset, 0.5);
  Idle();
  EXPECT_EQ(control(2004)->GetEditText(), "500 mV");
  // Another edit taking the focus is leaving this one.
  ribbon().FocusControl(2011);
  ribbon().TypeText("2ms");
  ribbon().FocusControl(2013);
  EXPECT_EQ(view()->trigger(2).horizontal_offset, 0.002);
  ribbon().TypeText("-1.5");
  ribbon().LeaveFocus();
  Idle();
  EXPECT_EQ(control(2013)->GetEditText(), "-1.5 V");
  EXPECT_EQ(control(2011)->GetEditText(), "2ms");

  ribbon().SelectItem(2001, 4);
  EXPECT_EQ(sondrel_.input(2).range, 4);
  ribbon().SelectItem(2010, 18);
  EXPECT_EQ(sondrel_.param(2).divider, 1999999u);
  ribbon().SelectItem(2015, 1);
  EXPECT_EQ(sondrel_.param(2).trigger_type & 0x80000000u, 0x80000000u);
  // Input 0 kept its own settings.
  ribbon().Press(1004);
  Idle();
  EXPECT_EQ(control(2001)->GetEditText(), "0.5V/div");
  EXPECT_EQ(control(2004)->GetEditText(), "0 V");
}

TEST_F(ProgramTest, CalibratorPortTypedWhileFocusedIsUsedAndAFailedConnectSaysSo) {
  ASSERT_TRUE(Start());
  ribbon().SelectTab(1);
  ribbon().FocusControl(4002);
  ribbon().TypeText("1");  // port 1 on loopback: refused
  Idle();
  EXPECT_EQ(frame()->calibrator().port(), 1);
  ribbon().Press(4003);
  EXPECT_EQ(messages_, (std::vector<std::string>{"提示: 连接校准仪失败！"}));
  EXPECT_EQ(message_types_, (std::vector<toolkit::UINT>{toolkit::MB_ICONERROR}));
  Idle();
  EXPECT_EQ(control(4003)->GetCaption(), "连接");
}

TEST_F(ProgramTest, CalibrationAndCapacitorCommandsOpenTheirDialogsOverTheView) {
  ASSERT_TRUE(Start());
  ribbon().SelectTab(1);
  ribbon().Press(3001);
  ASSERT_NE(view()->calibration_dialog(), nullptr);
  EXPECT_TRUE(view()->calibration_dialog()->IsWindowVisible());
  EXPECT_EQ(view()->calibration_dialog()->GetWindowText(), "外部校准");
  view()->calibration_dialog()->SendMessage(skin::WM_CLOSE);
  EXPECT_FALSE(view()->calibration_dialog()->IsWindowVisible());
  ribbon().Press(3001);  // the same dialog again
  EXPECT_TRUE(view()->calibration_dialog()->IsWindowVisible());
  ribbon().Press(3002);
  ASSERT_NE(view()->capacity_dialog(), nullptr);
  EXPECT_EQ(view()->capacity_dialog()->GetWindowText(), "调节可调电容");
  driver_.RunUntilIdle();
  const std::string png = ::testing::TempDir() + "sondrel_dialogs.png";
  EXPECT_TRUE(backend_->SaveScreenPng(png));
  std::cout << "dialogs picture: " << png << "\n";
}

TEST_F(ProgramTest, AWorkersChangeOfAnInputReachesTheRibbonWithoutInput) {
  ASSERT_TRUE(Start());
  ASSERT_EQ(control(2001)->GetEditText(), "0.5V/div");
  // A dialog's worker sets input 0 to 1 V/div while the program's loop waits for messages.
  std::thread worker([&] {
    CRibbonControlsView::InputChange change;
    change.first = 0;
    change.count = 1;
    change.range = 3;
    change.offset = 0;
    change.coupling = 1;
    view()->ChangeInputs(change);
  });
  std::string shown;
  // Waits for what the post that ends the loop's wait brings: the ribbon showing the change. (The
  // worker's return may come after that post, and nothing would wake the loop again to see it.)
  driver_.ThenWhenOtherThread([&] { return control(2001)->GetEditText() == "1V/div"; },
                              "the ribbon showing the worker's change",
                              [&] {
                                shown = control(2001)->GetEditText();
                                skin::PostQuitMessage(0);
                              });
  app_->CWinApp::Run();
  worker.join();
  EXPECT_EQ(shown, "1V/div");
}

TEST_F(ProgramTest, TheCommandLineOpensADocumentOrEndsTheProgram) {
  const std::string file = ::testing::TempDir() + "sondrel_document_" + std::to_string(getpid()) + ".dat";
  std::ofstream(file) << "bench";
  const struct {
    std::string param;
    bool starts;
  } cases[] = {{file, true}, {file + ".missing", false}, {"/Unregister", false}, {"/Embedding", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param);
    const char* argv[] = {"Sondrel", c.param.c_str()};
    base::CommandLine::ResetForTesting();
    base::CommandLine::Init(2, argv);
    EXPECT_EQ(Start(), c.starts);
    if (c.starts) {
      EXPECT_EQ(view()->GetDocument()->GetPathName(), file);
    }
    app_.reset();
    driver_.RunUntilIdle();
  }
  base::CommandLine::ResetForTesting();
  std::filesystem::remove(file);
}

TEST_F(ProgramTest, StartFailuresEndTheProgram) {
  toolkit::SetStartupFailuresForTesting(true, false);
  EXPECT_FALSE(Start());
  EXPECT_EQ(messages_, (std::vector<std::string>{"Sondrel: OLE初始化失败！"}));
  toolkit::SetStartupFailuresForTesting(false, true);
  messages_.clear();
  EXPECT_FALSE(Start());
  EXPECT_TRUE(messages_.empty());
  toolkit::SetStartupFailuresForTesting(false, false);

  const std::string empty = ::testing::TempDir() + "sondrel_no_layout";
  std::filesystem::create_directories(empty);
  os::SetProgramFolderForTesting(empty);
  EXPECT_FALSE(Start());
  os::SetProgramFolderForTesting("");
  EXPECT_EQ(messages_.back(), "Sondrel: Can't load Layout");
}

TEST_F(ProgramTest, AutomaticRangeChoosesAtTheEvenTicksAndStopsAfterTheSeventh) {
  // Input 0 swings 10 codes down and 20 up; input 3 never delivers.
  sondrel_.SetPattern(0, 118, 148);
  sondrel_.SetPattern(3, 128, 128, /*failing=*/true);
  ASSERT_TRUE(Start());
  ribbon().Press(1003);
  for (int i = 0; i < kOscInputs; ++i) {
    EXPECT_EQ(view()->input(i).range, 5);
    EXPECT_EQ(view()->input(i).offset, 0);
  }
  for (int tick = 1; tick <= 7; ++tick) {
    SCOPED_TRACE(tick);
    // A whole pass with the settings of this window before the tick.
    sondrel_.WaitForReads(8);
    // Nothing of input 0 arrives between the tick and the look at its extremes: the worker
    // waits in its next read of it, and what it handed over before is taken first.
    sondrel_.HoldReadsOf(0);
    sondrel_.WaitUntilHeld();
    driver_.RunUntilIdle();
    // To the tick (the plot's frames tick in between).
    while (view()->auto_range_ticks() < tick) {
      ASSERT_TRUE(driver_.AdvanceToNextTimer());
      driver_.RunUntilIdle();
    }
    EXPECT_EQ(view()->auto_range_ticks(), tick);
    double low, high;
    view()->GetExtremes(0, &low, &high);
    if (tick % 2 == 1) {
      EXPECT_EQ(low, 100);  // reset
      EXPECT_EQ(high, -100);
    }
    if (tick == 2) {
      // Range 5 spans 50 V: -10/255*50 .. 20/255*50, a span of 5.88 V.
      const double expected_low = 50.0 * -10 / 255, expected_high = 50.0 * 20 / 255;
      EXPECT_EQ(view()->input(0).range, 3);
      EXPECT_NEAR(view()->input(0).offset, -(expected_low + expected_high) / 2, 1e-12);
      EXPECT_EQ(sondrel_.input(0).range, 3);
    }
    if (tick % 2 == 0) {
      EXPECT_EQ(view()->input(3).range, 2);  // no data: the reset extremes
      EXPECT_EQ(view()->input(3).offset, 0);
    }
    sondrel_.LetGo();
  }
  // The timer is gone: two more periods on the clock bring no tick.
  const base::TimeTicks later = driver_.clock().NowTicks() + base::TimeDelta::FromMilliseconds(4000);
  while (!skin::NextThreadTimerDue().is_null() && skin::NextThreadTimerDue() <= later) {
    ASSERT_TRUE(driver_.AdvanceToNextTimer());
    driver_.RunUntilIdle();
  }
  EXPECT_EQ(view()->auto_range_ticks(), 7);
}

TEST(ViewThreadTest, DestroyedWhileAReadHoldsTheThreadEndsCleanly) {
  uintptr_t token = 0;
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&token, &input, nullptr);
  skin::TestDriver driver;
  FakeSondrel sondrel;
  toolkit::CWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, nullptr, nullptr, skin::WS_VISIBLE, toolkit::CRect(0, 0, 400, 300), nullptr, 0));
  auto view = std::make_unique<CRibbonControlsView>(&sondrel);
  ASSERT_TRUE(view->Create(nullptr, nullptr, skin::WS_CHILD | skin::WS_VISIBLE, toolkit::CRect(0, 0, 400, 300), &parent,
                           toolkit::AFX_IDW_PANE_FIRST));
  // Captions are text, which is not drawn under ThreadSanitizer's eyes.
  for (unsigned i = 0; i < 4; ++i) view->plot()->GetPloter(i % 2, i / 2)->SetShowName(false);
  sondrel.HoldReadsOf(1);
  view->OnInitialUpdate();
  sondrel.WaitUntilHeld();
  // Let the read go only once the view is being destroyed: its destruction waits for it.
  std::thread release([&] {
    while (!view->stopping()) std::this_thread::yield();
    sondrel.LetGo();
  });
  view->DestroyWindow();
  release.join();
  view.reset();
  parent.DestroyWindow();
  Gdiplus::GdiplusShutdown(token);
}

}  // namespace
}  // namespace sondrel

namespace sondrel {
namespace {

// The program on a simulated acquisition board: the front end's acquisition blocks always
// report a capture, and its sample ports deliver a CAN-like signal per input (a sine, a square
// wave, their difference, a ramp).
class SimulatedBoardTest : public fake::BoardTest {
 protected:
  void SetUp() override {
    // The layout and icons come from the build's program folder.
    const std::filesystem::path built = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    fake::BoardTest::SetUp();
    for (const char* file : {"sondrel_ribbon.xml", "sondrel_ribbon.png"}) {
      std::filesystem::copy_file(built / file, std::filesystem::path(folder_) / file);
    }
    daq_.on_read = [this](const RegisterAccess& a, uint32_t size, void* data) { return Answer(a, size, data); };
  }

  bool Answer(const RegisterAccess& a, uint32_t size, void* data) {
    for (uint32_t ch = 0; ch < 4; ++ch) {
      if (a.Id == kBarRegisters && a.Addr == 0x900 + 0x40 * ch && size == sizeof(OscAcquireParam)) {
        OscAcquireParam block{};
        block.status = 1;
        std::memcpy(data, &block, sizeof(block));
        return true;
      }
      if (a.Id == kBarSamplePorts && a.Addr == 0x200 + 0x40 * ch) {
        auto* bytes = static_cast<uint8_t*>(data);
        for (uint32_t i = 0; i < size; ++i) bytes[i] = Sample(ch, counters_[ch]++ % kOscSamples);
        return true;
      }
    }
    return false;
  }

  static uint8_t Sample(uint32_t ch, uint32_t n) {
    const double phase = n * 2 * M_PI / 2000;
    const double high = 40 * std::sin(phase), low = (n / 500) % 2 == 0 ? -30 : 30;
    const double value = ch == 0 ? high : ch == 1 ? low : ch == 2 ? high - low : (n % 1000) * 0.08 - 40;
    return static_cast<uint8_t>(128 + std::lround(value));
  }

  std::atomic<uint32_t> counters_[4] = {};
};

TEST_F(SimulatedBoardTest, FourPanesShowTheFrontEndSignal) {
  SKIP_DRAWING_UNDER_TSAN();
  auto backend = std::make_shared<skin::OffscreenBackend>(skin::SIZE{1024, 768});
  skin::TestDriver driver(backend);
  {
    CRibbonControlsApp app;
    ASSERT_TRUE(app.InitInstance());
    // Two whole captures of every input.
    while (counters_[3] < 2 * kOscSamples) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    app.OnIdle(0);
    driver.RunUntilIdle();
    skin::Screen* screen = backend->GetScreen();
    const std::string png = ::testing::TempDir() + "sondrel_simulated_board.png";
    EXPECT_TRUE(screen->SavePng(png));
    std::cout << "oscilloscope picture: " << png << "\n";
    // The view lies between the ribbon (116) and the status bar (22); its panes are 496 x 299.
    auto yellow = [](uint32_t argb) { return (argb & 0xFFFFFF) == 0xFFFF00; };
    for (const skin::RECT& pane : {skin::RECT{13, 129, 509, 428}, skin::RECT{13, 434, 509, 733},
                                   skin::RECT{515, 129, 1011, 428}, skin::RECT{515, 434, 1011, 733}}) {
      EXPECT_GT(skin::testing::CountPixels(screen, pane, yellow), 300) << pane.left << "," << pane.top;
    }
    EXPECT_GT(skin::testing::CountPixels(screen, skin::RECT{0, 0, 1024, 116}, skin::testing::IsWhite), 1000);
    app.m_pMainWnd->DestroyWindow();
    driver.RunUntilIdle();
    app.ExitInstance();
  }
}

}  // namespace
}  // namespace sondrel
