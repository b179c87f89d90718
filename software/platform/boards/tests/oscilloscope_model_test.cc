// The acquisition board's front end and oscilloscope channels, driven through BAR 2 and BAR 3
// as the board access library drives them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/boards/acq/osc_regs.h"
#include "platform/boards/acquisition_board_model.h"

namespace boards {
namespace {

using namespace acq;

// The factory calibration of the six scales: gain DAC code, attenuation and offset base, and
// the span in volts that the ADC's 250 codes around mid-scale 128 then show.
struct Scale {
  uint32_t n1;
  double kcal;
  double vcalbase;
  double span;
};
constexpr Scale kScales[] = {
    {0xD164, 5, 0.2, 1},   {0x92CD, 5, 0.4, 2},   {0x5436, 5, 0.8, 4},
    {0xE58B, 50, 0.16, 8}, {0x92CD, 50, 0.4, 20}, {0x4010, 50, 1.0, 50},
};

// Programs input `input` as the board's users do for `scale` and an offset of `offset` volts.
void Program(AcquisitionBoardModel* board, int input, const Scale& scale, double offset = 0) {
  const FrontEndInputRegisters& regs = kFrontEndInput[input];
  board->WriteRegister(2, regs.gain_dac, 4, scale.n1);
  board->WriteRegister(2, regs.offset_dac, 4,
                       static_cast<uint32_t>(65536 * (offset / scale.kcal + scale.vcalbase + 2.67) / 4.2 / 1.25));
  uint32_t control = board->ReadRegister(2, regs.control, 4) & ~(AttenuatorBit(input) | CouplingAcBit(input));
  if (scale.kcal > 5) control |= AttenuatorBit(input);
  board->WriteRegister(2, regs.control, 4, control);
}

std::vector<uint8_t> ReadPort(AcquisitionBoardModel* board, int channel, size_t count) {
  std::vector<uint8_t> samples;
  while (samples.size() < count) {
    uint32_t word = board->ReadRegister(3, SamplePort(channel), 4);
    for (int i = 0; i < 4; ++i) samples.push_back(static_cast<uint8_t>(word >> (8 * i)));
  }
  samples.resize(count);
  return samples;
}

TEST(OscilloscopeModelTest, AChannelIsReadyOnceArmedAndKeepsItsBlock) {
  AcquisitionBoardModel board;
  const uint32_t block = OscBlock(2);
  board.WriteRegister(2, block + kOscPreTrigger, 4, 400);
  board.WriteRegister(2, block + kOscPostTrigger, 4, 7600);
  board.WriteRegister(2, block + kOscStatus, 4, 0xFFFFFFFF);  // read-only
  EXPECT_EQ(board.ReadRegister(2, block + kOscStatus, 4) & kOscReady, 0u);
  EXPECT_EQ(board.ReadRegister(3, SamplePort(2), 4), 0u);  // nothing captured yet
  board.WriteRegister(2, OscArm(2), 4, kOscArmBit);
  EXPECT_EQ(board.ReadRegister(2, block + kOscStatus, 4), kOscReady);
  EXPECT_EQ(board.ReadRegister(2, OscBlock(1) + kOscStatus, 4), 0u);  // the others stay unarmed
  EXPECT_EQ(board.ReadRegister(2, block + kOscPreTrigger, 4), 400u);
  EXPECT_EQ(board.ReadRegister(2, block + kOscPostTrigger, 4), 7600u);
  // Registers outside the oscilloscope still answer as before.
  board.WriteRegister(2, 0x708, 4, 0x12345678);
  EXPECT_EQ(board.ReadRegister(2, 0x708, 4), 0x12345678u);
}

TEST(OscilloscopeModelTest, EveryScaleShowsItsSpanAcross250CodesAroundMidScale) {
  for (const Scale& scale : kScales) {
    SCOPED_TRACE(scale.span);
    for (double fraction : {-0.45, -0.2, 0.0, 0.1, 0.4}) {
      AcquisitionBoardModel board;
      Program(&board, 1, scale);
      board.SetInputSignal(1, {fraction * scale.span, nullptr});
      board.WriteRegister(2, OscArm(1), 4, kOscArmBit);
      for (uint8_t code : ReadPort(&board, 1, 8)) EXPECT_NEAR(code, 128 + 250 * fraction, 1.0) << fraction;
    }
  }
}

TEST(OscilloscopeModelTest, TheOffsetShiftsAndTheAdcClips) {
  AcquisitionBoardModel board;
  const Scale& four_volts = kScales[2];
  // 1 V shown with an offset of -1 V sits at mid-scale.
  Program(&board, 0, four_volts, -1.0);
  board.SetInputSignal(0, {1.0, nullptr});
  board.WriteRegister(2, OscArm(0), 4, kOscArmBit);
  EXPECT_NEAR(ReadPort(&board, 0, 1)[0], 128, 1.0);
  Program(&board, 0, four_volts);
  board.SetInputSignal(0, {3.0, nullptr});
  EXPECT_EQ(ReadPort(&board, 0, 1)[0], 255);
  board.SetInputSignal(0, {-3.0, nullptr});
  EXPECT_EQ(ReadPort(&board, 0, 1)[0], 0);
}

TEST(OscilloscopeModelTest, SamplesFollowTheSignalInTimeFromTheTrigger) {
  AcquisitionBoardModel board;
  Program(&board, 3, kScales[0]);  // 1 V span
  const uint32_t block = OscBlock(3);
  board.WriteRegister(2, block + kOscPreTrigger, 4, 8);
  board.WriteRegister(2, block + kOscDivider, 4, 99);  // 1 MHz
  // A step at the trigger on a 0.1 V level; the level is gone with AC coupling.
  board.SetInputSignal(3, {0.1, [](double seconds) { return seconds < 0 ? -0.2 : 0.3; }});
  board.WriteRegister(2, OscArm(3), 4, kOscArmBit);
  std::vector<uint8_t> samples = ReadPort(&board, 3, 16);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(samples[i], 128 + 250 * (i < 8 ? -0.1 : 0.4), 1.0) << i;
  // One byte read is one sample; arming again starts the capture over.
  EXPECT_NEAR(board.ReadRegister(3, SamplePort(3), 1), 128 + 250 * 0.4, 1.0);
  board.WriteRegister(2, kFrontEndInput[3].control, 4, CouplingAcBit(3));
  board.WriteRegister(2, OscArm(3), 4, kOscArmBit);
  EXPECT_NEAR(board.ReadRegister(3, SamplePort(3), 1), 128 + 250 * -0.2, 1.0);
  // A sine at 10 kHz sampled at 1 MHz: a quarter period is 25 samples after the trigger.
  board.SetInputSignal(3, {0, [](double seconds) { return 0.4 * std::sin(2 * M_PI * 1e4 * seconds); }});
  board.WriteRegister(2, OscArm(3), 4, kOscArmBit);
  samples = ReadPort(&board, 3, 8 + 26);
  EXPECT_NEAR(samples[8], 128, 1.0);
  EXPECT_NEAR(samples[8 + 25], 128 + 250 * 0.4, 1.0);
}

}  // namespace
}  // namespace boards
