/*
 * Checks the per-process waveform controllers: that instances are shared and start from their
 * defaults, which BAR 2 registers Configure writes for a table of channel, mode, rate and trigger
 * settings, and how it treats a lone error event and a rate it refuses. Each row starts from fresh
 * controllers and a cleared write log on the fake board. It presets the bits Configure must keep,
 * then compares every logged write against the expected map, so any stray or missing write fails
 * the row.
 */
#include "pelmar/wave_controller.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "pelmar/process_object.h"
#include "pelmar/tests/fake_board.h"

namespace {

// The fixture adds nothing of its own; the fake board daq_ used below comes from its base.
class WaveControllerTest : public fake::BoardTest {};

TEST_F(WaveControllerTest, InstancesAreSharedAndStartWithTheirDefaults) {
  for (unsigned i = 0; i < 4; ++i) {
    CWaveController* c = GetWaveController(i);
    EXPECT_EQ(c->index(), i);
    EXPECT_EQ(c->four_channel(), 0u);
    EXPECT_EQ(c->sample_rate(), 1u);
  }
  // An index past the four controllers yields the same object as index 0, not a new one.
  EXPECT_EQ(GetWaveController(7), GetWaveController(0));
}

// One row holds the controller index, two- or four-channel use, the two modes, the sample rate,
// whether Configure enables sampling, and the complete set of writes expected.
struct WaveCase {
  const char* name;
  unsigned index;
  bool four;
  uint8_t wave_mode;
  uint8_t trigger_mode;
  uint32_t rate;
  bool enable;
  // Expected register values (BAR 2) after Configure; every other register stays untouched.
  std::map<uint32_t, uint32_t> regs;
};

TEST_F(WaveControllerTest, RegisterValuesForATableOfConfigurations) {
  // Across the rows the expected divider at offset 4 of the first block equals 100000000 / rate −
  // 1: 100 MHz gives 0, 1 MS/s gives 99, 50 MHz gives 1 and a rate of 1 gives 99999999.
  // Two-channel index i uses the blocks at 0x20000 + 0x100 × i and 0x8000 + 0x800 × i.
  // Four-channel index i uses 0x20000 + 0x80 × i and 0x8000 + 0x400 × i.
  const WaveCase cases[] = {
      {"two-channel 0, 100 MHz, mode 0",
       0,
       false,
       0,
       0,
       100000000,
       true,
       {{0x20000, 0xF1},
        {0x20010, 1},
        {0x20004, 0},
        {0x8000, 0xF3},
        {0x800C, 0x123},
        {0x8008, 0x7FF},
        {0x8018, 0x44332211},
        {0x801C, 0x88776655},
        {0x8010, 0xFFFFFFFF},
        {0x8014, 0x0000FFFF}}},
      {"two-channel 1, 1 MS/s, mode 1, disabled",
       1,
       false,
       0,
       1,
       1000000,
       false,
       {{0x20100, 0xF0},
        {0x20110, 2},
        {0x20104, 99},
        {0x8800, 0xF3},
        {0x880C, 0x123},
        {0x8808, 0x7FF},
        {0x8818, 0x44332211},
        {0x881C, 0x88776655},
        {0x8810, 0xFFFFFFFF},
        {0x8814, 0x0000FFFF}}},
      {"four-channel 2, waveform mode 0 programs partner 3",
       2,
       true,
       0,
       2,
       1,
       true,
       {{0x20100, 0xF1},      {0x20110, 0},         {0x20104, 99999999},  {0x20180, 0xF1},      {0x20190, 0},
        {0x20184, 99999999},  {0x8800, 0xF3},       {0x880C, 0x123},      {0x8808, 0x7FF},      {0x8818, 0x44332211},
        {0x881C, 0x88776655}, {0x8810, 0xFFFFFFFF}, {0x8814, 0x0000FFFF}, {0x8C00, 0xF3},       {0x8C0C, 0x123},
        {0x8C08, 0x7FF},      {0x8C18, 0x44332211}, {0x8C1C, 0x88776655}, {0x8C10, 0xFFFFFFFF}, {0x8C14, 0x0000FFFF}}},
      {"four-channel 1, waveform mode 1 alone",
       1,
       true,
       1,
       0,
       50000000,
       true,
       {{0x20080, 0xF1},
        {0x20090, 1},
        {0x20084, 1},
        {0x8400, 0xF3},
        {0x840C, 0x123},
        {0x8408, 0x7FF},
        {0x8418, 0x44332211},
        {0x841C, 0x88776655},
        {0x8410, 0xFFFFFFFF},
        {0x8414, 0x0000FFFF}}},
  };
  for (const WaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessObjectsForTesting();  // fresh controllers for each configuration
    fake::DaqBoard& daq = daq_;
    daq.ClearLog();
    // Bits the controller must keep in the first register of each block.
    for (uint32_t block : {0x20000u, 0x20080u, 0x20100u, 0x20180u}) daq.SetReg(block, 0xF0);
    for (uint32_t block : {0x8000u, 0x8400u, 0x8800u, 0x8C00u}) daq.SetReg(block, 0xF4);
    CWaveController* w = GetWaveController(c.index);
    w->SetFourChannel(c.four);
    w->SetWaveMode(c.wave_mode);
    w->SetTriggerMode(c.trigger_mode);
    w->SetSampleRate(c.rate);
    // The 64-bit event masks are expected as a low word then a high word: 0x8877665544332211 lands
    // as 0x44332211 at +0x18 and 0x88776655 at +0x1C, and 0x0000FFFFFFFFFFFF as 0xFFFFFFFF at
    // +0x10 and 0x0000FFFF at +0x14.
    w->SetTriggerEvents(1, 0x123, 0x7FF, 1, 0x8877665544332211ull, 0x0000FFFFFFFFFFFFull, 0);
    ASSERT_TRUE(w->Configure(c.enable));
    std::map<uint32_t, uint32_t> written;
    // Only the last word per address is kept, so a register written twice counts once, with its
    // final value.
    for (const fake::Access& a : daq.Writes()) written[a.addr] = a.Word();
    // Comparing whole maps also fails on any write to an address the row does not list.
    EXPECT_EQ(written, c.regs);
  }
}

TEST_F(WaveControllerTest, ErrorEventAloneAndSampleRateLimits) {
  CWaveController* w = GetWaveController(0);
  w->SetTriggerMode(2);
  w->SetTriggerEvents(0, 0, 0, 0, 0, 0, 1);
  w->SetSampleRate(0);  // taken as 1
  EXPECT_EQ(w->sample_rate(), 1u);
  ASSERT_TRUE(w->Configure(true));
  EXPECT_EQ(daq_.Reg(0x20010), 0u);
  EXPECT_EQ(daq_.Reg(0x8000), 4u);

  // A rate the divider cannot express is refused; only the enable bit is written, so sampling
  // can still be switched off.
  daq_.SetReg(0x20000, 0xF1);
  daq_.ClearLog();
  // This rate is one above 100000000, the largest rate the table accepts, for which the divider is
  // 0.
  w->SetSampleRate(100000001);
  EXPECT_FALSE(w->Configure(false));
  ASSERT_EQ(daq_.Writes().size(), 1u);
  EXPECT_EQ(daq_.Writes()[0].addr, 0x20000u);
  // The preset 0xF1 loses only its low bit when sampling is disabled; the other bits are kept.
  EXPECT_EQ(daq_.Reg(0x20000), 0xF0u);
  EXPECT_EQ(daq_.Reg(0x20004), 99999999u);  // the divider of the last accepted rate stays
}

}  // namespace
