// The modal dialog framework: key dispatch, soft keys, what travels down the stack after a
// dialog closed, the repeat of held keys, placement and the typed control operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "TorvaneApp/TorvaneApp/dialogs/modal_dialog_base.h"
#include "TorvaneApp/TorvaneApp/dialogs/tests/dialog_fixture.h"
#include "TorvaneApp/TorvaneApp/window/panel_keys.h"
#include "platform/base/logging.h"
#include "platform/skin/controls.h"
#include "platform/skin/input.h"
#include "platform/skin/message_queue.h"

namespace {

using dialog_testing::DialogTest;

// Every TestDlg loads this skin. It has one control of each kind the control operations touch, the
// eight buttons b0 to b7 that focus moves step through, and a close_button whose click ends the
// dialog.
constexpr char kTestSkin[] = R"(<Window size="300,200">
  <VerticalLayout>
    <Label name="title" text="t"/>
    <RichEdit name="value" text="2000"/>
    <RichEdit name="digits" text="0F"/>
    <Edit name="plain" text="x"/>
    <Option name="opt_a" group="g"/>
    <CheckBox name="check"/>
    <Progress name="progress"/>
    <HorizontalLayout>
      <Button name="b0"/><Button name="b1"/><Button name="b2"/><Button name="b3"/>
      <Button name="b4"/><Button name="b5"/><Button name="b6"/><Button name="b7"/>
    </HorizontalLayout>
    <Button name="close_button"/>
  </VerticalLayout>
</Window>)";

// The tests drive this dialog through its public fields: OK closes it with 1, the refresh flags
// and the placement offset are set per case, and `build` can add controls before the base class
// finishes window init.
class TestDlg : public ModalDialogBase<TestDlg> {
 public:
  std::string GetWindowClassName() const override { return "TestDlg"; }
  void OnOkKey() override { Close(1); }
  int GetRefreshFlags() const override { return refresh_flags; }
  skin::RECT GetPlacement(skin::HWND parent, const skin::RECT& anchor) override {
    // With take_anchor set, the anchor is returned unchanged as the window rectangle. Otherwise
    // AnchoredPlacement derives it using the offset `d`.
    return take_anchor ? anchor : AnchoredPlacement(parent, anchor, d);
  }
  void OnWindowInit() override {
    // `build` runs before `initialised` is set and before the base init. WhenOpen waits on
    // `initialised`, so a step sees the controls `build` added.
    if (build) build(this);
    initialised = true;
    ModalDialogImpl::OnWindowInit();
  }
  bool IsOpen() const { return hwnd_ != nullptr; }

  int refresh_flags = 0;
  int d = 38;
  bool take_anchor = false;
  bool initialised = false;
  std::function<void(TestDlg*)> build;

 protected:
  std::string GetSkinFile() const override { return "test_dlg.xml"; }
};

class ModalDialogTest : public DialogTest {
 protected:
  ModalDialogTest() { skins_.Write("test_dlg.xml", kTestSkin); }

  // Opens `dialog` over `parent` in the next idle step; `result` gets what DoModal returns.
  void Open(TestDlg* dialog, skin::HWND parent, int* result, const skin::RECT* anchor = nullptr) {
    driver_.Then([=] { *result = dialog->DoModal(parent, anchor); });
  }
  void WhenOpen(TestDlg* dialog, std::function<void()> step) {
    // The wait is on `initialised` and not on the window class, because nested tests open two
    // TestDlg objects that share one class name.
    driver_.ThenWhen([dialog] { return dialog->initialised; }, "the dialog's window init", std::move(step));
  }
};

// ---- Dispatch ----

// A window that notes which hook each message reached.
class HookRecorder : public WindowImplBaseProxy {
 public:
  // Created directly and not through DoModal. SendMessage then goes through the base class's
  // dispatch at once, and each hook only records its name and argument.
  std::string GetWindowClassName() const override { return "HookRecorder"; }
  std::vector<std::string> hooks;

