// The oscilloscope device and its enumerations over the simulated board.
#include "torvane/device/osc_device/osc_device.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "platform/base/manual_task_runner.h"
#include "platform/base/values.h"
#include "torvane/device/config_keys.h"
#include "torvane/device/config_manager.h"
#include "torvane/device/config_util.h"
#include "torvane/device/osc_device/osc_device_handle.h"
#include "torvane/device/testing/recording_delegate.h"

namespace torvane {
namespace {

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(OscTypesTest, ConversionsAndTheirFallbacks) {
  const int sens[] = {4, 8, 16, 32, 80, 200};
  const double volts[] = {1, 2, 4, 8, 20, 50};
  for (int r = 0; r < kVoltRangeCount; ++r) {
    EXPECT_EQ(VoltRangeToSens(static_cast<VoltRange>(r)), sens[r]);
    EXPECT_EQ(VoltRangeToSens(sens[r]), r);
    EXPECT_EQ(Volt(static_cast<VoltRange>(r)), volts[r]);
  }
  EXPECT_EQ(VoltRangeToSens(5), 0);  // not a code: check, range 0
  EXPECT_EQ(VoltRangeToSens(200), 5);
  EXPECT_EQ(VoltRangeToSens(static_cast<VoltRange>(6)), 0);
  EXPECT_EQ(Volt(static_cast<VoltRange>(-1)), 0.0);

  EXPECT_EQ(TimeBaseValue(static_cast<TimeBase>(18)), 1000000000);
  EXPECT_EQ(TimeBaseDivider(static_cast<TimeBase>(18)), 1999999u);
  for (int tb = 0; tb < kTimeBaseCount; ++tb)
    EXPECT_EQ(DividerToTimeBase(TimeBaseDivider(static_cast<TimeBase>(tb))), tb);
  EXPECT_EQ(DividerToTimeBase(999999), 0);  // the slowest base's divider is not the pattern's

  EXPECT_EQ(TriggerSource2Chnl(TRIGGER_CAN_H), CAN_H);
  EXPECT_EQ(TriggerSource2Chnl(TRIGGER_CAN_L), CAN_L);
  EXPECT_EQ(TriggerSource2Chnl(TRIGGER_CAN_DIFF), CAN_DIFF);
  EXPECT_EQ(TriggerSource2Chnl(static_cast<TriggerSource>(3)), CAN_H);
  EXPECT_EQ(Chnl2TriggerSource(CAN_L), TRIGGER_CAN_L);
  EXPECT_EQ(Chnl2TriggerSource(static_cast<Chnl>(7)), TRIGGER_CAN_H);
  EXPECT_TRUE(IsTriggerSourceChnl(TRIGGER_CAN_DIFF));
  EXPECT_FALSE(IsTriggerSourceChnl(static_cast<TriggerSource>(3)));
}

// The oscilloscope from the default configuration over a recording simulated board; the test
// thread is the device thread.
class OscDeviceTest : public ::testing::Test {
 protected:
  OscDeviceTest() : runner_(new base::ManualTaskRunner()), device_(&delegate_, &manager_) {
    std::unique_ptr<base::DictionaryValue> config(DefaultDeviceConfig());
    manager_.Push(TakeDeviceConfig(config.get(), kOscDevice));
    device_.set_task_runner(runner_);
    device_.InitFromConfig();
    device_.Init();
  }

