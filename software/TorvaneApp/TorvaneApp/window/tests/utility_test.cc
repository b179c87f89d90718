/*
 * Table-driven checks of the display helpers: sample ratio and sample rate rules, number and byte
 * formatting, the rich-text markup and its removal, and digit grouping under a locale built here
 * so the result does not depend on the machine.
 */
#include "TorvaneApp/TorvaneApp/window/utility.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/base/logging.h"

namespace {

TEST(UtilityTest, SampleRatioAndRate) {
  struct {
    uint32_t bit_rate, sample_rate, ratio;
  } ratios[] = {{125000, 20000000, 100}, {500000, 20000000, 20}, {1000000, 5000000, 10}, {100000, 5000000, 50}};
  for (const auto& c : ratios) {
    uint32_t ratio = 0;
    EXPECT_TRUE(GetSampleRatio(c.bit_rate, &ratio, c.sample_rate));
    EXPECT_EQ(c.ratio, ratio) << c.bit_rate << " " << c.sample_rate;
  }
  // A failing call must leave the output untouched, so 7 survives a zero bit rate.
  uint32_t kept = 7;
  EXPECT_FALSE(GetSampleRatio(0, &kept, 100));
  EXPECT_EQ(7u, kept);
  // With the check state on, a null output pointer fails and writes the captured check line. The
  // state is turned off again so later tests run without it.
  logging::SetCheckState(true);
  logging::ScopedLogCapture capture;
  EXPECT_FALSE(GetSampleRatio(1, nullptr, 100));
  EXPECT_TRUE(capture.Contains("Check failed: sampleratio. "));
  logging::SetCheckState(false);

  // The final rows expect 100000000 whenever the product goes past it, including one that
  // overflows 32 bits. A zero bit rate or zero ratio gives 1.
  struct {
    uint32_t bit_rate, ratio, rate;
  } rates[] = {{125000, 100, 20000000},
               {500000, 20, 10000000},
               {1000000, 100, 100000000},
               {2000000, 100, 100000000},
               {5000, 10, 50000},
               {0, 100, 1},
               {100000, 0, 1},
               {4000000000u, 4000, 100000000}};
  for (const auto& c : rates) EXPECT_EQ(c.rate, GetSampleRate(c.bit_rate, c.ratio)) << c.bit_rate << " x " << c.ratio;
}

TEST(UtilityTest, Texts) {
  EXPECT_EQ("0x1449", FormatHex(0x1449, "0x", 4));
  EXPECT_EQ("0x05", FormatHex(5, "0x", 2));
  EXPECT_EQ("%d0000000000000005", FormatHex(5, "%d", 16));  // a prefix is text, never a format
  EXPECT_EQ("100 kbps", FormatScaled(100000, "bps"));
  // %g keeps six significant digits, so 83333 scales once to 83.333.
  EXPECT_EQ("83.333 kbps", FormatScaled(83333, "bps"));
  EXPECT_EQ("1 Mbps", FormatScaled(1000000, "bps"));
  // Below 1000 there is no prefix and so no blank before the unit.
  EXPECT_EQ("999bps", FormatScaled(999, "bps"));
  EXPECT_EQ("-5000bps", FormatScaled(-5000, "bps"));
  // Any count below 1024 reads 0K, and counts are truncated, so 1536 is 1KB.
  EXPECT_EQ("0KB", FormatBytes(500, "B"));
  EXPECT_EQ("0KB", FormatBytes(1023, "B"));
  EXPECT_EQ("1KB", FormatBytes(1536, "B"));
  EXPECT_EQ("5GB", FormatBytes(5ull << 30, "B"));
  // G is the largest prefix, so 2048 GiB stays in GB.
  EXPECT_EQ("2048GB", FormatBytes(2048ull << 30, "B"));
  EXPECT_EQ("12 V", FormatInt(12, "V"));
  EXPECT_EQ("-3", FormatInt(-3, ""));
  EXPECT_EQ("07s", FormatPadded(7, 2, "s"));
  EXPECT_EQ("75.0", FormatFixed(75.0, 1, ""));
  EXPECT_EQ("2.50 V", FormatFixed(2.5, 2, "V"));
  EXPECT_EQ("<f 14>x</f>", FontText("x", 14));
  EXPECT_EQ("<c #00ffffff><f 14>100</f></c><c #00bbbbbb><f 14> kbps</f></c>",
            TwoToneText("100 kbps", 14, 0xFFFFFF, 14, 0xBBBBBB));
  // Without a blank, the whole text takes the head's look and the tail's arguments are ignored.
  EXPECT_EQ("<c #00ffffff><f 3>abc</f></c>", TwoToneText("abc", 3, 0xFFFFFF, 4, 0));
  for (const char* text : {"a", "ab", "abc", "project 1", "中文"}) {
    EXPECT_EQ(text, StripMarkup(ColorFontText(text, 10, 0x123456)));
  }
  EXPECT_EQ("ab<c no end", StripMarkup("a<x>b<c no end"));
  // A 2000-character unit is capped; the text is ASCII, so bytes equal characters.
  EXPECT_EQ(kMaxTextLength, FormatInt(1, std::string(2000, 'u')).size());
}

TEST(UtilityTest, GroupedDigitsFollowTheLocale) {
  // A locale grouping by three with commas, whatever the machine has installed.
  struct Comma : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
  };
  // The locale takes ownership of the new facet.
  EXPECT_EQ("1,234,567", FormatGrouped(1234567, std::locale(std::locale::classic(), new Comma)));
  EXPECT_EQ("1234567", FormatGrouped(1234567, std::locale::classic()));
}

}  // namespace
