// The ribbon bar under the mouse and keys: tabs, buttons, a combo's drop-down list, an edit that
// takes typed keys, the idle pass, the scroll arrows, and a layout that cannot be loaded.
#include "platform/toolkit/ribbon.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/skin/input.h"
#include "platform/skin/tests/drawing_fixture.h"

namespace toolkit {
namespace {

constexpr char kLayout[] = R"(<ribbon>
  <tab caption="One">
    <group caption="G1">
      <button id="10" caption="Go"/>
      <combo id="20" caption="Pick" width="120"><item>a</item><item>b</item><item>c</item></combo>
      <edit id="30" caption="Text" width="120"/>
    </group>
    <group caption="G2"><edit id="31" caption="Wide" width="400"/>
      <combo id="32" caption="Long" width="400"><item>an item that needs all of four hundred pixels, and more</item></combo>
    </group>
    <group caption="G3"><button id="11" caption="Far"/></group>
  </tab>
  <tab caption="Two"><group caption="G4"><button id="12" caption="Other"/></group></tab>
  <button id="99" caption="About" inert="true"/>
</ribbon>)";

// A frame with a ribbon whose handlers note what reaches them.
class TestFrame : public CFrameWnd {
 public:
  std::vector<std::string> seen;
  bool go_enabled = true;

  TestFrame() {
    OnCommandRange(10, 12, [this](UINT id) { seen.push_back("command " + std::to_string(id)); });
    OnNotifyRange(CBN_XTP_EXECUTE, 20, 31, [this](UINT id, NMHDR* h, LRESULT*) {
      seen.push_back("execute " + std::to_string(id) + " " +
                     reinterpret_cast<NMXTPCONTROL*>(h)->pControl->GetEditText());
    });
    OnNotifyRange(XTP_FN_KILLFOCUS, 20, 31, [this](UINT id, NMHDR* h, LRESULT*) {
      seen.push_back("left " + std::to_string(id) + " " + reinterpret_cast<NMXTPCONTROL*>(h)->pControl->GetEditText());
    });
    OnUpdateRange(10, 11, [this](CCmdUI* ui) { ui->Enable(ui->m_nID != 10 || go_enabled); });
    OnUpdateRange(20, 31, [this](CCmdUI* ui) {
      ui->Enable();
      if (ui->m_nID == 31 && !wide_text.empty()) ui->SetText(wide_text);
    });
  }
  CXTPRibbonBar ribbon;
  std::string wide_text;  // what the update pass shows in edit 31
  std::function<void(UINT_PTR)> on_timer;

 protected:
  void OnTimer(UINT_PTR id) override {
    if (on_timer) on_timer(id);
  }
  int OnCreate(CREATESTRUCT* cs) override {
    if (CFrameWnd::OnCreate(cs) == -1 || !ribbon.Create(this)) return -1;
    return 0;
  }
};

class RibbonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_DRAWING_UNDER_TSAN();
    // A folder of this process: another run of the tests at the same time has its own.
    folder_ = ::testing::TempDir() + "ribbon_test_" + std::to_string(getpid());
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ + "/layout.xml") << kLayout;
    ASSERT_TRUE(frame_.CreateEx(0, nullptr, nullptr, skin::WS_VISIBLE, CRect(0, 0, 500, 300), nullptr, 0));
    ASSERT_TRUE(frame_.ribbon.LoadLayout(folder_ + "/layout.xml"));
    frame_.RecalcLayout();
    drawing_.driver().RunUntilIdle();
  }
  void TearDown() override {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  void Click(RibbonControl* control) {
    const RECT r = frame_.ribbon.Shown(control->rect());
    Click(r.right - 10, r.top + 8);
  }
  void Click(int x, int y) {
    skin::DeliverMouseInput(skin::WM_LBUTTONDOWN, {x, y}, skin::MK_LBUTTON);
    skin::DeliverMouseInput(skin::WM_LBUTTONUP, {x, y}, 0);
    drawing_.driver().RunUntilIdle();
  }
  void Key(skin::WPARAM key) {
    skin::DeliverKeyboardInput(skin::WM_KEYDOWN, key, 0);
    skin::DeliverKeyboardInput(skin::WM_KEYUP, key, 0);
    drawing_.driver().RunUntilIdle();
  }
  // Text as the host screen's text input delivers it.
  void Type(const std::string& text) {
    skin::DeliverTextInput(text);
    drawing_.driver().RunUntilIdle();
  }
  RibbonControl* control(UINT id) { return frame_.ribbon.FindControl(id); }

  skin::testing::DrawingDriver drawing_;
  std::string folder_;
  TestFrame frame_;
};