  device::ScopedDeviceError error_slot_;
  scoped_refptr<base::ManualTaskRunner> runner_;
  fake::RecordingDelegate delegate_;
  ConfigManager manager_;
  OscDevice device_;
};

TEST_F(OscDeviceTest, DefaultImages) {
  // The frame device's divider in the shared block rides along with the partial write.
  device_.soft_diff()->bit_rate_divider.Set(5);
  ASSERT_EQ(device_.SetAll(), device::OK);
  EXPECT_EQ(delegate_.writes, (Writes{{0xC00, 24}, {0x708, 20}, {0xD00, 4}, {0x900, 16}, {0x920, 16}}));
  EXPECT_EQ(delegate_.Reg32(0x714), 5u);
  EXPECT_EQ(delegate_.Reg32(0x90C), 19u);
  EXPECT_EQ(delegate_.Reg32(0x900), 8000u);
  EXPECT_EQ(delegate_.Reg32(0x904), 8000u);
  EXPECT_EQ(delegate_.Reg32(0x908), 10000000u);
  for (uint32_t a : {0x708u, 0x709u, 0x70Au}) EXPECT_EQ(delegate_.Reg8(a), 32) << a;
  for (uint32_t a : {0x70Cu, 0x70Du, 0x70Eu}) EXPECT_EQ(delegate_.Reg8(a), 127) << a;
  for (uint32_t a : {0x718u, 0x719u, 0x71Au}) EXPECT_EQ(delegate_.Reg8(a), 0) << a;
  EXPECT_EQ(delegate_.Reg8(0x924), 127);
  EXPECT_EQ(delegate_.Reg8(0x925), 130);
  EXPECT_EQ(delegate_.Reg32(0x920), 2u);           // the differential path
  EXPECT_EQ(delegate_.Reg32(0x92C), 0x3FFFFFFFu);  // "TimeParam" 1.0: 1 / 10 - 1, masked
  EXPECT_EQ(delegate_.Reg32(0xD00), 0xFu);         // coupling 1 and the 8 V range on both inputs
  EXPECT_EQ(delegate_.Reg32(0xC08), 58763u);
  EXPECT_EQ(delegate_.Reg32(0xC0C), 35327u);  // 65536 x 2.83 / 4.2 / 1.25
  EXPECT_EQ(delegate_.Reg32(0xC10), 58763u);
  EXPECT_EQ(delegate_.Reg32(0xC14), 35327u);
  EXPECT_EQ(delegate_.Reg8(0x703), 0);  // the frame device's enable is never touched

  // A failing write stops the sequence there.
  delegate_.writes.clear();
  delegate_.failing_addr = 0xD00;
  EXPECT_EQ(device_.SetAll(), device::ERR_PCIE_DEVICE);
  EXPECT_EQ(delegate_.writes, (Writes{{0xC00, 24}, {0x708, 20}, {0xD00, 4}}));
}

TEST_F(OscDeviceTest, TimeBaseTableWithOffsetsBeyondTheWindow) {
  struct Row {
    int tb;
    double offset;
    uint32_t pre, post, divider;
  };
  // H = 40 x the time-base value, M = 10 x (divider + 1); counts are 2 (H +- t) / M, low bits
  // cleared, the pre-trigger count held at 0 and the post-trigger count at 8.
  const Row rows[] = {
      {0, 0, 8000, 8000, 0},        {1, 0, 8000, 8000, 1},        {2, 0, 8000, 8000, 4},
      {3, 0, 8000, 8000, 9},        {4, 0, 8000, 8000, 19},       {5, 0, 8000, 8000, 49},
      {6, 0, 8000, 8000, 99},       {7, 0, 8000, 8000, 199},      {8, 0, 8000, 8000, 499},
      {9, 0, 8000, 8000, 999},      {10, 0, 8000, 8000, 1999},    {11, 0, 8000, 8000, 4999},
      {12, 0, 8000, 8000, 9999},    {13, 0, 8000, 8000, 19999},   {14, 0, 8000, 8000, 49999},
      {15, 0, 8000, 8000, 99999},   {16, 0, 8000, 8000, 199999},  // 40 x 2e8 passes 2^32
      {17, 0, 8000, 8000, 499999},  {18, 0, 4000, 4000, 1999999}, {4, 400000, 12000, 4000, 19},
      {4, 800000, 16000, 8, 19},     // the post count reaches 0: held at 8
      {4, 1000000, 18000, 8, 19},    // beyond the window: negative, held at 8
      {4, -1000000, 0, 18000, 19},   // the pre count would be negative: held at 0
      {4, 301, 8000, 7996, 19},      // 8003.01 and 7996.99 lose their low bits
      {4, 1e30, 0xFFFFFFFC, 8, 19},  // far beyond: held at the register's limit
  };
  for (const Row& row : rows) {
    device_.time_base.SetValue(static_cast<TimeBase>(row.tb));
    device_.time_offset.SetValue(row.offset);
    ASSERT_EQ(device_.ApplyTimeBase(), device::OK);
    EXPECT_EQ(delegate_.Reg32(0x900), row.pre) << row.tb << " " << row.offset;
    EXPECT_EQ(delegate_.Reg32(0x904), row.post) << row.tb << " " << row.offset;
    EXPECT_EQ(delegate_.Reg32(0x90C), row.divider) << row.tb;
  }
  // A time base outside the table leaves the image as it was.
  device_.time_base.SetValue(static_cast<TimeBase>(19));
  ASSERT_EQ(device_.ApplyTimeBase(), device::OK);
  EXPECT_EQ(delegate_.Reg32(0x90C), 19u);
}

TEST_F(OscDeviceTest, ChannelCouplingAndDiff) {
  device_.canh_range.SetValue(VOLT_RANGE_50V);
  device_.canh_offset.SetValue(2.0);
  ASSERT_EQ(device_.ApplyChannel(CAN_H), device::OK);
  EXPECT_EQ(delegate_.writes, (Writes{{0xC00, 24}, {0xD00, 4}, {0x708, 20}, {0x920, 16}}));
  EXPECT_EQ(delegate_.Reg8(0x708), 200);
  EXPECT_EQ(delegate_.Reg8(0x70C), 137);  // 2 x 250 / 50 + 127
  EXPECT_EQ(delegate_.Reg32(0xC10), 16400u);
  EXPECT_EQ(delegate_.Reg32(0xC14), 46312u);  // 65536 x (2 / 50 + 1 + 2.67) / 4.2 / 1.25, truncated
  EXPECT_EQ(delegate_.Reg32(0xD00) & 0x4, 0x4u);

  device_.canh_range.SetValue(VOLT_RANGE_4V);
  device_.canh_coupling.SetValue(0);
  ASSERT_EQ(device_.ApplyChannel(CAN_H), device::OK);
  EXPECT_EQ(delegate_.Reg32(0xD00), 0x0u);  // range 2 clears bit 2; CAN-L was never computed
  ASSERT_EQ(device_.ApplyCoupling(CAN_H), device::OK);
  EXPECT_EQ(delegate_.Reg32(0xD00), 0x0u);
  device_.canl_coupling.SetValue(0);
  ASSERT_EQ(device_.ApplyCoupling(CAN_L), device::OK);
  EXPECT_EQ(delegate_.Reg32(0xD00), 0x8u);

  // The differential path writes only the shared block; a large negative offset code keeps
  // its low 16 bits.
  delegate_.writes.clear();
  device_.candiff_offset.SetValue(-8.0);
  device_.diff_ctrl.SetValue(1);
  ASSERT_EQ(device_.ApplyDiff(), device::OK);
  EXPECT_EQ(delegate_.writes, (Writes{{0x708, 20}}));
  EXPECT_EQ(delegate_.Reg8(0x70E), 0x85);  // -8 x 250 / 8 + 127 = -123 = 0xFF85
  EXPECT_EQ(delegate_.Reg8(0x71A), 0xFF);
  EXPECT_EQ(delegate_.Reg8(0x710) & 1, 1);
}

TEST_F(OscDeviceTest, TriggerLevelsAndFields) {
  struct Row {
    int source, sens;
    double volt;
    uint8_t level, hysteresis;
  };
  // The differential path at 8 V: c = v / 1 x 31.25 + 127.
  const Row rows[] = {
      {2, 0, 0.0, 127, 130}, {2, 1, 0.0, 127, 142}, {2, 2, 0.0, 127, 0}, {2, 0, 3.9, 248, 250},
      {2, 0, 4.0, 247, 250}, {2, 0, 100, 247, 250}, {2, 0, -100, 0, 3},  {0, 0, 1.0, 158, 161},
  };
  for (const Row& row : rows) {
    device_.trigger_source.SetValue(static_cast<TriggerSource>(row.source));
    device_.trigger_sens.SetValue(row.sens);
    device_.trigger_volt.SetValue(row.volt);
    ASSERT_EQ(device_.ApplyTrigger(), device::OK);
    EXPECT_EQ(delegate_.Reg8(0x924), row.level) << row.volt;
    EXPECT_EQ(delegate_.Reg8(0x925), row.hysteresis) << row.volt;
  }
  // A source that is not an input path keeps the levels; values that do not fit keep fields.
  device_.trigger_source.SetValue(static_cast<TriggerSource>(3));
  device_.trigger_volt.SetValue(0.0);
  device_.trigger_type.SetValue(5);
  device_.trigger_mode.SetValue(2);
  device_.trigger_compare.SetValue(3);
  device_.time_param.SetValue(1000.0);
  ASSERT_EQ(device_.ApplyTrigger(), device::OK);
  EXPECT_EQ(delegate_.Reg8(0x924), 158);
  EXPECT_EQ(delegate_.Reg32(0x920), 3u);
  EXPECT_EQ(delegate_.Reg32(0x928), 0x80000005u);
  EXPECT_EQ(delegate_.Reg32(0x92C), 0xC0000000u | 99u);
  device_.trigger_source.SetValue(static_cast<TriggerSource>(8));
  device_.trigger_type.SetValue(-1);
  device_.trigger_compare.SetValue(4);
  ASSERT_EQ(device_.ApplyTrigger(), device::OK);
  EXPECT_EQ(delegate_.Reg32(0x920), 3u);
  EXPECT_EQ(delegate_.Reg32(0x928), 0x80000005u);
  EXPECT_EQ(delegate_.Reg32(0x92C) >> 30, 3u);
}

TEST_F(OscDeviceTest, HandleAppliesEachKeyOnTheDeviceThread) {
  OscDeviceHandle handle(&device_, false);
  EXPECT_EQ(handle.prefs().time_base.GetValue(), 4);
  handle.time_base.SetValueSync(static_cast<TimeBase>(18));
  EXPECT_EQ(device::LastDeviceError(), device::OK);
  EXPECT_EQ(delegate_.writes, (Writes{{0x900, 16}}));
  EXPECT_EQ(delegate_.Reg32(0x90C), 1999999u);
  EXPECT_EQ(handle.prefs().time_base.GetValue(), 18);

  delegate_.writes.clear();
  handle.canl_coupling.SetValueSync(0);
  handle.diff_ctrl.SetValueSync(1);
  handle.trigger_sens.SetValueSync(1);
  handle.candiff_range.SetValueSync(VOLT_RANGE_50V);
  EXPECT_EQ(delegate_.writes, (Writes{{0xD00, 4}, {0x708, 20}, {0x920, 16}, {0x708, 20}, {0x920, 16}}));

  delegate_.failing_addr = 0x920;
  handle.trigger_volt.SetValueSync(1.0);
  EXPECT_EQ(device::LastDeviceError(), device::ERR_PCIE_DEVICE);
}

}  // namespace
}  // namespace torvane
