/*
 * Checks the bit-timing code for the SJA BTR word, with BTR1 in the high byte and BTR0 in the low
 * byte. FindSjaBtr and EnumSjaBtr search for words near a bit rate, and helper functions give each
 * word's quanta, sample point and rate. SjaBtrSetupModel keeps the register texts, rate text and
 * candidate rows of a setup dialog and updates them on each edit. SetupSjaBtr runs a model through
 * a replaceable runner and writes the word back only when the runner returns true.
 */
#include "busforge/sja_btr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SjaBtrTest, FindsTheFirstExactPair) {
  // The numbers fit an 8 MHz quantum clock at BTR0 0. In 0x1400, BTR1 0x14 gives 1 + 5 + 2 = 8
  // quanta, so 8e6/8 = 1,000,000 with the sample point at 6/8. Word 0 has 1 + 1 + 1 quanta, so
  // 8e6/3 = 2,666,666.
  EXPECT_EQ(0x1400, FindSjaBtr(1000000));
  EXPECT_EQ(0x1C00, FindSjaBtr(500000));
  EXPECT_EQ(0, FindSjaBtr(3000000));  // no pair within 5 %
  EXPECT_EQ(0, FindSjaBtr(0));
  EXPECT_EQ(8u, SjaBtrQuanta(0x1400));
  EXPECT_DOUBLE_EQ(0.75, SjaBtrSamplePoint(0x1400));
  EXPECT_EQ(1000000u, SjaBtrBitRate(0x1400));
  EXPECT_EQ(2666666u, SjaBtrBitRate(0));
}

TEST(SjaBtrTest, EnumeratesOnlyUsableSamplePointsWithinTolerance) {
  for (int rate : {1000000, 500000, 125000, 33333}) {
    // The stray 0xFFFF has a 5000 bit/s rate, so a result that appended instead of replacing would
    // fail the rate check below.
    std::vector<uint16_t> candidates = {0xFFFF};
    EnumSjaBtr(rate, &candidates, 0.05);
    ASSERT_FALSE(candidates.empty()) << rate;
    for (uint16_t word : candidates) {
      EXPECT_GE(SjaBtrSamplePoint(word), 0.5) << std::hex << word;
      EXPECT_LE(SjaBtrSamplePoint(word), 0.9) << std::hex << word;
      EXPECT_LT(std::abs(static_cast<double>(SjaBtrBitRate(word)) - rate), 0.05 * rate);
      // At 16 quanta the sample point is (tseg1 + 2)/16: 6 gives 0.5, 12 gives 0.875, and 13 would
      // give 0.9375, above 0.9.
      if (SjaBtrQuanta(word) == 16) {
        const int tseg1 = (word >> 8) & 0xF;
        EXPECT_GE(tseg1, 6);
        EXPECT_LE(tseg1, 12);
      }
    }
  }
}

TEST(SjaBtrModelTest, InitialisesFromThePresetWord) {
  SjaBtrSetupModel model;
  model.Preset(0x1C00);
  model.InitDialog();
  EXPECT_EQ("00", model.btr0_text());
  EXPECT_EQ("1C", model.btr1_text());
  EXPECT_EQ("500", model.rate_text());
  ASSERT_FALSE(model.rows().empty());
  // 0x1C00 has 1 + 13 + 2 = 16 quanta, so 8e6/16 = 500 kbit/s with the sample point at 14/16 =
  // 87.5%.
  EXPECT_EQ((SjaBtrSetupModel::Row{"0x00", "0x1C", "87.5%", "16", "1"}), model.rows()[0]);
  // Bit 7 of BTR1 is the sample-count bit: rows stay below 0x80 for one sample and reach 0x80 or
  // above once OnSampleCountChanged(1) is called.
  for (const auto& row : model.rows()) EXPECT_LT(std::stoi(row[1], nullptr, 16), 0x80);  // SAM 0 only

  model.OnSampleCountChanged(1);
  ASSERT_FALSE(model.rows().empty());
  for (const auto& row : model.rows()) EXPECT_GE(std::stoi(row[1], nullptr, 16), 0x80);

  model.OnRowSelecting(0);
  uint16_t word = 0;
  ASSERT_TRUE(model.Result(&word));
  EXPECT_EQ(std::stoi(model.rows()[0][1], nullptr, 16), word >> 8);
}

