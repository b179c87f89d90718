// The update service's diagnostics: one information event of the source
// "TorvaneDaemonService" per call. Outside text (device names, paths, versions) goes in only as
// an argument of the format, never as the format. Any thread.
#pragma once

extern const char kDaemonServiceName[];  // "TorvaneDaemonService": service, display and source name

// Formats at most 255 characters; nothing is written when the source cannot be registered.
void WriteEventLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