 protected:
  std::string GetSkinFile() const override { return "test_dlg.xml"; }
  void OnFunctionKeyUp(int key) override { hooks.push_back("F up " + std::to_string(key)); }
  void OnFunctionKeyDown(int key) override { hooks.push_back("F down " + std::to_string(key)); }
  void OnPrevKeyUp() override { hooks.push_back("previous up"); }
  void OnNextKeyUp() override { hooks.push_back("next up"); }
  void OnPrevKeyDown() override { hooks.push_back("previous down"); }
  void OnNextKeyDown() override { hooks.push_back("next down"); }
  void OnUpKeyUp() override { hooks.push_back("up up"); }
  void OnDownKeyUp() override { hooks.push_back("down up"); }
  void OnUpKeyDown() override { hooks.push_back("up down"); }
  void OnDownKeyDown() override { hooks.push_back("down down"); }
  void OnActivateKey() override { hooks.push_back("activate"); }
  void OnCancelKey() override { hooks.push_back("cancel"); }
  void OnOkKey() override { hooks.push_back("ok"); }
  void OnTimer(unsigned id) override { hooks.push_back("timer " + std::to_string(id)); }
  void OnDeviceNotify(unsigned flags) override { hooks.push_back("notify " + std::to_string(flags)); }
};

// Each message and wparam must reach exactly one hook or none. Key-downs 10 to 14 count as
// function keys, while 9 and 15 reach no hook. kRefreshMsg reaches no hook either.
TEST_F(ModalDialogTest, MessagesReachTheirHooks) {
  struct Case {
    skin::UINT message;
    skin::WPARAM wparam;
    const char* hook;  // "" none
  } cases[] = {
      {kKeyDownMsg, kPanelKeyUp, "up down"},
      {kKeyDownMsg, kPanelKeyDown, "down down"},
      {kKeyDownMsg, kPanelKeyPrevious, "previous down"},
      {kKeyDownMsg, kPanelKeyNext, "next down"},
      {kKeyDownMsg, kPanelKeyEsc, "cancel"},
      {kKeyDownMsg, kPanelKeyOk, "ok"},
      {kKeyDownMsg, kPanelKeyActivate, "activate"},
      {kKeyDownMsg, 10, "F down 10"},
      {kKeyDownMsg, 14, "F down 14"},
      {kKeyDownMsg, 9, ""},
      {kKeyDownMsg, 15, ""},
      {kKeyUpMsg, kPanelKeyUp, "up up"},
      {kKeyUpMsg, kPanelKeyDown, "down up"},
      {kKeyUpMsg, kPanelKeyPrevious, "previous up"},
      {kKeyUpMsg, kPanelKeyNext, "next up"},
      {kKeyUpMsg, kPanelKeyEsc, ""},  // Esc, OK and activate act on key-down only
      {kKeyUpMsg, kPanelKeyOk, ""},
      {kKeyUpMsg, kPanelKeyActivate, ""},
      {kKeyUpMsg, 12, "F up 12"},
      {kTimerMsg, 10030, "timer 10030"},
      {kDeviceNotifyMsg, 4, "notify 4"},
      {kDeviceNotifyMsg, static_cast<skin::WPARAM>(-4), "notify 4294967292"},  // sign-extended word
      {kRefreshMsg, 1, ""},
  };
  HookRecorder window;
  ASSERT_NE(window.Create(nullptr, "HookRecorder", skin::WS_POPUP, 0), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.message) + " " + std::to_string(c.wparam));
    // Cleared per case, so the list shows only what this one message caused.
    window.hooks.clear();
    window.SendMessage(c.message, c.wparam, 0);
    // An empty hook string means the message must reach no hook at all.
    EXPECT_EQ(window.hooks, *c.hook ? std::vector<std::string>{c.hook} : std::vector<std::string>{});
  }
  skin::DestroyWindow(window.GetHWND());
}

// kUpdateReadyMsg opens the update offer set through SetUpdateOfferDialog. Offers that arrive
// while one is open are dropped and never nested, so the three repeats leave `shown` at 1 and
// `deepest` at 1.
TEST_F(ModalDialogTest, RepeatedUpdateOffersWhileOneIsOpenAreDropped) {
  HookRecorder window;
  ASSERT_NE(window.Create(nullptr, "HookRecorder", skin::WS_POPUP, 0), nullptr);
  int shown = 0, depth = 0, deepest = 0;
  // This callback stands in for the offer's modal loop. Only the outermost call sends the three
  // repeats, so a nested call could not send more offers.
  SetUpdateOfferDialog([&](skin::HWND) {
    ++shown;
    deepest = std::max(deepest, ++depth);
    // Repeats handled by the offer's own loop.
    if (depth == 1)
      for (int i = 0; i < 3; ++i) window.SendMessage(kUpdateReadyMsg, 0, 0);
    --depth;
    return 0;
  });
  window.SendMessage(kUpdateReadyMsg, 0, 0);
  EXPECT_EQ(1, shown);
  EXPECT_EQ(1, deepest);
  window.SendMessage(kUpdateReadyMsg, 0, 0);
  EXPECT_EQ(2, shown) << "a later offer opens again";
  SetUpdateOfferDialog(nullptr);
  skin::DestroyWindow(window.GetHWND());
}

