/*
 * Drives BaudrateInfo with panel keys over the ConfigDevice fake. The tests check which option
 * opens for a stored timing, the bit-rate and sample-point labels, and stepping of the BTR fields.
 * They also cover what OK writes, closing with 2 on failure, and placement left of the anchor. One
 * off-screen drawing test checks that the result label has ink.
 */
#include "TorvaneApp/TorvaneApp/dialogs/baudrate_info.h"

#include <gtest/gtest.h>

#include "TorvaneApp/TorvaneApp/dialogs/tests/config_dialog_fixture.h"
#include "platform/skin/tests/drawing_fixture.h"

// The font library keeps its caches for the life of the process; only it is excused from the
// leak check.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using config_testing::ConfigDialogTest;

class BaudrateInfoTest : public ConfigDialogTest {
 protected:
  // Stores a timing word together with a bit rate consistent with it, plus the auto-baud flag, on
  // one channel of the fake device.
  void SetChannel(int channel, uint16_t btr, uint8_t auto_baud = 0) {
    device_.config.can[channel].btr = btr;
    device_.config.can[channel].baud_rate = ModelBitRate(btr);
    device_.config.can[channel].auto_baud = auto_baud;
  }
  // The test's own bit-rate model of a timing word: 16000000 over (bits 0-5 plus 1) times quanta
  // times 2, where quanta is bits 8-11 plus bits 12-14 plus 3. Example: 0x1449 gives 9 and
  // 4+1+3=8, so 16000000/(10*8*2) = 100000.
  static uint32_t ModelBitRate(uint16_t word) {
    int brp = word & 0x3F, quanta = ((word >> 8) & 0xF) + ((word >> 12) & 0x7) + 3;
    return 16000000u / ((brp + 1) * quanta * 2);
  }
};

