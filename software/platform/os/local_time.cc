/*
 * Serves the recorder's clock. NowMilliseconds reads the host clock or a test source, and
 * GetClockOffsetSeconds reads the offset from clock.json on every call. SetLocalTime validates a
 * date, checks the Clock setting and stores the target minus the host time as the new offset.
 * Nothing is cached, so an offset written by one thread is seen by the next read on any thread.
 */
#include "platform/os/local_time.h"

#include <chrono>
#include <ctime>

#include "platform/base/file_util.h"
#include "platform/base/json.h"
#include "platform/base/lock.h"
#include "platform/base/values.h"
#include "platform/os/drives.h"
#include "platform/os/settings.h"

namespace os {
namespace {

base::Lock g_clock_mu;
std::function<int64_t()> g_clock_source GUARDED_BY(g_clock_mu);

int64_t NowMilliseconds() {
  {
    base::AutoLock lock(g_clock_mu);
    // The test source runs under g_clock_mu, so it cannot be replaced or destroyed while it runs.
    if (g_clock_source) return g_clock_source();
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int64_t GetClockOffsetSeconds() {
  std::unique_ptr<base::Value> table = ReadMachineTable("clock.json");
  const base::DictionaryValue* dictionary = nullptr;
  double offset = 0;
  // A missing, unreadable or malformed record reads as offset 0; a fractional offset is truncated
  // toward zero.
  if (table && table->GetAsDictionary(&dictionary) && dictionary->GetDouble("offset_seconds", &offset)) {
    return static_cast<int64_t>(offset);
  }
  return 0;
}

void GetLocalTime(SYSTEMTIME* time) {
  if (time == nullptr) return;
  // The offset is in whole seconds, so the milliseconds part comes from the host clock alone.
  const int64_t milliseconds = NowMilliseconds() + GetClockOffsetSeconds() * 1000;
  const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  time->wYear = static_cast<WORD>(local.tm_year + 1900);
  time->wMonth = static_cast<WORD>(local.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  time->wDay = static_cast<WORD>(local.tm_mday);
  time->wHour = static_cast<WORD>(local.tm_hour);
  time->wMinute = static_cast<WORD>(local.tm_min);
  time->wSecond = static_cast<WORD>(local.tm_sec);
  time->wMilliseconds = static_cast<WORD>(milliseconds % 1000);
}

BOOL SetLocalTime(const SYSTEMTIME* time) {
  if (time == nullptr || time->wYear < 1970 || time->wYear > 9999 || time->wMonth < 1 || time->wMonth > 12 ||
      time->wDay < 1 || time->wHour > 23 || time->wMinute > 59 || time->wSecond > 59) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::tm local{};
  local.tm_year = time->wYear - 1900;
  local.tm_mon = time->wMonth - 1;
  local.tm_mday = time->wDay;
  local.tm_hour = time->wHour;
  local.tm_min = time->wMinute;
  local.tm_sec = time->wSecond;
  // -1 lets mktime decide whether daylight saving applies to that local time.
  local.tm_isdst = -1;
  const std::time_t target = mktime(&local);
  // mktime normalises: a day past the month's end comes back as another date.
  if (target == static_cast<std::time_t>(-1) || local.tm_mday != time->wDay || local.tm_mon != time->wMonth - 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Validation comes first, so an impossible date reports ERROR_INVALID_PARAMETER even when
  // setting the clock is not allowed.
  if (Settings("Clock").GetDword("SetTimeAllowed", 1, 0, 1) == 0) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return 0;
  }
  int64_t host_ms = NowMilliseconds();
  // Floor division for times before 1970: a host_ms of -1500 gives -2 seconds, not -1, so the
  // stored offset gains no extra second.
  const int64_t host_seconds = host_ms >= 0 ? host_ms / 1000 : (host_ms - 999) / 1000;
  base::DictionaryValue record;
  record.SetDouble("offset_seconds", static_cast<double>(static_cast<int64_t>(target) - host_seconds));
  std::string json;
  const std::string folder = GetMachineFolder();
  const std::string path = folder + "/clock.json";
  // The record is written to clock.json.new and moved over clock.json, so a failed write or move
  // leaves the old record and removes the temporary file.
  const std::string temporary = path + ".new";
  if (folder.empty() || !base::JSONWriter::Write(&record, &json) ||
      base::WriteFile(temporary, json.data(), static_cast<int>(json.size())) != static_cast<int>(json.size()) ||
      !base::Move(temporary, path)) {
    base::DeleteFile(temporary, false);
    SetLastError(ERROR_WRITE_FAULT);
    return 0;
  }
  return 1;
}

void SetTimeSourceForTesting(std::function<int64_t()> unix_milliseconds) {
  base::AutoLock lock(g_clock_mu);
  g_clock_source = std::move(unix_milliseconds);
}

}  // namespace os