// Run once with OK and once with Esc as the answer. The offer must be opened with main_ as its
// parent. main_ gets kUpdateAcceptedMsg once after OK and never after Esc.
TEST_F(ModalDialogTest, UpdateOfferOpensOverTheTopWindowAndReportsConsentToTheMainWindow) {
  for (int answer_key : {kPanelKeyOk, kPanelKeyEsc}) {
    SCOPED_TRACE(answer_key);
    main_log_.seen.clear();
    TestDlg dialog;
    TestDlg offer;
    int result = -1;
    int offer_result = -1;
    skin::HWND offer_parent = nullptr;
    SetUpdateOfferDialog([&](skin::HWND parent) {
      offer_parent = parent;
      return offer_result = offer.DoModal(parent);
    });
    Open(&dialog, main_, &result);
    // Posted to the top window, which is the open dialog and not main_.
    WhenOpen(&dialog, [] { skin::PostMessage(Top(), kUpdateReadyMsg, 0, 0); });
    WhenOpen(&offer, [answer_key] { PostKey(answer_key); });
    // Once the offer has answered, Esc closes the outer dialog with 2. This shows the offer's
    // answer did not close the dialog beneath it.
    driver_.ThenWhen([&] { return offer_result != -1; }, "the offer's answer", [] { PostKey(kPanelKeyEsc); });
    EXPECT_TRUE(driver_.Run());
    SetUpdateOfferDialog(nullptr);
    EXPECT_EQ(offer_parent, main_);
    EXPECT_EQ(result, 2);
    const int accepted = answer_key == kPanelKeyOk ? 1 : 0;
    EXPECT_EQ(main_log_.Count(main_, kUpdateAcceptedMsg), accepted);
  }
}

// ---- Closing ----

