// The recorder's clock: set through an offset in the machine folder, never on the host.
#include "platform/os/local_time.h"

#include <gtest/gtest.h>

#include <tuple>

#include "platform/os/registry.h"
#include "platform/os/settings.h"
#include "platform/os/testing/temp_machine_folder.h"

namespace {

// Builds a SYSTEMTIME with only the date and time fields set, the rest zero; there is no range
// check here, so invalid dates reach SetLocalTime unchanged.
os::SYSTEMTIME Time(int year, int month, int day, int hour, int minute, int second) {
  os::SYSTEMTIME t{};
  t.wYear = static_cast<os::WORD>(year);
  t.wMonth = static_cast<os::WORD>(month);
  t.wDay = static_cast<os::WORD>(day);
  t.wHour = static_cast<os::WORD>(hour);
  t.wMinute = static_cast<os::WORD>(minute);
  t.wSecond = static_cast<os::WORD>(second);
  return t;
}

// Tuple of the six compared fields, so EXPECT_EQ checks them together and ignores the others, such
// as milliseconds.
auto Fields(const os::SYSTEMTIME& t) {
  return std::make_tuple(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

class LocalTimeTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(machine_.ok());
    // The fake host clock returns host_ms_, so a test moves time by changing that field; TearDown
    // puts the real source back.
    os::SetTimeSourceForTesting([this] { return host_ms_; });
  }
  void TearDown() override { os::SetTimeSourceForTesting(nullptr); }

  os::testing::TempMachineFolder machine_;
  // Host time in milliseconds since the epoch, 250 ms past a whole second.
  int64_t host_ms_ = int64_t{1383643807} * 1000 + 250;
};

TEST_F(LocalTimeTest, SetTimeIsReadBackAndMovesOnWithTheHost) {
  const os::SYSTEMTIME wanted = Time(2024, 2, 29, 23, 59, 58);
  ASSERT_TRUE(os::SetLocalTime(&wanted));
  os::SYSTEMTIME now{};
  os::GetLocalTime(&now);
  EXPECT_EQ(Fields(now), Fields(wanted));
  // Two seconds from 23:59:58 on 29 February 2024 cross both the day and the month: the set clock
  // keeps its offset and follows the host.
  host_ms_ += 2000;
  os::GetLocalTime(&now);
  EXPECT_EQ(Fields(now), Fields(Time(2024, 3, 1, 0, 0, 0)));
}

TEST_F(LocalTimeTest, RefusedSetsKeepTheClock) {
  os::SYSTEMTIME before{};
  os::GetLocalTime(&before);
  struct Case {
    const char* name;
    os::SYSTEMTIME time;
    bool forbidden;
    os::DWORD error;
  } cases[] = {
      {"31 April", Time(2024, 4, 31, 0, 0, 0), false, os::ERROR_INVALID_PARAMETER},
      {"29 February 2023", Time(2023, 2, 29, 0, 0, 0), false, os::ERROR_INVALID_PARAMETER},
      {"hour 24", Time(2024, 1, 1, 24, 0, 0), false, os::ERROR_INVALID_PARAMETER},
      {"month 0", Time(2024, 0, 1, 0, 0, 0), false, os::ERROR_INVALID_PARAMETER},
      {"the machine does not allow it", Time(2024, 1, 1, 0, 0, 0), true, os::ERROR_PRIVILEGE_NOT_HELD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes the permission first, so only the last case forbids setting; the four
    // before it fail on their values with setting allowed.
    os::RegSetDword(os::Settings("Clock").key(), "SetTimeAllowed", c.forbidden ? 0 : 1);
    // Clearing the last error shows that the failed call itself set it.
    os::SetLastError(0);
    EXPECT_FALSE(os::SetLocalTime(&c.time));
    EXPECT_EQ(os::GetLastError(), c.error);
    os::SYSTEMTIME now{};
    os::GetLocalTime(&now);
    EXPECT_EQ(Fields(now), Fields(before));
  }
  EXPECT_FALSE(os::SetLocalTime(nullptr));
}

}  // namespace
