// The simulated board: its delegate and the oscilloscope front end's captures.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/base/time.h"
#include "platform/base/values.h"
#include "torvane/device/config_keys.h"
#include "torvane/device/config_manager.h"
#include "torvane/device/config_util.h"
#include "torvane/device/osc_device/osc_device.h"
#include "torvane/device/simulate_device_delegate.h"

namespace torvane {
namespace {

// Each case gets a simulated delegate built with 1 and the test tick clock, opened in the
// constructor and closed in the destructor, so every case runs against an open board and the tests
// control time.
class SimulateDelegateTest : public ::testing::Test {
 protected:
  SimulateDelegateTest() : delegate_(1, &clock_) { EXPECT_EQ(delegate_.Open(), device::OK); }
  ~SimulateDelegateTest() override { delegate_.Close(); }

  uint32_t Read32(uint32_t address) {
    uint8_t b[4] = {};
    EXPECT_EQ(delegate_.ReadRegisters(address, b, 4), device::OK);
    // Assembles the bytes little-endian, byte 0 lowest; byte 3 is cast to uint32_t before the
    // shift by 24 so a top byte of 0x80 or more doesn't shift into the sign bit of int.
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  }
  // The default of 16000 bytes holds 8000 samples per input, because the two inputs are
  // interleaved byte by byte: CAN-L in even bytes, CAN-H in odd bytes.
  std::vector<uint8_t> Capture(int size = 16000) {
    std::vector<uint8_t> out(size);
    EXPECT_EQ(delegate_.ReadStream(out.data(), static_cast<uint32_t>(size)), device::OK);
    return out;
  }
  // Programs the front end from the default configuration, as the oscilloscope device does.
  void ProgramDefaults(OscDevice* device, ConfigManager* manager) {
    std::unique_ptr<base::DictionaryValue> config(DefaultDeviceConfig());
    manager->Push(TakeDeviceConfig(config.get(), kOscDevice));
    device->InitFromConfig();
    device->Init();
    // An ASSERT inside a void helper only returns from the helper, so a calling test still goes on
    // to capture after a failed SetAll.
    ASSERT_EQ(device->SetAll(), device::OK);
  }