TEST_F(RibbonTest, MouseAndKeysBecomeCommandsAndNotifications) {
  Click(control(10));
  // The combo's list opens under it; its second row is picked.
  Click(control(20));
  const RECT box = control(20)->rect();
  Click(box.right - 60, box.bottom + 1 + 20 + 5);
  EXPECT_EQ(control(20)->GetCurSel(), 1);
  // An edit takes typed text and editing keys while focused; Enter confirms, Esc leaves.
  Click(control(30));
  EXPECT_TRUE(control(30)->HasFocus());
  Type("1.5mS");
  Key(skin::VK_BACK);
  Type("s");
  Key(skin::VK_RETURN);
  EXPECT_TRUE(control(30)->HasFocus());
  Key(skin::VK_ESCAPE);
  EXPECT_FALSE(control(30)->HasFocus());
  EXPECT_EQ(frame_.seen, (std::vector<std::string>{"command 10", "execute 20 b", "execute 30 1.5ms", "left 30 1.5ms"}));
}

TEST_F(RibbonTest, EnteringAnEditSelectsItsValueAndTheEditingKeysMoveAndDelete) {
  control(30)->SetEditText("127.0.0.1");
  Click(control(30));
  Type("192.168.1.5");  // replaces the value shown
  EXPECT_EQ(control(30)->GetEditText(), "192.168.1.5");
  const struct {
    std::vector<skin::WPARAM> keys;
    std::string typed;
    std::string text;
  } steps[] = {
      {{skin::VK_LEFT, skin::VK_LEFT, skin::VK_BACK}, "7", "192.168.7.5"},
      {{skin::VK_HOME, skin::VK_DELETE, skin::VK_RIGHT}, "-", "9-2.168.7.5"},
      {{skin::VK_END, skin::VK_BACK, skin::VK_BACK}, "中", "9-2.168.7中"},
      {{skin::VK_LEFT, skin::VK_DELETE, skin::VK_RIGHT, skin::VK_DELETE}, "", "9-2.168.7"},
  };
  for (const auto& step : steps) {
    for (skin::WPARAM key : step.keys) Key(key);
    if (!step.typed.empty()) Type(step.typed);
    EXPECT_EQ(control(30)->GetEditText(), step.text);
  }
  Key(skin::VK_RETURN);
  // Entering it again selects it again: Backspace clears it.
  Key(skin::VK_ESCAPE);
  Click(control(30));
  Key(skin::VK_BACK);
  EXPECT_EQ(control(30)->GetEditText(), "");
  EXPECT_EQ(frame_.seen, (std::vector<std::string>{"execute 30 9-2.168.7", "left 30 9-2.168.7"}));
}

TEST_F(RibbonTest, IdlePassEnablesAndDisablesAndTabsAndScrollingWork) {
  frame_.go_enabled = false;
  frame_.OnIdleUpdateCmdUI();
  EXPECT_FALSE(control(10)->GetEnabled());
  EXPECT_TRUE(control(99)->GetEnabled());   // inert: no handler needed
  EXPECT_FALSE(control(12)->GetEnabled());  // a command nobody updates
  frame_.ribbon.Press(10);
  EXPECT_TRUE(frame_.seen.empty());
  frame_.go_enabled = true;
  frame_.OnIdleUpdateCmdUI();
  // The third group lies beyond the 500-pixel bar: the right arrow brings it in.
  const RECT far = control(11)->rect();
  ASSERT_GT(far.right, 500);
  Click(control(11));  // under the arrow: nothing
  EXPECT_TRUE(frame_.seen.empty());
  Click(495, CXTPRibbonBar::kTabHeight + 40);
  EXPECT_LE(frame_.ribbon.Shown(far).right, 500);
  Click(control(11));
  EXPECT_EQ(frame_.seen, (std::vector<std::string>{"command 11"}));
  // The second tab.
  Click(frame_.ribbon.tabs()[1].rect.left + 5, 10);
  EXPECT_EQ(frame_.ribbon.GetCurrentTab(), 1);
}

