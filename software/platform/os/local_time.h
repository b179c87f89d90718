// The recorder's local time: the host's clock plus an offset the recorder keeps in "clock.json"
// of the machine folder ({"offset_seconds": n}), so setting the recorder's clock never sets the
// host's. Any thread; two setters at once leave one of their offsets.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/os/handle.h"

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

constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;

// Sets the recorder's clock to the local time `time` (day of week and milliseconds are not
// read) by storing its offset from the host's clock. 0 with the last error
// ERROR_INVALID_PARAMETER for an impossible date or time (years 1970 to 9999),
// ERROR_PRIVILEGE_NOT_HELD when the machine's setting "Clock\SetTimeAllowed" is 0, or
// ERROR_WRITE_FAULT when the record cannot be written (the old one stays).
BOOL SetLocalTime(const SYSTEMTIME* time);

// Seconds the recorder's clock is ahead of the host's (0 without a record).
int64_t GetClockOffsetSeconds();

// Tests: the host clock as milliseconds since 1970 (null: the real one).
void SetTimeSourceForTesting(std::function<int64_t()> unix_milliseconds);

}  // namespace os