  base::SimpleTestTickClock clock_;
  SimulateDeviceDelegate delegate_;
};

TEST_F(SimulateDelegateTest, FifoFollowsTheEnableBitSendCompletesTriggerFires) {
  EXPECT_EQ(Read32(0x104), 0u);
  const uint32_t on = 0x80000000;
  // The word's bytes go in host order; with the top bit set, the FIFO count read at 0x104 goes
  // from 0 to 400.
  ASSERT_EQ(delegate_.WriteRegisters(0x700, reinterpret_cast<const uint8_t*>(&on), 4), device::OK);
  uint8_t fifo[16] = {};
  ASSERT_EQ(delegate_.ReadRegisters(0x100, fifo, 16), device::OK);
  // Bytes 4 and 5 of the 16-byte read starting at 0x100 are the low half of the register at 0x104.
  EXPECT_EQ(fifo[4] | fifo[5] << 8, 400);
  EXPECT_EQ(Read32(0x104), 400u);  // the image keeps it

  const uint32_t send = 1;
  // Writing 1 at 0x81C: bit 0 reads back cleared, and the low three bits at 0x910 all read back
  // set.
  ASSERT_EQ(delegate_.WriteRegisters(0x81C, reinterpret_cast<const uint8_t*>(&send), 4), device::OK);
  EXPECT_EQ(Read32(0x81C) & 1, 0u);
  EXPECT_EQ(Read32(0x910) & 7, 7u);

  uint8_t dma[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Only the return code and the last byte, which keeps its 8, are checked.
  EXPECT_EQ(delegate_.DmaRead(0, dma, 8), device::OK);
  EXPECT_EQ(dma[7], 8);
}

TEST_F(SimulateDelegateTest, CaptureCodesFollowTheProgrammedFrontEnd) {
  ConfigManager manager;
  OscDevice device(&delegate_, &manager);
  ProgramDefaults(&device, &manager);
  const std::vector<uint8_t> capture = Capture();
  // CAN-L (even bytes) is a square wave at 8 V: +1.5 gives 174, -1.5 gives 81.
  int high = 0, low = 0;
  for (size_t i = 0; i < capture.size(); i += 2) {
    // Every even byte must be one of the two codes, and both must occur, so a flat capture fails.
    ASSERT_TRUE(capture[i] == 174 || capture[i] == 81) << i;
    (capture[i] == 174 ? high : low)++;
  }
  EXPECT_GT(high, 0);
  EXPECT_GT(low, 0);
  // CAN-H (odd bytes) is a sine of 1.5 V around the middle: codes 81..174, 0 V at 128.
  EXPECT_EQ(capture[1], 128);
  for (size_t i = 1; i < capture.size(); i += 2) ASSERT_TRUE(capture[i] >= 81 && capture[i] <= 174) << i;

  // An offset beyond the range puts CAN-L on the rails: 255 above, 0 below.
  device.canl_offset.SetValue(-8.0);
  ASSERT_EQ(device.ApplyChannel(CAN_L), device::OK);
  std::vector<uint8_t> shifted = Capture();
  for (size_t i = 0; i < shifted.size(); i += 2) ASSERT_EQ(shifted[i], 255) << i;
  device.canl_offset.SetValue(8.0);
  ASSERT_EQ(device.ApplyChannel(CAN_L), device::OK);
  shifted = Capture();
  for (size_t i = 0; i < shifted.size(); i += 2) ASSERT_EQ(shifted[i], 0) << i;
}

TEST_F(SimulateDelegateTest, PhaseMovesOnlyWithWholeSeconds) {
  ConfigManager manager;
  OscDevice device(&delegate_, &manager);
  ProgramDefaults(&device, &manager);
  const std::vector<uint8_t> first = Capture();
  // 900 ms is less than a whole second, so the capture is byte for byte the same; the next 100 ms
  // completes the second.
  clock_.Advance(base::TimeDelta::FromMilliseconds(900));
  EXPECT_EQ(Capture(), first);
  clock_.Advance(base::TimeDelta::FromMilliseconds(100));
  const std::vector<uint8_t> later = Capture();
  EXPECT_NE(later, first);
  // Time base 4 spreads 20,000 units over 8,000 samples: 900 units are 360 samples.
  for (size_t i = 2 * 360; i < later.size(); ++i) ASSERT_EQ(later[i], first[i - 2 * 360]) << i;
}

TEST_F(SimulateDelegateTest, BadBuffersWriteNothingAnOddSizeLeavesTheLastByte) {
  // A zero size reads nothing and still must return OK.
  Capture(0);
  EXPECT_EQ(delegate_.ReadStream(nullptr, 16), device::OK);
  std::vector<uint8_t> odd(5, 0xEE);
  ASSERT_EQ(delegate_.ReadStream(odd.data(), 5), device::OK);
  // Bytes are written in pairs: the first four bytes change and the unpaired fifth keeps 0xEE.
  EXPECT_NE(odd[3], 0xEE);
  EXPECT_EQ(odd[4], 0xEE);
  std::vector<uint8_t> huge(4, 0xEE);
  // A count beyond int is not read as a negative size: nothing is written.
  EXPECT_EQ(delegate_.ReadStream(huge.data(), 0x80000000u), device::OK);
  EXPECT_EQ(huge[0], 0xEE);
}

TEST(SimulateDelegateDeathTest, OpenTwiceOrUseWhileClosedEndsTheProcess) {
  // The threadsafe style runs each death statement in a child that re-runs the test from the
  // start.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Built without a clock and never opened, so each use below hits the opened_ check.
  SimulateDeviceDelegate delegate(1);
  uint8_t b[4] = {};
  EXPECT_DEATH(delegate.ReadRegisters(0x100, b, 4), "opened_");
  EXPECT_DEATH(delegate.Close(), "opened_");
  ASSERT_EQ(delegate.Open(), device::OK);
  EXPECT_DEATH(delegate.Open(), "!opened_");
  EXPECT_EQ(delegate.Close(), device::OK);
  EXPECT_DEATH(delegate.DmaRead(0, b, 4), "opened_");
}

}  // namespace
}  // namespace torvane