TEST_F(BaudrateInfoTest, OpensOnTheOptionOfTheStoredTiming) {
  // The same word 0x1449 opens on auto-detect with auto_baud set and on 100k without it. 0x1441
  // models to 500000 (16000000/(2*8*2)). 0x1C00 models to 500000 too, yet opens user-defined with
  // the BTR fields enabled.
  struct Case {
    uint16_t btr;
    uint8_t auto_baud;
    const char* option;
    bool btr_enabled;
  } cases[] = {
      {0x1449, 1, "baudrate_auto_detect", false},
      {0x1449, 0, "baudrate_100k", false},
      {0x1441, 0, "baudrate_500k", false},
      {0x1C00, 0, "baudrate_user_define", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    SetChannel(2, c.btr, c.auto_baud);
    BaudrateInfo dialog;
    dialog.set_channel(2);
    Run(&dialog, "BaudrateInfo", {[&] {
      EXPECT_TRUE(dialog.IsOptionSelected(c.option));
      EXPECT_EQ(c.btr_enabled, Enabled(&dialog, "baudrate_btr0"));
      std::string btr0, btr1;
      dialog.GetRichEditText("baudrate_btr0", &btr0);
      dialog.GetRichEditText("baudrate_btr1", &btr1);
      EXPECT_EQ(FormatHex(c.btr & 0xFF, "0x", 2), btr0);
      EXPECT_EQ(FormatHex(c.btr >> 8, "0x", 2), btr1);
      // Each opening closes with Esc; the final check shows that none of them wrote to the device.
      Keys({kPanelKeyEsc});
    }});
  }
  EXPECT_TRUE(device_.sets.empty());
}

TEST_F(BaudrateInfoTest, ResultLabelsFollowTheTiming) {
  // The expectations fit the model, with the sample point as (quanta minus bits 12-14 minus 1)
  // over quanta. Example: 0x7F7F gives 16000000/(64*25*2) = 5000 and 17/25 = 68.0%.
  struct Case {
    uint16_t btr;
    const char* bit_rate;
    const char* sample_point;
  } cases[] = {
      {0x1449, "波特率：100 kbps", "采样点：75.0%"},
      {0x1C71, "波特率：10 kbps", "采样点：87.5%"},
      {0x1640, "波特率：800 kbps", "采样点：80.0%"},
      {0x7F7F, "波特率：5 kbps", "采样点：68.0%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bit_rate);
    SetChannel(0, c.btr);
    BaudrateInfo dialog;
    Run(&dialog, "BaudrateInfo", {[&] {
      EXPECT_EQ(c.bit_rate, Text(&dialog, "baudrate_calc_result"));
      EXPECT_EQ(c.sample_point, Text(&dialog, "samplepoint_calc_result"));
      Keys({kPanelKeyEsc});
    }});
  }
}

TEST_F(BaudrateInfoTest, BtrStepsWrapAndTheLabelsFollow) {
  // 0xFF00 models to 16000000/(1*25*2) = 320000.
  SetChannel(0, 0xFF00);  // user-defined: the BTR group is reachable
  BaudrateInfo dialog;
  Run(&dialog, "BaudrateInfo",
      {[&] {
         // Check box and 12 options, then BTR0 ("0x00"): its last digit up.
         Next(13);
         // Activate starts editing BTR0. Three nexts put the cursor on its last digit, Up makes
         // "0x01", and Activate ends editing; 16000000/(2*25*2) gives 160 kbps.
         Keys({kPanelKeyActivate, kPanelKeyNext, kPanelKeyNext, kPanelKeyNext, kPanelKeyUp, kPanelKeyActivate});
       },
       [&] {
         std::string text;
         dialog.GetRichEditText("baudrate_btr0", &text);
         EXPECT_EQ("0x01", text);
         EXPECT_EQ("波特率：160 kbps", Text(&dialog, "baudrate_calc_result"));
         // A whole-value step of BTR1 from 0xFF wraps to 0x00.
         for (const ControlGroup& group : dialog.control_manager().groups()) {
           for (const ControlItem& item : group.items) {
             // Calls the item's value step directly, as an up on a whole-value field would, rather
             // than through keys.
             if (item.name == "baudrate_btr1") item.value_step(item.type, item.name, true);
           }
         }
         dialog.GetRichEditText("baudrate_btr1", &text);
         EXPECT_EQ("0x00", text);
         EXPECT_EQ("波特率：1.33333 Mbps", Text(&dialog, "baudrate_calc_result"));
         // BTR1 0x00 gives 3 quanta: 16000000/(2*3*2) is about 1.33333 Mbps, and (3-0-1)/3 is
         // 66.7%.
         EXPECT_EQ("采样点：66.7%", Text(&dialog, "samplepoint_calc_result"));
         Keys({kPanelKeyEsc});
       }});
}

TEST_F(BaudrateInfoTest, OkKeepsTheWaveformRatioOnChannelsWithWaveforms) {
  struct Case {
    int channel;
    uint32_t sample_rate_after;
  } cases[] = {{0, 50000000}, {4, 10000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    device_.sets.clear();
    SetChannel(c.channel, 0x1449);  // 100 kbit/s
    if (c.channel < 4) device_.config.wave[c.channel].sample_rate = 10000000;
    BaudrateInfo dialog;
    dialog.set_channel(c.channel);
    // Keys alone: the check box, then options up to "baudrate_500k", selected, OK.
    int result = Run(&dialog, "BaudrateInfo", {[&] {
      Next(9);
      Keys({kPanelKeyActivate, kPanelKeyOk});
    }});
    EXPECT_EQ(1, result);
    const _PELMAR_CONFIG& set = LastSet();
    EXPECT_EQ(1u << c.channel, set.selector);
    EXPECT_EQ(0x1441, +set.can[c.channel].btr);
    EXPECT_EQ(500000u, +set.can[c.channel].baud_rate);
    EXPECT_EQ(0x1441, +device_.config.can[c.channel].btr);
    if (c.channel < 4) {
      EXPECT_EQ(c.sample_rate_after, +set.wave[c.channel].sample_rate);
    }
  }
}

TEST_F(BaudrateInfoTest, AutoDetectKeepsTheTimingAndTheResistorIsWritten) {
  // 0x1443 models to 16000000/(4*8*2) = 250000, and auto-detect must leave both the word and the
  // rate as stored.
  SetChannel(1, 0x1443);
  BaudrateInfo dialog;
  dialog.set_channel(1);
  // Check box on, then next to "baudrate_auto_detect" and select it.
  Run(&dialog, "BaudrateInfo", {[&] { Keys({kPanelKeyActivate, kPanelKeyNext, kPanelKeyActivate, kPanelKeyOk}); }});
  // The first Activate turned the check box on, which the write shows as term_res 1.
  const _PELMAR_CONFIG& set = LastSet();
  EXPECT_EQ(1, set.can[1].auto_baud);
  EXPECT_EQ(1, set.can[1].term_res);
  EXPECT_EQ(0x1443, +set.can[1].btr);
  EXPECT_EQ(250000u, +set.can[1].baud_rate);
}

TEST_F(BaudrateInfoTest, ConfigurationThatCannotBeReadOrSetClosesWithTwo) {
  struct Case {
    const char* what;
    int channel;
    bool get_ok, set_ok;
  } cases[] = {
      {"read fails", 0, false, true},
      {"set fails", 0, true, false},
      {"channel out of range", 8, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device_.get_ok = c.get_ok;
    device_.set_ok = c.set_ok;
    device_.sets.clear();
    main_log_.seen.clear();
    BaudrateInfo dialog;
    dialog.set_channel(c.channel);
    // The trailing true makes Run close the failure notice as well. An out-of-range channel closes
    // with 2 just like a device that fails, and none of the cases writes anything.
    EXPECT_EQ(2, Run(&dialog, "BaudrateInfo", {[&] { Keys({kPanelKeyOk}); }}, true));
    EXPECT_TRUE(device_.sets.empty());
    EXPECT_TRUE(MainReceived().empty());  // no refresh as if applied
  }
}

TEST_F(BaudrateInfoTest, PlacedLeftOfTheAnchor) {
  BaudrateInfo dialog;
  Run(&dialog, "BaudrateInfo", {[&] {
    skin::RECT rect, main_rect;
    skin::GetWindowRect(dialog.GetHWND(), &rect);
    skin::GetWindowRect(main_, &main_rect);
    // The right edge meets the anchor's left edge. The top sits kPlacementOffset above the
    // anchor's vertical middle (230 here), in main-window coordinates.
    EXPECT_EQ(main_rect.left + anchor_.left, rect.right);
    EXPECT_EQ(main_rect.top + (anchor_.top + anchor_.bottom) / 2 - BaudrateInfo::kPlacementOffset, rect.top);
    Keys({kPanelKeyEsc});
  }});
}

}  // namespace

namespace {

// Drawn off-screen: the dialog lies left of its anchor and its result label has ink.
TEST(BaudrateInfoDrawingTest, LiesLeftOfItsAnchorWithItsResultShown) {
  SKIP_DRAWING_UNDER_TSAN();
  config_testing::DrawnDialogs drawing;
  drawing.device.config.can[0].btr = 0x1449;
  drawing.device.config.can[0].baud_rate = 100000;

  BaudrateInfo dialog;
  const skin::RECT anchor{700, 200, 800, 260};
  drawing.driver().Then([&] { dialog.DoModal(drawing.main, &anchor); });
  drawing.driver().ThenWhenWindow("BaudrateInfo", [&](skin::HWND window) {
    skin::RECT rect;
    skin::GetWindowRect(window, &rect);
    EXPECT_EQ(anchor.left, rect.right);
    skin::RECT label = dialog.GetPaintManager().FindControl("baudrate_calc_result")->GetPos();
    const skin::RECT on_screen{rect.left + label.left, rect.top + label.top, rect.left + label.right,
                               rect.top + label.bottom};
    // More than 20 white pixels inside the result label count as drawn text.
    EXPECT_GT(skin::testing::CountPixels(drawing.screen(), on_screen, skin::testing::IsWhite), 20);
    // Esc closes the dialog so that the driver's Run can finish.
    skin::PostMessage(window, kKeyDownMsg, kPanelKeyEsc, 0);
  });
  EXPECT_TRUE(drawing.driver().Run());
}

}  // namespace