TEST(SjaBtrModelTest, RateBoxSearchesThePair) {
  SjaBtrSetupModel model;
  model.InitDialog();
  EXPECT_EQ("1000", model.rate_text());
  model.OnRateChanged("250");
  // BTR0 0x01 doubles the prescaler: 8e6/(2 · 16) = 250 kbit/s.
  EXPECT_EQ("01", model.btr0_text());
  EXPECT_EQ("1C", model.btr1_text());
  EXPECT_EQ("250", model.rate_text());
  // A rate no pair reaches gives the word 0, whose bit rate is 2666 kbit/s.
  model.OnRateChanged("3000");
  EXPECT_EQ("00", model.btr0_text());
  EXPECT_EQ("00", model.btr1_text());
  EXPECT_EQ("2666", model.rate_text());
  model.OnRateChanged("junk");
  EXPECT_EQ("00", model.btr1_text());
}

TEST(SjaBtrModelTest, EditedRegistersAreNormalisedAndOutOfRangeTextRejected) {
  SjaBtrSetupModel model;
  model.Preset(0x1C00);
  model.InitDialog();
  model.OnBtr1Edited("6f");
  EXPECT_EQ("6F", model.btr1_text());
  // BTR1 0x6F gives 1 + 16 + 7 = 24 quanta, and 8e6/24 ≈ 333.333 kbit/s.
  EXPECT_EQ("333.333", model.rate_text());
  const std::string rate = model.rate_text();
  // Each bad text is rejected, leaving BTR0 and the rate as they were.
  for (const char* bad : {"1FF", "100", "G1", "-1", "0x"}) {
    model.OnBtr0Edited(bad);
    EXPECT_EQ("00", model.btr0_text()) << bad;
    EXPECT_EQ(rate, model.rate_text()) << bad;
  }
  uint16_t word = 0;
  ASSERT_TRUE(model.Result(&word));
  EXPECT_EQ(0x6F00, word);
  uint8_t byte = 0;
  // ParseByte trims spaces and accepts an optional 0x prefix in either case.
  EXPECT_TRUE(SjaBtrSetupModel::ParseByte(" ff ", &byte));
  EXPECT_EQ(0xFF, byte);
  EXPECT_TRUE(SjaBtrSetupModel::ParseByte("0x1c", &byte));
  EXPECT_EQ(0x1C, byte);
}

SjaBtrSetupModel* g_shown = nullptr;
bool PressOk(SjaBtrSetupModel* model) {
  g_shown = model;
  return true;
}
// The accepted BTR0 of 3 gives the word 0x1C03, while the rejected BTR1 keeps 0x1C.
bool TypeThenOk(SjaBtrSetupModel* model) {
  model->OnBtr0Edited("3");
  model->OnBtr1Edited("1FF");  // rejected, keeps 1C
  return true;
}
bool Cancel(SjaBtrSetupModel* model) {
  model->OnBtr0Edited("3F");
  return false;
}

TEST(SjaBtrDialogTest, SetupReturnsTheChosenWordOnlyOnOk) {
  uint16_t word = 0x1C00;
  SetSjaBtrDialogRunner(nullptr);
  // With no runner no dialog can be shown, so the call fails and the word is kept.
  EXPECT_EQ(0, SetupSjaBtr(&word));  // no window system
  EXPECT_EQ(0x1C00, word);

  SetSjaBtrDialogRunner(&PressOk);
  EXPECT_EQ(1, SetupSjaBtr(&word));
  EXPECT_EQ(0x1C00, word);
  ASSERT_NE(nullptr, g_shown);

  SetSjaBtrDialogRunner(&TypeThenOk);
  EXPECT_EQ(1, SetupSjaBtr(&word));
  EXPECT_EQ(0x1C03, word);

  SetSjaBtrDialogRunner(&Cancel);
  EXPECT_EQ(0, SetupSjaBtr(&word));
  EXPECT_EQ(0x1C03, word);
  EXPECT_EQ(0, SetupSjaBtr(nullptr));
  // Resetting the runner keeps this test's function pointer from reaching later tests through the
  // global setting.
  SetSjaBtrDialogRunner(nullptr);
}

}  // namespace