// A bar too narrow for its groups shows the buttons of its right-most groups small (one row
// each, three to a column) until they fit, and large again once it is wide enough.
TEST(RibbonReductionTest, ButtonsGoSmallToFitANarrowBarAndLargeAgainWhenItWidens) {
  SKIP_DRAWING_UNDER_TSAN();
  skin::testing::DrawingDriver drawing;
  const std::string folder = ::testing::TempDir() + "ribbon_reduction_" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/layout.xml") << R"(<ribbon><tab caption="One">
      <group caption="A"><button id="10" caption="Start"/><button id="11" caption="Stop"/></group>
      <group caption="B"><edit id="30" caption="Text" width="300"/></group>
      <group caption="C"><button id="12" caption="One"/><button id="13" caption="Two"/>
        <button id="14" caption="Three"/><button id="15" caption="Four"/></group>
    </tab></ribbon>)";
  TestFrame frame;
  ASSERT_TRUE(frame.CreateEx(0, nullptr, nullptr, skin::WS_VISIBLE, CRect(0, 0, 1400, 300), nullptr, 0));
  ASSERT_TRUE(frame.ribbon.LoadLayout(folder + "/layout.xml"));
  frame.RecalcLayout();
  std::filesystem::remove_all(folder);
  auto height = [&](UINT id) {
    const RECT r = frame.ribbon.FindControl(id)->rect();
    return r.bottom - r.top;
  };
  auto content = [&] { return frame.ribbon.tabs()[0].groups.back().rect.right + 2; };
  const int large = content();
  for (UINT id : {10u, 11u, 12u, 15u}) EXPECT_GT(height(id), 40) << id;

  // Narrower than the large layout: the right-most group goes small first, and that fits.
  frame.MoveWindow(0, 0, large - 20, 300);
  EXPECT_LE(content(), large - 20);
  EXPECT_GT(height(10), 40);
  for (UINT id : {12u, 13u, 14u, 15u}) EXPECT_LT(height(id), 24) << id;
  const RECT three = frame.ribbon.FindControl(14)->rect(), four = frame.ribbon.FindControl(15)->rect();
  EXPECT_GT(three.top, frame.ribbon.FindControl(12)->rect().top);  // a column of three, then the next
  EXPECT_GT(four.left, three.left);

  // Narrower still: every group with buttons is small, then the boxes narrow; what does not fit
  // then scrolls.
  auto box_width = [&] {
    const RECT r = frame.ribbon.FindControl(30)->box();
    return r.right - r.left;
  };
  EXPECT_EQ(box_width(), 300);
  frame.MoveWindow(0, 0, 300, 300);
  EXPECT_LT(height(10), 24);
  EXPECT_LT(box_width(), 100);

  frame.MoveWindow(0, 0, 1400, 300);
  EXPECT_EQ(content(), large);
  EXPECT_EQ(box_width(), 300);
  for (UINT id : {10u, 12u, 15u}) EXPECT_GT(height(id), 40) << id;
}

// The program's loop: what a timer changes shows in the ribbon after that one message, with no
// input to start the idle pass.
TEST_F(RibbonTest, ATimersChangeReachesTheRibbonInTheLoopsNextIdlePass) {
  class App : public CWinApp {
   public:
    App() : CWinApp("ribbon") {}
  } app;
  app.m_pMainWnd = &frame_;
  frame_.wide_text = "6.25V/div";
  frame_.OnIdleUpdateCmdUI();
  ASSERT_EQ(control(31)->GetEditText(), "6.25V/div");
  bool ticked = false;
  frame_.on_timer = [&](UINT_PTR) {
    frame_.wide_text = "0.5V/div";
    ticked = true;
    frame_.KillTimer(7);
  };
  frame_.SetTimer(7, 2000);
  std::string after_tick;
  drawing_.driver().ThenWhen([&] { return ticked; }, "the timer",
                             [&] {
                               after_tick = control(31)->GetEditText();
                               skin::PostQuitMessage(0);
                             });
  app.Run();
  EXPECT_EQ(after_tick, "0.5V/div");
  app.m_pMainWnd = nullptr;
}

TEST(RibbonLayoutTest, MissingOrMalformedLayoutIsRefused) {
  skin::TestDriver driver;
  CXTPRibbonBar bar;
  EXPECT_FALSE(bar.LoadLayout("/nonexistent/layout.xml"));
  const std::string path = ::testing::TempDir() + "ribbon_bad_" + std::to_string(getpid()) + ".xml";
  std::ofstream(path) << "<ribbon><tab caption='x'>";
  EXPECT_FALSE(bar.LoadLayout(path));
  std::ofstream(path) << "<other/>";
  EXPECT_FALSE(bar.LoadLayout(path));
  std::filesystem::remove(path);
  EXPECT_TRUE(bar.tabs().empty());
}

}  // namespace
}  // namespace toolkit
