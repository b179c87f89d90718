// The recorder's local time: the host's clock plus an offset the recorder keeps in "clock.json"
// of the machine folder ({"offset_seconds": n}), so setting the recorder's clock never sets the
// host's. Any thread.
#pragma once

#include <cstdint>
#include <functional>

namespace os {

using WORD = uint16_t;

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

void GetLocalTime(SYSTEMTIME* time);

// Seconds the recorder's clock is ahead of the host's (0 without a record).
int64_t GetClockOffsetSeconds();

// Tests: the host clock as milliseconds since 1970 (null: the real one).
void SetTimeSourceForTesting(std::function<int64_t()> unix_milliseconds);

}  // namespace os
