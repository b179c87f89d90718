// The oscilloscope's texts, parsing, acquisition records and range choice.
#include "sondrel/osc_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sondrel {
namespace {

TEST(OscTextTest, TimeTexts) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {0.0015, "1.5ms"},
      {-2e-6, "-2us"},
      {1e-12, "0s"},
      {-1e-12, "0s"},
      {2e-12, "2ps"},
      {1.5e-9, "2ns"},
      {0.1, "100ms"},
      {1, "1s"},
      {2.5, "2.5s"},
      {0.002, "2ms"},
      {1e-3, "1ms"},
      {123.456, "123.456s"},
      {0.00025, "250us"},
      {std::numeric_limits<double>::quiet_NaN(), "0s"},
  };
  // Each value is shown in the unit that keeps its number at 1 or above: 0.1 gives 100ms and
  // 0.00025 gives 250us. 1.5e-9 shows as 2ns while 0.0015 keeps 1.5ms; 1e-12 of either sign and
  // NaN give 0s.
  for (const auto& c : cases) EXPECT_EQ(TimeText(c.seconds), c.text) << c.seconds;
}

TEST(OscTextTest, VoltageTexts) {
  const struct {
    double volts;
    const char* text;
  } cases[] = {{0.25, "250 mV"},   {0, "0 V"}, {-1.5, "-1.5 V"},  {-0.0, "0 V"},
               {0.9999, "999 mV"}, {1, "1 V"}, {-0.004, "-4 mV"}, {12.345, "12.3 V"}};
  // 0.9999 shows as 999 mV, not 1 V. -0.0 prints without a sign, and 12.345 keeps three
  // significant digits.
  for (const auto& c : cases) EXPECT_EQ(VoltageText(c.volts), c.text) << c.volts;
}

TEST(OscTextTest, ParsingVoltagesAndTimes) {
  const struct {
    const char* text;
    double volts;
  } voltages[] = {{"500 mV", 0.5},    {"500mv", 0.5}, {"0.5", 0.5},   {"0.5 V", 0.5}, {"mV5", 0.0},
                  {" -250MV", -0.25}, {"abc", 0.0},   {"1e999", 0.0}, {"inf", 0.0},   {"0x10", 0.0}};
  // The unit suffix ignores case and may follow a space or nothing. A unit first, an out-of-range
  // number, "inf", hex or plain words all give 0.
  for (const auto& c : voltages) EXPECT_DOUBLE_EQ(ParseVoltage(c.text), c.volts) << c.text;
  const struct {
    const char* text;
    double seconds;
  } times[] = {{"2ms", 0.002}, {"5ps", 5.0}, {"3us", 3e-6}, {"7 NS", 7e-9}, {"1.5", 1.5}, {"ms2", 0.0}, {"", 0.0}};
  for (const auto& c : times) EXPECT_DOUBLE_EQ(ParseTime(c.text), c.seconds) << c.text;
}

TEST(OscAcquireTest, EveryTimeBaseAtOffsetZero) {
  const InputSettings inputs[kOscInputs];
  // The dividers of the nineteen bases, 100 MHz / (d + 1).
  const uint32_t dividers[kTimeBaseCount] = {0,    1,    4,    9,     19,    49,    99,     199,    499,    999,
                                             1999, 4999, 9999, 19999, 49999, 99999, 199999, 499999, 1999999};
  for (int i = 0; i < kTimeBaseCount; ++i) {
    TriggerSettings trigger;
    trigger.time_base = i;
    const OscAcquireParam p = AcquireParam(trigger, inputs);
    // Only at the "1s" base do the pre- and post-trigger counts drop from 4000 to 2000 samples.
    const uint32_t expected = std::string(kTimeBaseItems[i]) == "1s" ? 2000 : 4000;
    EXPECT_EQ(p.pre_trigger, expected) << kTimeBaseItems[i];
    EXPECT_EQ(p.post_trigger, expected) << kTimeBaseItems[i];
    EXPECT_EQ(p.divider, dividers[i]);
    EXPECT_EQ(p.auto_trigger, 10000000u);  // 0.1 s in 10 ns units
  }
}

