/*
 * Tests the CAN wave manager. Load takes two ADC record heads plus a CAN-H block followed by a
 * CAN-L block of samples. The tests check sample-to-volt conversion, sample rate, bit rate and
 * start time taken from the first head, the difference and mean traces, and display ranges from
 * gain and offset. The last test uses the process-wide manager and signal processor, so it sets
 * the processor back to off and empties the manager before returning.
 */
#include "busforge/can_wave_mgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "busforge/signal_processor.h"

namespace {

struct DeleteMgr {
  void operator()(ICANWaveMgr* mgr) const { delete mgr; }
};

// The second head copies the first and differs only in gain and offset, so the two channels
// convert differently.
void MakeHeads(ADCRecordHead heads[2]) {
  heads[0] = ADCRecordHead{};
  heads[0].gain = 32;
  heads[0].offset = 128;
  heads[0].divider = 4;
  heads[0].btr = 0x1400;
  heads[0].time_stamp = 300000000;  // 3 s
  heads[0].byte_count = 4;
  heads[1] = heads[0];
  heads[1].gain = 16;
  heads[1].offset = 0;
}

// These fit volts = (sample - offset) * gain / 1024, e.g. (160 - 128) * 32 / 1024 = 1.0.
TEST(WaveMgrTest, VoltageOfASample) {
  EXPECT_DOUBLE_EQ(1.0, WAVE_GetVolt(32, 128, 160));
  EXPECT_DOUBLE_EQ(-1.0, WAVE_GetVolt(32, 128, 96));
  EXPECT_DOUBLE_EQ(255 * 200 / 1024.0, WAVE_GetVolt(200, 0, 255));
  EXPECT_DOUBLE_EQ(255.0 * (255 + 32768) / 1024, WAVE_GetVolt(255, -32768, 255));
}

TEST(WaveMgrTest, LoadsTracesAndHeadValues) {
  std::unique_ptr<ICANWaveMgr, DeleteMgr> mgr(GetNewCANWaveMgr());
  ASSERT_NE(nullptr, mgr);
  std::unique_ptr<ICANWaveMgr, DeleteMgr> other(GetNewCANWaveMgr());
  EXPECT_NE(mgr.get(), other.get());
  ADCRecordHead heads[2];
  MakeHeads(heads);
  const uint8_t samples[] = {160, 96, 128, 192, /* CAN-L */ 64, 0, 128, 32};
  ASSERT_EQ(1, mgr->Load(heads, samples, 4));
  ASSERT_EQ(4, mgr->GetCount());
  // Divider 4 gives 20 MHz and divider 0 (below) gives 100 MHz, which fits 100 MHz / (divider +
  // 1).
  EXPECT_DOUBLE_EQ(20000000.0, mgr->GetSampleRate());
  EXPECT_DOUBLE_EQ(1000000.0, mgr->GetBitRate());
  EXPECT_EQ(0x1400, mgr->GetBtr());
  // The stamp is in 10 ns units and marks the end of the record, so the duration of the four
  // samples is subtracted from it.
  EXPECT_DOUBLE_EQ(3.0 - 4 / 20000000.0, mgr->GetStartTime());

  double out[4];
  ASSERT_EQ(1, mgr->GetTrace(kWaveCanH, out));
  EXPECT_EQ((std::vector<double>{1.0, -1.0, 0.0, 2.0}), std::vector<double>(out, out + 4));
  ASSERT_EQ(1, mgr->GetTrace(kWaveCanL, out));
  // CAN-L converts with gain 16 and offset 0, so 32 gives 0.5; the difference and mean pair the
  // two traces sample by sample, e.g. (2 + 0.5) / 2 = 1.25.
  EXPECT_EQ((std::vector<double>{1.0, 0.0, 2.0, 0.5}), std::vector<double>(out, out + 4));
  ASSERT_EQ(1, mgr->GetTrace(kWaveDifference, out));
  EXPECT_EQ((std::vector<double>{0.0, -1.0, -2.0, 1.5}), std::vector<double>(out, out + 4));
  ASSERT_EQ(1, mgr->GetTrace(kWaveMean, out));
  EXPECT_EQ((std::vector<double>{1.0, -0.5, 1.0, 1.25}), std::vector<double>(out, out + 4));
  double untouched[4] = {7, 7, 7, 7};
  // An unknown kind still returns 1 but writes nothing.
  EXPECT_EQ(1, mgr->GetTrace(9, untouched));
  EXPECT_EQ(7, untouched[0]);

  // Null heads keep the previous ones; no samples leave nothing to show.
  ASSERT_EQ(1, mgr->Load(nullptr, nullptr, 4));
  EXPECT_EQ(0, mgr->GetCount());
  EXPECT_EQ(0, mgr->GetTrace(kWaveCanH, out));
  EXPECT_EQ(0x1400, mgr->GetBtr());
  ASSERT_EQ(1, mgr->Load(heads, samples, 0));
  EXPECT_EQ(0, mgr->GetCount());
  EXPECT_EQ(0, mgr->GetTrace(kWaveCanH, out));

  heads[0].divider = 0;
  mgr->Load(heads, samples, 4);
  EXPECT_DOUBLE_EQ(100000000.0, mgr->GetSampleRate());
}

TEST(WaveMgrTest, RangeByGainAndOffset) {
  std::unique_ptr<ICANWaveMgr, DeleteMgr> mgr(GetNewCANWaveMgr());
  ADCRecordHead heads[2];
  MakeHeads(heads);
  heads[0].offset = 127;
  heads[1].gain = 32;
  heads[1].offset = 127 + 250;  // centre 8 V
  mgr->Load(heads, nullptr, 0);
  double low = 0, high = 0;
  ASSERT_EQ(1, mgr->GetRange(kWaveCanH, &low, &high, 0));
  EXPECT_DOUBLE_EQ(-1.2, low);
  EXPECT_DOUBLE_EQ(4.0, high);
  // CAN-L spans the same 5.2 V as CAN-H, moved up by 8 V because its offset is 250 steps higher.
  ASSERT_EQ(1, mgr->GetRange(kWaveCanL, &low, &high, 0));
  EXPECT_DOUBLE_EQ(6.8, low);
  EXPECT_DOUBLE_EQ(12.0, high);
  // The difference range joins the lowest and highest bounds of both channels; the mean range
  // averages them, e.g. (-1.2 + 6.8) / 2 = 2.8.
  ASSERT_EQ(1, mgr->GetRange(kWaveDifference, &low, &high, 0));
  EXPECT_DOUBLE_EQ(-1.2, low);
  EXPECT_DOUBLE_EQ(12.0, high);
  ASSERT_EQ(1, mgr->GetRange(kWaveMean, &low, &high, 0));
  EXPECT_DOUBLE_EQ(2.8, low);
  EXPECT_DOUBLE_EQ(8.0, high);
  // A non-zero last argument replaces the gain: 200 / 32 = 6.25, times 4.0 V.
  ASSERT_EQ(1, mgr->GetRange(kWaveCanH, &low, &high, 200));  // override: scale 6.25
  EXPECT_DOUBLE_EQ(25.0, high);
  low = high = 99;
  EXPECT_EQ(0, mgr->GetRange(kWaveCanH, &low, &high, 33));
  EXPECT_EQ(0, mgr->GetRange(4, &low, &high, 0));
  heads[1].gain = 17;
  mgr->Load(heads, nullptr, 0);
  EXPECT_EQ(0, mgr->GetRange(kWaveCanH, &low, &high, 0));  // the second head's gain is unknown
  EXPECT_EQ(99, low);
  EXPECT_EQ(99, high);
}

// Configuring the process-wide processor refilters the process-wide manager, which filters
// with its own processor (off), so its traces stay as loaded.
TEST(WaveMgrTest, ProcessWideConfigureRefiltersTheSharedManager) {
  ICANWaveMgr* mgr = GetCANWaveMgr();
  ASSERT_NE(nullptr, mgr);
  EXPECT_EQ(mgr, GetCANWaveMgr());
  ADCRecordHead heads[2];
  MakeHeads(heads);
  std::vector<uint8_t> samples(400);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i % 2 ? 200 : 60);
  mgr->Load(heads, samples.data(), 200);
  const FirParam low{kFirLowPass, kFirHamming, 0.05, 0, 0};
  EXPECT_EQ(0, GetSignalProcessor()->Configure(&low));
  std::vector<double> out(200);
  ASSERT_EQ(1, mgr->GetTrace(kWaveCanH, out.data()));
  // Index 101 holds 200, so an unfiltered trace gives exactly the volts of that sample.
  EXPECT_DOUBLE_EQ(WAVE_GetVolt(32, 128, 200), out[101]);
  const FirParam off{};
  GetSignalProcessor()->Configure(&off);
  mgr->Load(heads, nullptr, 0);
}

}  // namespace
