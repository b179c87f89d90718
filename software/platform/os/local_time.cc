#include "platform/os/local_time.h"

#include <chrono>
#include <ctime>
#include <mutex>

#include "platform/os/settings.h"

namespace os {
namespace {

std::mutex g_mu;
std::function<int64_t()> g_source;

int64_t NowMilliseconds() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_source) return g_source();
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int64_t GetClockOffsetSeconds() {
  std::unique_ptr<base::Value> table = ReadMachineTable("clock.json");
  const base::DictionaryValue* dictionary = nullptr;
  double offset = 0;
  if (table && table->GetAsDictionary(&dictionary) && dictionary->GetDouble("offset_seconds", &offset)) {
    return static_cast<int64_t>(offset);
  }
  return 0;
}

void GetLocalTime(SYSTEMTIME* time) {
  if (time == nullptr) return;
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

void SetTimeSourceForTesting(std::function<int64_t()> unix_milliseconds) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_source = std::move(unix_milliseconds);
}

}  // namespace os
