// Logging and checks of the task-runner stand-in.
//
// Lines go to every installed sink (stderr by default, a file, a capture sink in tests).
// Thread-safe: any thread may log; sinks are called under one lock, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/check.h"
#include "platform/base/lock.h"
#include "platform/base/thread_annotations.h"
#include "platform/base/time.h"

namespace logging {

enum LogSeverity : int {
  LOG_VERBOSE = -1,
  LOG_INFO = 0,
  LOG_WARNING = 1,
  LOG_ERROR = 2,
  LOG_CHECK = 3,  // a failed non-fatal check
  LOG_FATAL = 4,  // logged, then the process ends
};

const char* SeverityName(int severity);

// Lines below this level are dropped (default LOG_INFO).
void SetMinLogLevel(int severity);
int GetMinLogLevel();

// Mirror lines to stderr (default on).
void SetLogToStderr(bool on);

// Log to a file; `recreate` truncates it first. An empty path closes the file sink.
// The file is bounded: once a line would take it past the limit it is renamed to `path` + ".1"
// (replacing the one before) and a new file is begun, so the log keeps at most about twice the
// limit on disk.
bool SetLogFile(const std::string& path, bool recreate);
constexpr size_t kDefaultLogFileLimit = 8u << 20;
// The size bound of the log file (0: none); applies from the next line.
void SetLogFileLimit(size_t bytes);

// Non-fatal checks log only while the check state is on (off by default).
void SetCheckState(bool on);
bool GetCheckState();

// One formatted line: "LEVEL file(line): text". Never contains a trailing newline.
using LogSink = std::function<void(int severity, const std::string& line)>;
int AddLogSink(LogSink sink);
void RemoveLogSink(int id);

// Collects every line logged while it lives; for tests. Making one starts every rate limit
// (LogRateLimiter) afresh, so a test sees the lines it causes whatever ran before it.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  std::vector<std::string> lines() const;
  bool Contains(std::string_view text) const;

 private:
  int id_;
  struct State;
  State* state_;
};

// Writes a line through the sinks; ends the process for LOG_FATAL.
void LogLine(int severity, const char* file, int line, const std::string& text);

// The text a failed check logs: "Check failed: <expr>. " followed by file and line.
std::string CheckFailedText(const char* expr, const char* file, int line);

class LogMessage {
 public:
  LogMessage(const char* file, int line, int severity) : file_(file), line_(line), severity_(severity) {}
  ~LogMessage() { LogLine(severity_, file_, line_, stream_.str()); }
  std::ostream& stream() { return stream_; }

 private:
  const char* file_;
  int line_;
  int severity_;
  std::ostringstream stream_;
};

// Lets at most `burst` lines through in each `period` (from the first line of the period) and
// counts the rest; the next line let through tells how many were dropped. For lines a peer can
// cause at will (a flood of messages must not become a flood of log). Thread-safe.
class LogRateLimiter {
 public:
  static constexpr int kDefaultBurst = 10;
  static constexpr base::TimeDelta kDefaultPeriod = base::TimeDelta::FromSeconds(10);

  explicit LogRateLimiter(int burst = kDefaultBurst, base::TimeDelta period = kDefaultPeriod,
                          const base::TickClock* clock = nullptr);
  // Whether a line may be written now; when it may, `*dropped` is the number dropped since the
  // last line let through.
  bool Allow(int* dropped);

 private:
  const int burst_;
  const base::TimeDelta period_;
  const base::TickClock* const clock_;
  base::Lock mu_;
  // State below is protected by mu_.
  base::TimeTicks period_start_ GUARDED_BY(mu_);
  uint64_t generation_ GUARDED_BY(mu_) = 0;  // of the rate limits, see ScopedLogCapture
  int in_period_ GUARDED_BY(mu_) = 0;
  int dropped_ GUARDED_BY(mu_) = 0;
};

// A LogMessage through a LogRateLimiter: a dropped line is neither formatted nor written.
class RateLimitedLogMessage {
 public:
  RateLimitedLogMessage(LogRateLimiter& limiter, const char* file, int line, int severity);
  ~RateLimitedLogMessage();
  std::ostream& stream() { return stream_; }

 private:
  const char* file_;
  int line_;
  int severity_;
  // Before allowed_: the limiter sets it while allowed_ is initialised.
  int dropped_ = 0;
  bool allowed_;
  std::ostringstream stream_;
};

// Swallows a stream expression of a disabled log statement.
struct LogMessageVoidify {
  void operator&(std::ostream&) {}
};

}  // namespace logging

#define LOG_IS_ON(severity) (::logging::LOG_##severity >= ::logging::GetMinLogLevel())

// LOG(INFO) << "text";  levels VERBOSE, INFO, WARNING, ERROR, CHECK, FATAL.
#define LOG(severity)  \
  !LOG_IS_ON(severity) \
      ? (void)0        \
      : ::logging::LogMessageVoidify() & ::logging::LogMessage(__FILE__, __LINE__, ::logging::LOG_##severity).stream()

// LOG_RATE_LIMITED(WARNING) << "text";  as LOG, with a LogRateLimiter of its own call site.
#define LOG_RATE_LIMITED(severity)                                                                           \
  !LOG_IS_ON(severity) ? (void)0                                                                             \
                       : ::logging::LogMessageVoidify() & ::logging::RateLimitedLogMessage(                  \
                                                              []() -> ::logging::LogRateLimiter& {           \
                                                                static ::logging::LogRateLimiter* limiter =  \
                                                                    new ::logging::LogRateLimiter;           \
                                                                return *limiter;                             \
                                                              }(),                                           \
                                                              __FILE__, __LINE__, ::logging::LOG_##severity) \
                                                              .stream()
