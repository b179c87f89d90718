/*
 * Formats one message into a 256-byte buffer, cutting longer text, and reports it as a single
 * information event, registering the daemon's event source and releasing it again on each call.
 */
#include "daemon/write_event_log.h"

#include <cstdarg>
#include <cstdio>

#include "platform/os/event_log.h"

const char kDaemonServiceName[] = "TorvaneDaemonService";

void WriteEventLog(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  os::HANDLE source = os::RegisterEventSource(nullptr, kDaemonServiceName);
  if (source == nullptr) return;
  const char* strings[] = {text};
  os::ReportEvent(source, os::EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  os::DeregisterEventSource(source);
}
