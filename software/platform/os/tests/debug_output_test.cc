#include "platform/os/debug_output.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/base/logging.h"

namespace os {
namespace {

using ::testing::ElementsAre;

TEST(FormatDebugTest, ReadsTheWindowsRuntimeSizes) {
  struct Row {
    std::string got;
    const char* want;
  } rows[] = {
      {FormatDebug("%I64x", 0x123456789ABCDEF0ULL), "123456789abcdef0"},
      {FormatDebug("%I64d", -5LL), "-5"},
      {FormatDebug("%lu|%ld", 4000000000u, -2), "4000000000|-2"},  // `l` is 32-bit
      {FormatDebug("%ws", u"\u4e2d\u6587 tvdaq"), "\xe4\xb8\xad\xe6\x96\x87 tvdaq"},
      {FormatDebug("%S|%ls", u"a", u"b"), "a|b"},
      {FormatDebug("%ws|%s", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
       "(null)|(null)"},
      {FormatDebug("0x%08x(%s)", 0xC0000120u, "STATUS_CANCELLED"), "0xc0000120(STATUS_CANCELLED)"},
      {FormatDebug("%-5s|%5.2s|%*d", "ab", "xyz", 3, 7), "ab   |   xy|  7"},
      {FormatDebug("%hd %hhu %c %%", 0x18000, 0x1FF, 'Z'), "-32768 255 Z %"},
      {FormatDebug("%p", reinterpret_cast<void*>(0xABCDEF)), "0000000000ABCDEF"},
      {FormatDebug("%n|%"), "%n|%"},  // never writes memory; an unfinished conversion stays
  };
  for (const auto& row : rows) EXPECT_EQ(row.got, row.want);
}

TEST(DebugOutputTest, CaptureKeepsEachTextAsGiven) {
  ScopedDebugOutputCapture capture;
  OutputDebugStringA("TvDaqLib : INF : Debug=1\n");
  OutputDebugStringA("second");
  EXPECT_THAT(capture.texts(), ElementsAre("TvDaqLib : INF : Debug=1\n", "second"));
  EXPECT_THAT(capture.Matching("Debug="), ElementsAre("TvDaqLib : INF : Debug=1\n"));
}

// Without a capture the texts go to the log; one repeated at will (a peer's bad transfers)
// is written a burst at a time, another text still as it comes.
TEST(DebugOutputTest, ARepeatedTextReachesTheLogABurstAtATime) {
  logging::ScopedLogCapture log;
  for (int i = 0; i < 100; ++i) OutputDebugStringA("USB envelope refused\r\n");
  OutputDebugStringA("another text\n");
  size_t repeated = 0;
  for (const std::string& line : log.lines()) repeated += line.find("USB envelope refused") != std::string::npos;
  // A burst per 10 s: one or two of them even on a slow machine.
  EXPECT_GE(repeated, 1u);
  EXPECT_LE(repeated, 2u * logging::LogRateLimiter::kDefaultBurst);
  EXPECT_TRUE(log.Contains("another text"));
}

}  // namespace
}  // namespace os
