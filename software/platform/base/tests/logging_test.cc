/*
 * Checks the logging macros and the log sinks. Non-fatal and debug checks log only while the check
 * state is on and let execution continue, and fatal checks end the process. The tests also cover
 * level filtering, a size-bounded log file that keeps one older file, and a per-call-site rate
 * limiter that reports how many lines it dropped. Most tests capture output with ScopedLogCapture
 * and restore global settings before asserting.
 */
#include "platform/base/logging.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

int Guarded(int v) {
  // Returns 0 for any v at or below zero, whether or not the failure is logged.
  CHECK_OR_RETURN(v > 0, 0);
  return v;
}

TEST(LoggingTest, NonFatalCheckLogsOnlyWhenStateIsOn) {
  logging::ScopedLogCapture capture;
  logging::SetCheckState(false);
  EXPECT_EQ(0, Guarded(-1));
  EXPECT_TRUE(capture.lines().empty());

  logging::SetCheckState(true);
  EXPECT_EQ(0, Guarded(-1));
  EXPECT_EQ(5, Guarded(5));
  // Reset before the assertions, because a failing ASSERT returns early and would leave the check
  // state on for later tests.
  logging::SetCheckState(false);
  ASSERT_EQ(1u, capture.lines().size());
  // One line in total: the passing call with 5 logs nothing.
  EXPECT_NE(std::string::npos, capture.lines()[0].find("Check failed: v > 0. logging_test.cc("));
}

TEST(LoggingTest, DebugCheckGoesOn) {
  logging::ScopedLogCapture capture;
  logging::SetCheckState(true);
  int reached = 0;
  // A failed debug check is logged but does not stop execution, so reached becomes 2.
  DEBUG_CHECK(reached == 1);
  reached = 2;
  logging::SetCheckState(false);
  EXPECT_EQ(2, reached);
  EXPECT_TRUE(capture.Contains("Check failed: reached == 1. "));
}

TEST(LoggingTest, DebugCheckWithTextNamesBoth) {
  logging::ScopedLogCapture capture;
  logging::SetCheckState(true);
  const int readers = 2;
  // The macro yields the condition's value, and only the failing check is logged.
  EXPECT_FALSE(DEBUG_CHECK_MSG(readers == 1, "one reader one callback"));
  EXPECT_TRUE(DEBUG_CHECK_MSG(readers == 2, "not logged"));
  logging::SetCheckState(false);
  ASSERT_EQ(1u, capture.lines().size());
  EXPECT_TRUE(capture.Contains("Check failed: readers == 1. one reader one callback. logging_test.cc("));
}

TEST(LoggingDeathTest, FatalCheckEndsTheProcess) {
  // Regex escapes: the "+" and "." of the expected text must match literally.
  EXPECT_DEATH(FATAL_CHECK(1 + 1 == 3), "Check failed: 1 \\+ 1 == 3\\. ");
  EXPECT_DEATH(FATAL_CHECK_MSG(1 + 1 == 3, "wrong sum"), "Check failed: 1 \\+ 1 == 3\\. wrong sum\\. ");
}

TEST(LoggingTest, LevelsFilter) {
  logging::ScopedLogCapture capture;
  logging::SetMinLogLevel(logging::LOG_WARNING);
  // INFO is below the WARNING minimum and is dropped; the ERROR line is kept.
  LOG(INFO) << "dropped";
  LOG(ERROR) << "kept " << 42;
  logging::SetMinLogLevel(logging::LOG_INFO);
  ASSERT_EQ(1u, capture.lines().size());
  EXPECT_NE(std::string::npos, capture.lines()[0].find("ERROR logging_test.cc("));
  EXPECT_NE(std::string::npos, capture.lines()[0].find("kept 42"));
}

