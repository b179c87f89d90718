/*
 * Tests the oscilloscope input dialog for one waveform channel. SetInputs writes a channel's CAN-H
 * and CAN-L sense and offset codes into the fake device, and Run opens the dialog. Steps then
 * check the selected range option and the offset text before OK sends the configuration, which
 * LastSet returns. An offset is a code from 0 to 255 shown as volts within the range that the
 * sense value selects, with 128 at 0 V. Item reaches the dialog's control manager directly, so a
 * test can activate or step a control without keys.
 */
#include "TorvaneApp/TorvaneApp/dialogs/osc_config_info.h"

#include <gtest/gtest.h>

#include "TorvaneApp/TorvaneApp/dialogs/tests/config_dialog_fixture.h"
#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "platform/skin/user.h"

namespace {

using config_testing::ConfigDialogTest;

class OscConfigInfoTest : public ConfigDialogTest {
 protected:
  // CAN-L defaults to sense 200 and offset 128 in mode 0, so tests about CAN-H only need the first
  // three arguments.
  void SetInputs(int channel, uint8_t canh_sense, uint16_t canh_offset, uint8_t canl_sense = 200,
                 uint16_t canl_offset = 128, uint8_t wave_mode = 0) {
    _WAVE_CHNL_CONFIG& wave = device_.config.wave[channel];
    wave.canh_sense = canh_sense;
    wave.canh_offset = canh_offset;
    wave.canl_sense = canl_sense;
    wave.canl_offset = canl_offset;
    wave.wave_mode = wave_mode;
  }
  // Reads the rich edit's current text, which carries no markup in these tests.
  static std::string Field(OscConfigInfo* dialog, const char* name) {
    std::string text;
    dialog->GetRichEditText(name, &text);
    return text;
  }
  // Searches every control group in the control manager; when no group has the name, it reports a
  // failure and returns null.
  static const ControlItem* Item(OscConfigInfo* dialog, const std::string& name) {
    for (const ControlGroup& group : dialog->control_manager().groups()) {
      for (const ControlItem& item : group.items) {
        if (item.name == name) return &item;
      }
    }
    ADD_FAILURE() << "no item " << name;
    return nullptr;
  }
};

TEST_F(OscConfigInfoTest, OffsetsShowAsVoltsOfTheirRange) {
  // The shown volts are (code − 128) × range / 127.5. For example, 200 on ±25 V gives 72 × 25 /
  // 127.5 = 14.118 V, and 255 on ±0.5 V gives 0.498 V. Sense 200 selects ±25 V, 80 selects ±10 V
  // and 4 selects ±0.5 V.
  struct Case {
    uint8_t sense;
    uint16_t offset;
    const char* option;
    const char* shown;
  } cases[] = {
      {200, 128, "osc_canh_range_25", "0.000 V"}, {200, 255, "osc_canh_range_25", "24.902 V"},
      {200, 0, "osc_canh_range_25", "-25.098 V"}, {200, 200, "osc_canh_range_25", "14.118 V"},
      {4, 255, "osc_canh_range_05", "0.498 V"},   {80, 0, "osc_canh_range_10", "-10.039 V"},
      {0, 128, "osc_canh_range_05", "0.000 V"},  // unknown sense: the ±0.5 V range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    SetInputs(1, c.sense, c.offset);
    OscConfigInfo dialog;
    dialog.set_channel(1);
    Run(&dialog, "OscConfigInfo", {[&] {
      EXPECT_TRUE(dialog.IsOptionSelected(c.option));
      EXPECT_EQ(c.shown, Field(&dialog, "osc_canh_offset"));
      EXPECT_EQ(c.offset, dialog.ReadOffset(OscConfigInfo::kCanH));
      Keys({kPanelKeyOk});
    }});
    // An unknown sense goes back as the range shown.
    EXPECT_EQ(c.sense == 0 ? 4 : c.sense, LastSet().wave[1].canh_sense);
    // The unary plus promotes the field to int, so the comparison and its printout treat it as a
    // number.
    EXPECT_EQ(c.offset, +LastSet().wave[1].canh_offset);
  }
}

// For each range, 256 upward steps must visit every code and wrap 255 to 0. This shows that
// converting between volts and codes loses no code on any range.
TEST_F(OscConfigInfoTest, EveryCodeOfEveryRangeReadsBackTheSame) {
  SetInputs(0, 4, 0);
  OscConfigInfo dialog;
  Run(&dialog, "OscConfigInfo", {[&] {
    for (const char* range :
         {"osc_canh_range_05", "osc_canh_range_2", "osc_canh_range_4", "osc_canh_range_10", "osc_canh_range_25"}) {
      SCOPED_TRACE(range);
      Item(&dialog, range)->activate(range);
      const ControlItem* offset = Item(&dialog, "osc_canh_offset");
      int code = dialog.ReadOffset(OscConfigInfo::kCanH);
      for (int step = 0; step < 256; ++step) {
        // true steps upward, which matches the expected code + 1 with the wrap at 255.
        offset->value_step(offset->type, offset->name, true);
        code = code == 255 ? 0 : code + 1;
        ASSERT_EQ(code, dialog.ReadOffset(OscConfigInfo::kCanH));
      }
    }
    Keys({kPanelKeyEsc});
  }});
}

TEST_F(OscConfigInfoTest, ANarrowerRangeKeepsTheVoltageAsFarAsItReaches) {
  SetInputs(0, 200, 200);  // 14.118 V on ±25 V
  OscConfigInfo dialog;
  // The focus starts on the ±0.5 V option: activating selects it.
  Run(&dialog, "OscConfigInfo",
      {[&] { Keys({kPanelKeyActivate}); },
       [&] {
         // 14.118 V is beyond ±0.5 V, so the narrower range clamps to its top, 0.498 V, which is
         // code 255.
         EXPECT_EQ("0.498 V", Field(&dialog, "osc_canh_offset"));
         Keys({kPanelKeyOk});
       }});
  EXPECT_EQ(4, LastSet().wave[0].canh_sense);
  EXPECT_EQ(255, +LastSet().wave[0].canh_offset);
  // Besides the new sense, OK sends selector 1 with the channel's settings.
  EXPECT_EQ(1u, LastSet().selector);
}

TEST_F(OscConfigInfoTest, OffsetStepsWrapAtBothEnds) {
  SetInputs(0, 200, 0);
  OscConfigInfo dialog;
  Run(&dialog, "OscConfigInfo",
      {[&] {
         Next(5);  // past the five CAN-H ranges
         // Activate starts editing the offset, and Down from code 0 wraps to 255, which reads
         // 24.902 V.
         Keys({kPanelKeyActivate, kPanelKeyDown});
       },
       [&] {
         EXPECT_EQ("24.902 V", Field(&dialog, "osc_canh_offset"));
         Keys({kPanelKeyUp});
       },
       [&] {
         EXPECT_EQ("-25.098 V", Field(&dialog, "osc_canh_offset"));
         Keys({kPanelKeyActivate, kPanelKeyEsc});
       }});
  // Esc closes without sending, so the wrapped offset edits are discarded.
  EXPECT_TRUE(device_.sets.empty());
}

TEST_F(OscConfigInfoTest, DifferentialModeLocksCanL) {
  // wave_mode 1 on channel 3 is the state that locks CAN-L.
  SetInputs(3, 200, 128, 80, 77, 1);
  OscConfigInfo dialog;
  dialog.set_channel(3);
  Run(&dialog, "OscConfigInfo", {[&] {
    skin::CControlUI* caption = Control(&dialog, "osc_canh_caption");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ("<c #FFFFFF><f 10>CAN-DIF</f>", caption->GetText());
    EXPECT_FALSE(Enabled(&dialog, "osc_canl_range_10"));
    EXPECT_FALSE(Enabled(&dialog, "osc_canl_offset"));
    // Next from the CAN-H offset wraps to the first CAN-H range: CAN-L is not reachable.
    Next(6);
    // Activating the first CAN-H range sets sense 4, while CAN-L goes back unchanged as 80 and 77.
    Keys({kPanelKeyActivate, kPanelKeyOk});
  }});
  const _WAVE_CHNL_CONFIG& set = LastSet().wave[3];
  EXPECT_EQ(4, set.canh_sense);
  EXPECT_EQ(80, set.canl_sense);
  EXPECT_EQ(77, +set.canl_offset);
}

TEST_F(OscConfigInfoTest, AReloadAfterTheModeWentBackToZeroUnlocksCanL) {
  SetInputs(2, 200, 128, 80, 77, 1);
  OscConfigInfo dialog;
  dialog.set_channel(2);
  std::string caption;
  Run(&dialog, "OscConfigInfo",
      {[&] {
         caption = Control(&dialog, "osc_canh_caption")->GetText();
         ASSERT_FALSE(Enabled(&dialog, "osc_canl_offset"));
         // Changing the device's mode and posting kDeviceNotifyMsg makes the open dialog re-read
         // the channel, and the CAN-L controls become editable again.
         device_.config.wave[2].wave_mode = 0;
         skin::PostMessage(dialog.GetHWND(), kDeviceNotifyMsg, 1, 0);
       },
       [&] {
         EXPECT_NE(caption, Control(&dialog, "osc_canh_caption")->GetText());
         EXPECT_NE(std::string::npos, Control(&dialog, "osc_canh_caption")->GetText().find("CAN-H"));
         EXPECT_TRUE(Enabled(&dialog, "osc_canl_range_10"));
         EXPECT_TRUE(Enabled(&dialog, "osc_canl_offset"));
         Keys({kPanelKeyEsc});
       }});
}

TEST_F(OscConfigInfoTest, PlacedLeftOfTheAnchorWithItsBottomBelowTheCentre) {
  OscConfigInfo dialog;
  // With no channel to configure, OK still closes with 2, nothing is sent, and the placement is
  // checked regardless.
  dialog.set_channel(4);  // no waveform channel: nothing to set
  int result = Run(&dialog, "OscConfigInfo", {[&] {
    skin::RECT rect, main_rect;
    skin::GetWindowRect(dialog.GetHWND(), &rect);
    skin::GetWindowRect(main_, &main_rect);
    EXPECT_EQ(main_rect.left + anchor_.left, rect.right);
    // The bottom edge sits kPlacementOffset below the anchor's centre, which is 230 for the 200 to
    // 260 anchor.
    EXPECT_EQ(main_rect.top + (anchor_.top + anchor_.bottom) / 2 + OscConfigInfo::kPlacementOffset, rect.bottom);
    Keys({kPanelKeyOk});
  }},
                   true);
  EXPECT_EQ(2, result);
  EXPECT_TRUE(device_.sets.empty());
}

}  // namespace
