// The event log: reports of window-less programs (the update service) go to syslog under the
// source's name, and to capture sinks that tests install. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/handle.h"

namespace os {

using WORD = uint16_t;

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;

// Null (ERROR_INVALID_PARAMETER) for another machine or an empty source name.
HANDLE RegisterEventSource(const char* server_name, const char* source_name);
BOOL DeregisterEventSource(HANDLE event_log);
// One event; its strings are joined by blanks into the text. Data and user are not kept.
BOOL ReportEvent(HANDLE event_log, WORD type, WORD category, DWORD event_id, const void* user_sid, WORD num_strings,
                 DWORD data_size, const char** strings, const void* raw_data);

struct EventLogEntry {
  std::string source;
  WORD type = 0;
  DWORD event_id = 0;
  std::string text;
};

// Collects every event reported while it lives; for tests.
class ScopedEventLogCapture {
 public:
  ScopedEventLogCapture();
  ~ScopedEventLogCapture();
  ScopedEventLogCapture(const ScopedEventLogCapture&) = delete;
  ScopedEventLogCapture& operator=(const ScopedEventLogCapture&) = delete;

  std::vector<EventLogEntry> entries() const;
  std::vector<std::string> texts() const;
  // Whether an event's text equals `text`, and how many do.
  bool Contains(std::string_view text) const { return Count(text) > 0; }
  size_t Count(std::string_view text) const;

 private:
  int id_;
};

}  // namespace os