TEST(LoggingTest, TheLogFileIsBoundedAndKeepsOneOlderFile) {
  char folder[] = "/tmp/logging_test_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string path = std::string(folder) + "/app.log";
  constexpr size_t kLimit = 4096;
  logging::SetLogToStderr(false);
  logging::SetLogFileLimit(kLimit);
  ASSERT_TRUE(logging::SetLogFile(path, true));
  // A thousand lines are far more than 4096 bytes, so the file rotates, and only the newest older
  // file is checked as path.1.
  for (int i = 0; i < 1000; ++i) LOG(WARNING) << "line " << i << " of a flood";
  // Logging is pointed away from the file and the defaults restored before reading, so later tests
  // log normally.
  logging::SetLogFile("", false);
  logging::SetLogFileLimit(logging::kDefaultLogFileLimit);
  logging::SetLogToStderr(true);

  auto read = [](const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string current = read(path);
  const std::string older = read(path + ".1");
  EXPECT_LE(current.size(), kLimit);
  // The older file must be more than half full but within the limit, showing it was rotated near
  // the bound.
  ASSERT_GT(older.size(), kLimit / 2);
  EXPECT_LE(older.size(), kLimit);
  // The newest line is in the current file, whole; the older file ends where it begins.
  EXPECT_NE(std::string::npos, current.find("line 999 of a flood\n"));
  // The older file ends on a line break, so no line was split across the two files.
  EXPECT_EQ('\n', older.back());
  std::filesystem::remove_all(folder);
}

}  // namespace

namespace {

// Burst of 3 per 10 s. Attempts 1 to 3 pass with nothing dropped. Attempts 4 and 5, and the one at
// 9 s, fall in the same period and are dropped. At 10 s a new period starts, and the first line
// carries the 3 dropped. The next line carries 0.
TEST(LogRateLimiterTest, ABurstPerPeriodThenOneLineTellsWhatWasDropped) {
  base::SimpleTestTickClock clock;
  logging::LogRateLimiter limiter(3, base::TimeDelta::FromSeconds(10), &clock);
  std::vector<int> allowed;  // per attempt: -1 dropped, else the dropped count it carries
  auto attempt = [&] {
    int dropped = -1;
    allowed.push_back(limiter.Allow(&dropped) ? dropped : -1);
  };
  for (int i = 0; i < 5; ++i) attempt();
  clock.Advance(base::TimeDelta::FromSeconds(9));
  attempt();
  clock.Advance(base::TimeDelta::FromSeconds(1));
  attempt();
  attempt();
  EXPECT_EQ((std::vector<int>{0, 0, 0, -1, -1, -1, 3, 0}), allowed);
}

TEST(LogRateLimiterTest, TheFirstLineOfANewPeriodSaysHowManyWereDropped) {
  base::SimpleTestTickClock clock;
  logging::LogRateLimiter limiter(logging::LogRateLimiter::kDefaultBurst, logging::LogRateLimiter::kDefaultPeriod,
                                  &clock);
  logging::ScopedLogCapture capture;
  auto line = [&](int i) { logging::RateLimitedLogMessage(limiter, "peer.cc", 7, logging::LOG_WARNING).stream() << i; };
  for (int i = 0; i < 15; ++i) line(i);
  clock.Advance(logging::LogRateLimiter::kDefaultPeriod);
  line(15);
  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(11u, lines.size());
  EXPECT_EQ(std::string::npos, lines[9].find("dropped"));
  EXPECT_NE(std::string::npos, lines[10].find("15 (5 lines like it dropped)")) << lines[10];
}

TEST(LogRateLimiterTest, AFloodAtOneCallSiteWritesABoundedNumberOfLines) {
  logging::ScopedLogCapture capture;
  // The loop's call site gets only kDefaultBurst lines through; the plain LOG below is not limited
  // and adds one more.
  for (int i = 0; i < 10000; ++i) LOG_RATE_LIMITED(WARNING) << "peer line " << i;
  LOG(WARNING) << "another site";
  const std::vector<std::string> lines = capture.lines();
  EXPECT_EQ(static_cast<size_t>(logging::LogRateLimiter::kDefaultBurst) + 1, lines.size());
  EXPECT_NE(std::string::npos, lines.front().find("peer line 0"));
  EXPECT_NE(std::string::npos, lines.back().find("another site"));
}

}  // namespace