TEST_F(ModalDialogTest, SoftKeysCloseTheDialogAndAreCarriedOutBelow) {
  struct Case {
    const char* name;
    bool with_main_dlg;
    std::vector<int> ignored;  // pressed first: the dialog stays open
    int closing;
  } cases[] = {
      {"opened by F3, F2 disabled, F1 closes", true, {12, 11}, 10},
      {"without a main window any other soft key closes", false, {12}, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    main_log_.seen.clear();
    TestDlg dialog;
    // Marks 12 as the soft key that opened the dialog, so its release posted on opening must not
    // close it.
    dialog.set_last_function_key(12);
    // With main_dlg_ set, key 11 is ignored too and 10 closes the dialog. Without it, 11 closes
    // it.
    if (c.with_main_dlg) dialog.set_main_dlg(&main_dlg_);
    int result = -1;
    Open(&dialog, main_, &result);
    WhenOpen(&dialog, [&] {
      skin::PostMessage(Top(), kKeyUpMsg, 12, 0);  // the release of the key that opened it
      for (int key : c.ignored) PostKey(key);
    });
    driver_.Then([&] {
      EXPECT_TRUE(dialog.IsOpen());
      EXPECT_EQ(Top(), dialog.GetHWND());
      PostKey(c.closing);
    });
    EXPECT_TRUE(driver_.Run());
    EXPECT_EQ(result, 2);
    EXPECT_EQ(MainReceived(),
              (std::vector<std::pair<skin::UINT, skin::WPARAM>>{{kKeyDownMsg, c.closing}, {kKeyUpMsg, c.closing}}));
    EXPECT_EQ(Top(), main_);
  }
}

// The notice is posted to the inner of two nested dialogs. It reaches main_ only after both have
// closed, in the order posted and before the soft key that closed the outer dialog.
TEST_F(ModalDialogTest, NoticesWaitUntilEveryDialogClosedAndComeBeforeTheRefreshAndKeys) {
  TestDlg outer;
  TestDlg inner;
  outer.refresh_flags = kRefreshDevice;
  int outer_result = -1;
  int inner_result = -1;
  Open(&outer, main_, &outer_result);
  // DoModal called from within a step runs a nested loop. `inner_result` is set only once the
  // inner dialog has closed.
  WhenOpen(&outer, [&] { inner_result = inner.DoModal(outer.GetHWND()); });
  WhenOpen(&inner, [&] {
    skin::PostMessage(Top(), kDeviceNotifyMsg, kRefreshProjects, 0);
    PostKey(kPanelKeyOk);
  });
  driver_.ThenWhen(
      [&] { return inner_result != -1; }, "the inner dialog closed",
      [&] {
        EXPECT_EQ(inner_result, 1);
        EXPECT_EQ(Top(), outer.GetHWND());
        EXPECT_TRUE(MainReceived().empty());  // the outer dialog holds the notice (and ignores the refresh)
        skin::PostMessage(Top(), kDeviceNotifyMsg, kRefreshDevice, 0);
        skin::PostMessage(Top(), kKeyUpMsg, 13, 0);  // F4 closes it; OK would have refreshed
      });
  EXPECT_TRUE(driver_.Run());
  EXPECT_EQ(outer_result, 2);
  // No kRefreshMsg appears: the outer dialog closed with 2, so its kRefreshDevice flag was not
  // used.
  EXPECT_EQ(MainReceived(), (std::vector<std::pair<skin::UINT, skin::WPARAM>>{{kDeviceNotifyMsg, kRefreshProjects},
                                                                              {kDeviceNotifyMsg, kRefreshDevice},
                                                                              {kKeyDownMsg, 13},
                                                                              {kKeyUpMsg, 13}}));
}

// The first two ways and the skin button must give 1, and only a result of 1 sends main_ a
// kRefreshMsg carrying the dialog's refresh flags. Cancelling sends main_ nothing.
TEST_F(ModalDialogTest, ResultsAndTheRefreshAfterOk) {
  struct Case {
    const char* name;
    std::function<void(TestDlg*)> close;
    int result;
  } cases[] = {
      {"OK key", [](TestDlg*) { PostKey(kPanelKeyOk); }, 1},
      {"Esc key", [](TestDlg*) { PostKey(kPanelKeyEsc); }, 2},
      {"Enter on the PC keyboard", [](TestDlg*) { skin::DeliverKeyboardInput(skin::WM_KEYDOWN, skin::VK_RETURN, 0); },
       1},
      {"Esc on the PC keyboard", [](TestDlg*) { skin::DeliverKeyboardInput(skin::WM_KEYDOWN, skin::VK_ESCAPE, 0); }, 2},
      {"the skin's close button",
       [](TestDlg* d) {
         // "close_button" is found by its name in the skin, and the click goes through the paint
         // manager.
         skin::CControlUI* button = d->GetPaintManager().FindControl("close_button");
         d->GetPaintManager().SendNotify(button, "click");
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    main_log_.seen.clear();
    TestDlg dialog;
    dialog.refresh_flags = kRefreshNetwork;
    int result = -1;
    Open(&dialog, main_, &result);
    WhenOpen(&dialog, [&] { c.close(&dialog); });
    EXPECT_TRUE(driver_.Run());
    EXPECT_EQ(result, c.result);
    std::vector<std::pair<skin::UINT, skin::WPARAM>> expected;
    if (c.result == 1) expected.push_back({kRefreshMsg, kRefreshNetwork});
    EXPECT_EQ(MainReceived(), expected);
  }
}

// When its skin file cannot be loaded, DoModal returns 0 at once without a loop. It logs the
// window class name and leaves main_ on top.
TEST_F(ModalDialogTest, MissingSkinIsReportedAndLeavesTheStackAlone) {
  class Broken : public TestDlg {
   protected:
    std::string GetSkinFile() const override { return "missing.xml"; }
  } dialog;
  logging::ScopedLogCapture log;
  EXPECT_EQ(dialog.DoModal(main_), 0);
  EXPECT_TRUE(log.Contains("dialog TestDlg cannot be shown"));
  EXPECT_EQ(Top(), main_);
}

// A dialog destroyed with the window it was opened over leaves the stack with it: the keys go
// to the window below, never to a dead one.
TEST_F(ModalDialogTest, DialogsDestroyedWithTheirParentLeaveTheStack) {
  TestDlg outer;
  TestDlg inner;
  int outer_result = -1;
  int inner_result = -1;
  Open(&outer, main_, &outer_result);
  WhenOpen(&outer, [&] { inner_result = inner.DoModal(outer.GetHWND()); });
  WhenOpen(&inner, [&] {
    ASSERT_EQ(Top(), inner.GetHWND());
    // Destroying the outer window also ends the inner dialog's loop, so Run finishes with main_
    // back on top.
    skin::DestroyWindow(outer.GetHWND());
  });
  EXPECT_TRUE(driver_.Run());
  EXPECT_EQ(Top(), main_);
  PostKey(kPanelKeyOk);  // reaches the main window
  driver_.RunUntilIdle();
  // Both messages of the OK key arrive at main_ and none are lost to the destroyed dialogs.
  EXPECT_EQ(MainReceived().size(), 2u);
}

// ---- Held keys ----

TEST_F(ModalDialogTest, HeldKeysRepeatOnTheirTimers) {
  // Each case holds one key for one second of driver clock and checks where the repeats left the
  // value and the focus.
  struct Case {
    const char* name;
    int key;
    bool edit_first;         // enter editing of "value" before holding the key
    const char* control;     // whose text shows the steps
    const char* text_after;  // after a 1 s hold
    int focus_after;
  } cases[] = {
      // Steps at 0, 400 ms, then every 50 ms: 14 in the first second.
      {"up while editing", kPanelKeyUp, true, "value", "2014", 0},
      {"down while editing", kPanelKeyDown, true, "value", "2086", 0},  // 2000 wraps to 2099, then 13 more down
      // Every 250 ms: 5 moves in the first second, through the eight buttons.
      {"next", kPanelKeyNext, false, "value", "2000", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDlg dialog;
    // Registers "value" as an editable item stepping between 2000 and 2099 with four digits, then
    // the eight buttons, so focus index 0 is the value and indexes 1 to 8 are the buttons.
    dialog.build = [](TestDlg* d) {
      ControlGroup group = MakeControlGroup("all");
      group.items.push_back(MakeValueItem("value", false, [d](ControlType type, const std::string& name, bool up) {
        d->StepIntValue(type, name, 2000, 2099, 4, "", up);
      }));
      for (int i = 0; i < 8; ++i)
        group.items.push_back(MakeControlItem(kButtonCtrlType, "b" + std::to_string(i), nullptr));
      d->control_manager().AddGroup(group);
    };
    int result = -1;
    base::TimeTicks pressed;
    Open(&dialog, main_, &result);
    WhenOpen(&dialog, [&] {
      // Activate on the focused item, which is "value" at index 0, enters editing. In that mode up
      // and down step the value instead of moving the focus.
      if (c.edit_first) skin::PostMessage(Top(), kKeyDownMsg, kPanelKeyActivate, 0);
    });
    driver_.Then([&] {
      pressed = driver_.clock().NowTicks();
      skin::PostMessage(Top(), kKeyDownMsg, c.key, 0);
    });
    // The repeat timers fire while the driver clock moves to the one-second mark. Up gives 2000 +
    // 14 = 2014: steps at 0 and 400 ms, then twelve more 50 ms apart up to 1000 ms.
    driver_.ThenWhen([&] { return driver_.clock().NowTicks() - pressed >= base::TimeDelta::FromMilliseconds(1000); },
                     "a second held", [&] { skin::PostMessage(Top(), kKeyUpMsg, c.key, 0); });
    driver_.Then([&] {
      EXPECT_TRUE(skin::NextThreadTimerDue().is_null());  // the release stopped the repeat
      std::string text;
      EXPECT_TRUE(dialog.GetRichEditText(c.control, &text));
      EXPECT_EQ(text, c.text_after);
      // For "next", moves at 0, 250, 500, 750 and 1000 ms take the focus from 0 to 5.
      EXPECT_EQ(dialog.control_manager().current_index(), c.focus_after);
      PostKey(kPanelKeyEsc);
    });
    EXPECT_TRUE(driver_.Run());
  }
}

// ---- Placement ----

TEST_F(ModalDialogTest, PlacementBesideTheAnchorOrOnIt) {
  // The anchor below is read relative to this client origin. The 300×200 skin, d = 70 and a
  // vertical centre of 130 give left 20 + 600 - 300, so the dialog's right edge lies on the
  // anchor's left edge, and top 10 + 130 - 70.
  skin::MoveWindow(main_, 20, 10, 700, 400, 0);  // the parent's client origin is (20, 10)
  const skin::RECT anchor{600, 100, 680, 160};   // vertical centre 130
  struct Case {
    int d;
    bool take_anchor;
    skin::RECT expected;
  } cases[] = {
      {70, false, {20 + 300, 10 + 60, 20 + 600, 10 + 260}},
      {38, false, {320, 10 + 92, 620, 10 + 292}},
      {35, false, {320, 10 + 95, 620, 10 + 295}},
      {0, true, anchor},  // the message dialogs take the anchor as their screen rectangle
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    TestDlg dialog;
    dialog.d = c.d;
    dialog.take_anchor = c.take_anchor;
    int result = -1;
    Open(&dialog, main_, &result, &anchor);
    WhenOpen(&dialog, [&] {
      skin::RECT rect;
      skin::GetWindowRect(dialog.GetHWND(), &rect);
      EXPECT_EQ(rect.left, c.expected.left);
      EXPECT_EQ(rect.top, c.expected.top);
      EXPECT_EQ(rect.right, c.expected.right);
      EXPECT_EQ(rect.bottom, c.expected.bottom);
      // Passing false places the rectangle above the given height: its bottom is 130 + 10 = 140,
      // and its height is that of the window placed above.
      const skin::RECT below = dialog.CalcAnchoredRect(anchor, false, 10);
      EXPECT_EQ(below.bottom, 140);  // the bottom edge 10 below the centre
      EXPECT_EQ(below.bottom - below.top, rect.bottom - rect.top);
      PostKey(kPanelKeyEsc);
    });
    EXPECT_TRUE(driver_.Run());
  }
}

// ---- Control operations ----

class ControlOperationsTest : public ModalDialogTest {
 protected:
  // The window is created outside any modal loop, so the control operations can be called directly
  // from the test body. The destructor destroys it.
  ControlOperationsTest() { EXPECT_NE(dialog_.Create(main_, "TestDlg", skin::WS_POPUP, 0), nullptr); }
  ~ControlOperationsTest() override { skin::DestroyWindow(dialog_.GetHWND()); }

  std::string Text(const std::string& name) {
    std::string text;
    // A failed read fails the test, and the empty text returned then fails the comparison too.
    EXPECT_TRUE(dialog_.GetRichEditText(name, &text));
    return text;
  }
  void SetText(const std::string& text) { dialog_.SetRichEditText("value", text); }

  TestDlg dialog_;
};

// Steps wrap at both ends. Hex text above the maximum goes to the maximum when stepped down.
// "00000000" is written back padded to 16 digits. The byte unit "%" is written after a space.
// Unparsable text, or a type that does not match the control, leaves the text as it was.
TEST_F(ControlOperationsTest, ValueSteps) {
  struct Case {
    const char* name;
    const char* before;
    std::function<void(TestDlg&)> step;
    const char* after;
  } cases[] = {
      {"int up wraps to min", "2099",
       [](TestDlg& d) { d.StepIntValue(kRichEditCtrlType, "value", 2000, 2099, 4, "", true); }, "2000"},
      {"int down wraps to max", "2000",
       [](TestDlg& d) { d.StepIntValue(kRichEditCtrlType, "value", 2000, 2099, 4, "", false); }, "2099"},
      {"int padded with a unit", "05s",
       [](TestDlg& d) { d.StepIntValue(kRichEditCtrlType, "value", 0, 59, 2, "s", true); }, "06s"},
      {"hex max 0x7FF up wraps to 0", "0x7FF",
       [](TestDlg& d) { d.StepHexValue(kRichEditCtrlType, "value", "0x", 3, 0x7FF, true); }, "0x000"},
      {"hex 0 down wraps to max", "0x000",
       [](TestDlg& d) { d.StepHexValue(kRichEditCtrlType, "value", "0x", 3, 0x7FF, false); }, "0x7FF"},
      {"hex above max down gives max", "0x900",
       [](TestDlg& d) { d.StepHexValue(kRichEditCtrlType, "value", "0x", 3, 0x7FF, false); }, "0x7FF"},
      {"hex 64-bit max up wraps", "FFFFFFFFFFFFFFFF",
       [](TestDlg& d) { d.StepHexValue(kRichEditCtrlType, "value", "", 16, ~0ULL, true); }, "0000000000000000"},
      {"hex 0 down to the 64-bit max", "00000000",
       [](TestDlg& d) { d.StepHexValue(kRichEditCtrlType, "value", "", 16, ~0ULL, false); }, "FFFFFFFFFFFFFFFF"},
      {"byte up past 255 gives 0", "255 %", [](TestDlg& d) { d.StepByteValue(kRichEditCtrlType, "value", "%", true); },
       "0 %"},
      {"byte down past 0 gives 255", "0", [](TestDlg& d) { d.StepByteValue(kRichEditCtrlType, "value", "", false); },
       "255"},
      {"an unparsable text is left alone", "12z",
       [](TestDlg& d) { d.StepIntValue(kRichEditCtrlType, "value", 0, 99, 2, "", true); }, "12z"},
      {"a wrong type writes nothing", "0x001",
       [](TestDlg& d) { d.StepHexValue(kButtonCtrlType, "value", "0x", 3, 0x7FF, true); }, "0x001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetText(c.before);
    c.step(dialog_);
    EXPECT_EQ(Text("value"), c.after);
  }
}

// Accepts any text, so the carry case below is not rejected by a validity check.
bool AnyText(const std::string&) { return true; }

// StepByteDigit carries and borrows, but writes nothing when the carry runs off the left or the
// result is no byte. StepIdentifierDigit wraps the one digit in place. StepDataDigit writes
// nothing for a missing digit or a non-hex result. The carry variant skips a "." and writes
// nothing when the carry runs off the left.
TEST_F(ControlOperationsTest, DigitSteps) {
  enum Member { kByte, kIdentifier, kData, kCarryAnyText };
  struct Case {
    Member member;
    const char* before;
    int index;
    bool up;
    const char* after;
  } cases[] = {
      {kByte, "0F", 1, true, "10"},    // carry into the left digit
      {kByte, "FF", 1, true, "FF"},    // carried past the first digit: unchanged
      {kByte, "10", 1, false, "0F"},   // borrow
      {kByte, "00", 1, false, "00"},   // borrowed past the first digit
      {kByte, "0FF", 0, true, "0FF"},  // 1FF is no byte: not written
      {kByte, "09", 1, true, "0A"},
      {kIdentifier, "0F", 1, true, "00"},  // wraps in place: the digits set stay
      {kIdentifier, "70", 1, false, "7F"},
      {kData, "A0", 0, false, "90"},
      {kData, "0F", 5, true, "0F"},            // no such digit
      {kData, "G0", 0, true, "G0"},            // "H0" is no number: not written
      {kCarryAnyText, "1.F", 2, true, "2.0"},  // one "." skipped by the carry
      {kCarryAnyText, ".F", 1, true, ".F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " at " + std::to_string(c.index));
    dialog_.SetRichEditText("digits", c.before);
    switch (c.member) {
      case kByte:
        dialog_.StepByteDigit(kRichEditCtrlType, "digits", c.index, c.up);
        break;
      case kIdentifier:
        dialog_.StepIdentifierDigit(kRichEditCtrlType, "digits", c.index, c.up);
        break;
      case kData:
        dialog_.StepDataDigit(kRichEditCtrlType, "digits", c.index, c.up);
        break;
      case kCarryAnyText:
        dialog_.StepHexDigit<true, AnyText>(kRichEditCtrlType, "digits", c.index, c.up);
        break;
    }
    EXPECT_EQ(Text("digits"), c.after);
  }
}

TEST_F(ControlOperationsTest, ParsingAndHexTests) {
  struct HexCase {
    const char* text;
    const char* strip;
    bool ok;
    uint64_t value;
  } hex_cases[] = {
      {" 0x1A ", "0x", true, 0x1A}, {"12 kbps", "kbps", true, 0x12},
      {"1A2B", "", true, 0x1A2B},   {"0x0x10", "0x", true, 0x10},
      {"", "", false, 0},           {"xyz", "", false, 0},
      {"1 2", "", false, 0},        {"10000000000000000", "", false, 0},
  };
  // "0x0x10" gives 0x10, so every copy of the strip text is removed. Text with a unit is still
  // read as hex: "12 kbps" is 0x12. Empty text, non-hex text, an inner space or 17 digits fail and
  // leave the 7 untouched.
  for (const HexCase& c : hex_cases) {
    SCOPED_TRACE(c.text);
    SetText(c.text);
    uint64_t value = 7;
    EXPECT_EQ(dialog_.GetHexValue(kRichEditCtrlType, "value", &value, c.strip), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : 7);
  }
  SetText("-2.5 V");
  double volts = 0;
  EXPECT_TRUE(dialog_.GetDoubleValue("value", &volts, "V"));
  EXPECT_EQ(volts, -2.5);
  // 1.26 rounds to one decimal and the unit follows after a space.
  dialog_.SetDoubleValue("value", 1.26, 1, "V");
  EXPECT_EQ(Text("value"), "1.3 V");
  dialog_.SetIntValue(kEditCtrlType, "plain", -3, "dB");
  int level = 0;
  // Reading the same unit back from the plain edit recovers the negative value.
  EXPECT_TRUE(dialog_.GetIntValue(kEditCtrlType, "plain", &level, "dB"));
  EXPECT_EQ(level, -3);

  struct ByteCase {
    const char* text;
    bool byte;
  } byte_cases[] = {{"FF", true}, {"0", true},   {"0x10", true}, {"100", false},
                    {"", false},  {"G1", false}, {"-1", false}};
  // IsHexByte accepts at most two digits, with "0x" allowed in front, and rejects a sign.
  // IsHexText accepts up to 16 digits, no more.
  for (const ByteCase& c : byte_cases) EXPECT_EQ(IsHexByte(c.text), c.byte) << c.text;
  EXPECT_TRUE(IsHexText("FFFFFFFFFFFFFFFF"));
  EXPECT_FALSE(IsHexText("1FFFFFFFFFFFFFFFF"));

  // With the third argument false, 'F' wraps to '0' and the carry stays false. With it true, '0'
  // wraps down to 'F' and the carry becomes true. A null carry pointer returns the digit
  // unchanged.
  bool carry = true;
  EXPECT_EQ(IncrementHexDigit('9', &carry, true), 'A');
  EXPECT_FALSE(carry);
  EXPECT_EQ(IncrementHexDigit('F', &carry, false), '0');
  EXPECT_FALSE(carry);
  EXPECT_EQ(DecrementHexDigit('A', &carry, true), '9');
  EXPECT_EQ(DecrementHexDigit('0', &carry, true), 'F');
  EXPECT_TRUE(carry);
  EXPECT_EQ(IncrementHexDigit('3', nullptr, true), '3');
}

TEST_F(ControlOperationsTest, ActivateMakesUserChangesAndLoadedValuesStaySilent) {
  // These setters change the state only. The listener added after them shows that they send no
  // notification.
  dialog_.SelectOption("opt_a");
  dialog_.SetCheckBox("check", true);
  EXPECT_TRUE(dialog_.IsOptionSelected("opt_a"));
  EXPECT_TRUE(dialog_.GetCheckBox("check"));
  struct Listener : skin::INotifyUI {
    void Notify(skin::TNotifyUI& msg) override { seen.push_back(msg.sType + ":" + msg.pSender->GetName()); }
    std::vector<std::string> seen;
  } listener;
  dialog_.GetPaintManager().AddNotifier(&listener);
  dialog_.SetCheckBox("check", false);
  EXPECT_TRUE(listener.seen.empty());
  // ActivateControl toggles the check box as a user would and sends exactly one "selectchanged"
  // notification.
  dialog_.ActivateControl(kCheckBoxCtrlType, "check");
  EXPECT_TRUE(dialog_.GetCheckBox("check"));
  EXPECT_EQ(listener.seen, std::vector<std::string>{"selectchanged:check"});
  dialog_.GetPaintManager().RemoveNotifier(&listener);
}

// Each call names a control that does not exist, is of the wrong kind ("title" is a label, "plain"
// no rich edit) or passes a null output. Each does nothing or returns false. A check line from
// modal_dialog_base.cc is logged only when the check state is on.
TEST_F(ControlOperationsTest, MissingControlsDoNothingAndAreLoggedWithTheCheckStateOn) {
  struct Case {
    std::function<void(TestDlg&)> call;
    const char* line;
  } cases[] = {
      {[](TestDlg& d) { d.SetControlEnabled("none", false); }, "Check failed: control. "},
      {[](TestDlg& d) { d.SetControlFocus("none"); }, "Check failed: ctrl. "},
      {[](TestDlg& d) { d.SetLabelText("none", "x"); }, "Check failed: label. "},
      {[](TestDlg& d) { EXPECT_FALSE(d.IsOptionSelected("title")); }, "Check failed: option. "},  // not an option
      {[](TestDlg& d) { EXPECT_FALSE(d.GetCheckBox("none")); }, "Check failed: check_box. "},
      {[](TestDlg& d) { d.SelectRichEditRange("plain", 0, 1); }, "Check failed: rich_edit. "},
      {[](TestDlg& d) { d.SetProgressValue("none", 5); }, "Check failed: progress. "},
      {[](TestDlg& d) { EXPECT_FALSE(d.GetEditText("plain", nullptr)); }, "Check failed: value. "},
      {[](TestDlg& d) { EXPECT_FALSE(d.GetHexValue(kRichEditCtrlType, "value", nullptr, "")); },
       "Check failed: value. "},
      {[](TestDlg& d) {
         std::string text;
         EXPECT_FALSE(d.GetValueText(kOptionCtrlType, "value", &text));
       },
       "Check failed: type == kEditCtrlType || type == kRichEditCtrlType. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    for (bool check_state : {false, true}) {
      logging::SetCheckState(check_state);
      logging::ScopedLogCapture log;
      c.call(dialog_);
      EXPECT_EQ(log.Contains(std::string(c.line) + "modal_dialog_base.cc("), check_state);
    }
  }
  // The check state is switched off again so the later tests do not log check failures.
  logging::SetCheckState(false);
}

}  // namespace
