/*
 * Tests the sample-rate dialog, which sets a waveform channel's enable, mode, sample rate and
 * trigger, and the user event dialog it opens. SetDevice fills a four-channel fake device for a
 * board variant. Each case opens the dialog on one channel, optionally posts keys, checks the
 * notice in the wave_channel_switch label, then presses OK and inspects what was sent for the
 * channel and its PartnerChannel. The cases show that variant 0 turns an enabled partner off, and
 * that on variant 1 a DIF choice sets both channels of the pair differential.
 */
#include "TorvaneApp/TorvaneApp/dialogs/samplerate_info.h"

#include <gtest/gtest.h>

#include "TorvaneApp/TorvaneApp/dialogs/tests/config_dialog_fixture.h"
#include "TorvaneApp/TorvaneApp/dialogs/user_define_event_setting.h"

namespace {

using config_testing::ConfigDialogTest;

// One channel's enable flag and wave mode, as a case lists them for the four channels.
struct Wave {
  uint8_t enable;
  uint8_t mode;
};

class SamplerateInfoTest : public ConfigDialogTest {
 protected:
  // Four waveform channels at 500 kbit/s sampled 100 times a bit.
  void SetDevice(int variant, std::array<Wave, 4> waves, uint8_t trigger_mode = 0) {
    // The board variant decides which pairing rule applies and whether DIF is offered.
    device_.config.board_info = static_cast<uint8_t>(variant);
    device_.config.wave_chnl_count = 4;
    for (int i = 0; i < 4; ++i) {
      device_.config.can[i].baud_rate = 500000;
      device_.config.wave[i].sample_rate = 50000000;
      device_.config.wave[i].enable = waves[i].enable;
      device_.config.wave[i].wave_mode = waves[i].mode;
      device_.config.wave[i].trigger_mode = trigger_mode;
      // Each channel's event fields start at id mask 0x7FF, which the event test expects to see
      // sent back unchanged.
      device_.config.wave[i].event_id_mask = 0x7FF;
    }
  }
  // The switch label's text, "" while it is hidden.
  static std::string SwitchMessage(SamplerateInfo* dialog) {
    skin::CControlUI* label = Control(dialog, "wave_channel_switch");
    // The markup is stripped so cases can compare plain text, and a hidden label counts as no
    // notice.
    return label != nullptr && label->IsVisible() ? StripMarkup(label->GetText()) : "";
  }
  // Takes a ModalDialogImpl so that it serves both the sample-rate dialog and the event dialog.
  static const ControlItem* Item(ModalDialogImpl* dialog, const std::string& name) {
    for (const ControlGroup& group : dialog->control_manager().groups()) {
      for (const ControlItem& item : group.items) {
        if (item.name == name) return &item;
      }
    }
    ADD_FAILURE() << "no item " << name;
    return nullptr;
  }
};

TEST_F(SamplerateInfoTest, PairingRules) {
  // keys run before OK is pressed. sample_rate is the rate expected for the channel: choosing 20
  // samples a bit at 500 kbit/s gives 500000 × 20 = 10000000.
  struct Case {
    const char* what;
    int variant;
    int channel;
    std::array<Wave, 4> waves;
    std::vector<int> keys;  // before OK
    const char* message;
    Wave channel_written, partner_written;
    uint32_t sample_rate = 50000000;
  } cases[] = {
      {"shared digitiser, partner on: it goes off",
       0,
       0,
       {{{1, 0}, {1, 0}, {0, 0}, {0, 0}}},
       {},
       "波形通道1由 CH2 切换至 CH1",
       {1, 0},
       {0, 0}},
      {"shared inputs, partner on in mode 0: it will close",
       1,
       2,
       {{{0, 0}, {0, 0}, {1, 0}, {1, 0}}},
       {},
       "通道4模拟信号采样即将关闭",
       {1, 0},
       {0, 0}},
      {"shared inputs, DIF chosen: both differential",
       1,
       2,
       {{{0, 0}, {0, 0}, {1, 0}, {1, 0}}},
       {kPanelKeyNext, kPanelKeyNext, kPanelKeyActivate},
       "通道4模拟信号采样切换为DIF模式",
       {1, 1},
       {1, 1}},
      {"partner off: written as read", 1, 0, {{{1, 0}, {0, 1}, {0, 0}, {0, 0}}}, {}, "", {1, 0}, {0, 1}},
      {"20 samples a bit at 500 kbit/s",
       1,
       0,
       {{{1, 0}, {0, 0}, {0, 0}, {0, 0}}},
       {kPanelKeyNext, kPanelKeyNext, kPanelKeyNext, kPanelKeyNext, kPanelKeyNext, kPanelKeyActivate},
       "",
       {1, 0},
       {0, 0},
       10000000},
      {"switched on by the check box",
       0,
       1,
       {{{1, 0}, {0, 0}, {0, 0}, {0, 0}}},
       {kPanelKeyActivate},
       "波形通道1由 CH1 切换至 CH2",
       {1, 0},
       {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetDevice(c.variant, c.waves);
    SamplerateInfo dialog;
    dialog.set_channel(c.channel);
    int result = Run(&dialog, "SamplerateInfo",
                     {[&] {
                        // DIF is offered only on variant 1.
                        if (c.variant != 1) {
                          EXPECT_FALSE(Enabled(&dialog, "wave_mode_dif"));
                        }
                        for (int key : c.keys) PostKey(key);
                      },
                      [&] {
                        EXPECT_EQ(c.message, SwitchMessage(&dialog));
                        Keys({kPanelKeyOk});
                      }});
    EXPECT_EQ(1, result);
    const _PELMAR_CONFIG& set = LastSet();
    // The cases pair channel 0 with 1 and channel 2 with 3; the partner's written values show
    // whether pairing changed it.
    const int partner = SamplerateInfo::PartnerChannel[c.channel];
    // OK sends selector 15 in every case.
    EXPECT_EQ(15u, set.selector);
    EXPECT_EQ(c.channel_written.enable, set.wave[c.channel].enable);
    EXPECT_EQ(c.channel_written.mode, set.wave[c.channel].wave_mode);
    EXPECT_EQ(c.partner_written.enable, set.wave[partner].enable);
    EXPECT_EQ(c.partner_written.mode, set.wave[partner].wave_mode);
    EXPECT_EQ(c.sample_rate, +set.wave[c.channel].sample_rate);
  }
}

TEST_F(SamplerateInfoTest, UserEventTriggerLoadsQuietlyAndOpensTheEventDialogOnEachChoice) {
  // Trigger mode 3 is loaded as the user event trigger without opening the event dialog.
  SetDevice(1, {{{1, 0}, {0, 0}, {0, 0}, {0, 0}}}, 3);
  SamplerateInfo dialog;
  auto event_dialog_open = [] { return skin::FindWindow("UserDefineEventSetting", nullptr) != nullptr; };
  Run(&dialog, "SamplerateInfo",
      {[&] {
         EXPECT_TRUE(dialog.IsOptionSelected("trigger_user_event"));
         EXPECT_FALSE(event_dialog_open());
         // Check box, two modes, four ratios, then the fourth trigger: activate opens the events.
         Next(10);
         Keys({kPanelKeyActivate});
       },
       [&] {
         EXPECT_TRUE(event_dialog_open());
         // Identifier condition on; its mask set digit by digit: the first digit wraps in place.
         Keys({kPanelKeyActivate, kPanelKeyNext, kPanelKeyNext, kPanelKeyActivate, kPanelKeyUp, kPanelKeyActivate});
       },
       [&] { Keys({kPanelKeyOk}); },
       [&] {
         EXPECT_FALSE(event_dialog_open());
         EXPECT_TRUE(dialog.events_edited());
         EXPECT_EQ(1, dialog.events().id_enable);
         // Raising the leading hex digit of 0x000007FF from 0 to 1 gives 0x100007FF.
         EXPECT_EQ(0x100007FFu, dialog.events().id_mask);
         // Again, left with Esc: the edits are not kept.
         Keys({kPanelKeyActivate});
       },
       [&] {
         EXPECT_TRUE(event_dialog_open());
         Keys({kPanelKeyEsc});
       },
       [&] {
         EXPECT_FALSE(dialog.events_edited());
         Keys({kPanelKeyOk});
       }});
  // After the Esc, events_edited is false, and the set carries the device's original event fields.
  // So even the earlier edit confirmed with OK is not sent.
  EXPECT_EQ(0, LastSet().wave[0].event_id_enable);
  EXPECT_EQ(0x7FFu, +LastSet().wave[0].event_id_mask);
  EXPECT_EQ(3, LastSet().wave[0].trigger_mode);
}

TEST_F(SamplerateInfoTest, EventFieldsWrapAsWholeValues) {
  UserDefineEventSetting dialog;
  dialog.block().id_enable = 1;
  dialog.block().data_enable = 1;
  Run(&dialog, "UserDefineEventSetting", {[&] {
    for (const char* name : {"event_id_mask", "event_data_mask"}) {
      const ControlItem* item = Item(&dialog, name);
      // One upward step on each mask leaves it at 0. This shows the mask steps as one whole value
      // rather than digit by digit.
      item->value_step(item->type, item->name, true);
    }
    const ControlItem* data = Item(&dialog, "event_data_data");
    // A downward step on the data value ends at UINT64_MAX − 1, again stepping the whole 64-bit
    // value.
    data->value_step(data->type, data->name, false);
    Keys({kPanelKeyOk});
  }});
  EXPECT_EQ(0u, dialog.block().id_mask);
  EXPECT_EQ(0u, dialog.block().data_mask);
  EXPECT_EQ(UINT64_MAX - 1, dialog.block().data_value);
  EXPECT_EQ(0xFFFFFFFFu, dialog.block().id_value);
}

TEST_F(SamplerateInfoTest, OutOfRangeChannelOrUnreadableDeviceClosesWithTwo) {
  // Channel 4 is out of range, and channel 0 is tried with the device read failing. Both close
  // with 2 and send nothing.
  for (int channel : {4, 0}) {
    SetDevice(1, {{{1, 0}, {0, 0}, {0, 0}, {0, 0}}});
    device_.get_ok = channel != 0;
    SamplerateInfo dialog;
    dialog.set_channel(channel);
    EXPECT_EQ(2, Run(&dialog, "SamplerateInfo", {[&] { Keys({kPanelKeyOk}); }}, true)) << channel;
  }
  EXPECT_TRUE(device_.sets.empty());
}

}  // namespace