TEST(OscAcquireTest, OffsetsTriggerAndLevel) {
  InputSettings inputs[kOscInputs];
  TriggerSettings trigger;
  trigger.time_base = 3;  // 10us: W = 400,000 ns, P = 100 ns
  trigger.horizontal_offset = 1.0;
  OscAcquireParam p = AcquireParam(trigger, inputs);
  // Its minimum is 8 samples.
  EXPECT_EQ(p.post_trigger, 8u);  // far beyond the window: its minimum
  EXPECT_EQ(p.pre_trigger, 10004000u);
  trigger.horizontal_offset = 1000.0;
  // 4294967292 is 2^32 - 4, the largest multiple of 4 in 32 bits.
  EXPECT_EQ(AcquireParam(trigger, inputs).pre_trigger, 4294967292u);  // kept within 32 bits
  trigger.horizontal_offset = 1e-6;  // 10 samples later: (4000 + 10, 4000 - 10) to multiples of 4
  p = AcquireParam(trigger, inputs);
  // 4010 and 3990 are both rounded down to multiples of 4: 4008 and 3988.
  EXPECT_EQ(p.pre_trigger, 4008u);
  EXPECT_EQ(p.post_trigger, 3988u);
  trigger.horizontal_offset = -1.0;  // below -W: nothing before the trigger
  EXPECT_EQ(AcquireParam(trigger, inputs).pre_trigger, 0u);

  trigger = TriggerSettings();
  trigger.edge = 2;
  trigger.mode = 1;
  // Mode 1 sets bit 31 and the edge value fills the low bits: 0x80000000 | 2.
  EXPECT_EQ(AcquireParam(trigger, inputs).trigger_type, 0x80000002u);
  // Level 1 V on input 1's 0.5V/div range, offset 0.5: w = trunc(1.5 / 0.5 * 31.25 + 127) = 220.
  inputs[1].offset = 0.5;
  trigger.source = 1;
  trigger.level = 1.0;
  // The level code sits in the low byte and the same code plus 3 in the next: 220 and 223.
  EXPECT_EQ(AcquireParam(trigger, inputs).trigger_level, 220u | 223u << 8);
  trigger.level = 100;  // limited to 247
  EXPECT_EQ(AcquireParam(trigger, inputs).trigger_level, 247u | 250u << 8);
  trigger.level = -100;
  // A level far below the range clamps to code 0, so the upper byte is 3.
  EXPECT_EQ(AcquireParam(trigger, inputs).trigger_level, 0u | 3u << 8);
  for (int source = 3; source <= 6; ++source) {
    trigger.source = source;
    trigger.level = 1.0;
    // Sources 3 to 6 get no level, and the source number is passed through unchanged.
    EXPECT_EQ(AcquireParam(trigger, inputs).trigger_level, 0u) << source;
    EXPECT_EQ(AcquireParam(trigger, inputs).trigger_source, uint32_t(source));
  }
}

TEST(OscRangeTest, RangeChoice) {
  const struct {
    double min, max;
    int range;
    double offset;
  } cases[] = {
      {-1, 1, 2, 0},    {-1, 2.99, 2, -0.995}, {0, 4, 3, -2},   {0, 7.9, 3, -3.95}, {-5, 5, 4, 0},
      {0, 19, 4, -9.5}, {-10, 20, 5, -5},      {0, 50, 2, -25}, {100, -100, 2, 0},  // no data
  };
  for (const auto& c : cases) {
    const RangeChoice choice = ChooseRange(c.min, c.max);
    EXPECT_EQ(choice.range, c.range) << c.min << " " << c.max;
    EXPECT_DOUBLE_EQ(choice.offset, c.offset) << c.min << " " << c.max;
    // -(100 + -100) / 2 would be -0.0; the check requires positive zero.
    EXPECT_FALSE(std::signbit(ChooseRange(100, -100).offset));
  }
}

}  // namespace
}  // namespace sondrel
