/*
 * Sends each formatted line to stderr, to a size-bounded file and to registered sinks, all under
 * one registry lock, and supports tests with a capture sink and per-call-site rate limits. LogLine
 * builds the "LEVEL file(line): text" string outside the lock, then writes it to every destination
 * in turn. ScopedLogCapture bumps a shared generation counter that every LogRateLimiter compares
 * on its next Allow, so limits start afresh. Check reports log only while the check state is on; a
 * fatal report always logs and aborts.
 */
#include "platform/base/logging.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/base/lock.h"

namespace logging {
namespace {

// Where lines go. Sinks run under mu: a sink must not log.
struct Registry {
  base::Lock mu;
  std::map<int, LogSink> sinks GUARDED_BY(mu);
  int next_id GUARDED_BY(mu) = 1;
  FILE* file GUARDED_BY(mu) = nullptr;
  std::string file_path GUARDED_BY(mu);
  size_t file_bytes GUARDED_BY(mu) = 0;  // in the file now
  size_t file_limit GUARDED_BY(mu) = kDefaultLogFileLimit;
  bool to_stderr GUARDED_BY(mu) = true;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: logging may run during exit
  return *r;
}

// Writes one line to the log file, beginning a new file first when the line would take the
// current one past its limit.
void WriteToFile(Registry& r, const std::string& line) EXCLUSIVE_LOCKS_REQUIRED(r.mu) {
  // The +1 counts the newline that fprintf adds. With a limit of 100, 90 bytes written and a
  // 15-character line, size is 16 and 106 > 100, so the file rotates first. A line into an empty
  // file (file_bytes 0) is written even when it alone exceeds the limit.
  const size_t size = line.size() + 1;
  if (r.file_limit != 0 && r.file_bytes != 0 && r.file_bytes + size > r.file_limit) {
    fclose(r.file);
    const std::string old = r.file_path + ".1";
    // rename replaces any earlier ".1" file, so at most one old file is kept.
    std::rename(r.file_path.c_str(), old.c_str());
    r.file = fopen(r.file_path.c_str(), "w");
    r.file_bytes = 0;
    // With no file, later LogLine calls skip the file until SetLogFile opens one again.
    if (r.file == nullptr) return;
  }
  fprintf(r.file, "%s\n", line.c_str());
  fflush(r.file);
  r.file_bytes += size;
}

std::atomic<int> g_min_level{LOG_INFO};
// Bumped by each ScopedLogCapture: every rate limiter starts afresh.
std::atomic<uint64_t> g_rate_limit_generation{0};
std::atomic<bool> g_check_state{false};

// Returns a pointer into the same string, just past the last '/' or '\\': "a/b\\c.cc" gives
// "c.cc". A name with neither comes back whole.
const char* BaseName(const char* file) {
  const char* base = file;
  for (const char* p = file; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

}  // namespace

const char* SeverityName(int severity) {
  switch (severity) {
    case LOG_VERBOSE:
      return "VERBOSE";
    case LOG_INFO:
      return "INFO";
    case LOG_WARNING:
      return "WARNING";
    case LOG_ERROR:
      return "ERROR";
    case LOG_CHECK:
      return "CHECK";
    case LOG_FATAL:
      return "FATAL";
  }
  // Any value outside the enum gets this name instead of failing.
  return "UNKNOWN";
}

void SetMinLogLevel(int severity) { g_min_level = severity; }
int GetMinLogLevel() { return g_min_level; }

void SetLogToStderr(bool on) {
  Registry& r = registry();
  base::AutoLock lock(r.mu);
  r.to_stderr = on;
}

bool SetLogFile(const std::string& path, bool recreate) {
  Registry& r = registry();
  base::AutoLock lock(r.mu);
  // Any earlier file is closed first, so an empty path leaves logging to the file off and still
  // returns true.
  if (r.file) {
    fclose(r.file);
    r.file = nullptr;
  }
  r.file_path = path;
  r.file_bytes = 0;
  if (path.empty()) return true;
  r.file = fopen(path.c_str(), recreate ? "w" : "a");
  if (r.file == nullptr) return false;
  // In append mode the file may already hold data; seeking to its end and counting it keeps the
  // rotation limit true from the first line. ftell returns -1 on failure, which the check leaves
  // at 0.
  if (fseek(r.file, 0, SEEK_END) == 0) {
    const long at = ftell(r.file);
    if (at > 0) r.file_bytes = static_cast<size_t>(at);
  }
  return true;
}

void SetLogFileLimit(size_t bytes) {
  Registry& r = registry();
  base::AutoLock lock(r.mu);
  r.file_limit = bytes;
}

void SetCheckState(bool on) { g_check_state = on; }
bool GetCheckState() { return g_check_state; }

int AddLogSink(LogSink sink) {
  Registry& r = registry();
  base::AutoLock lock(r.mu);
  int id = r.next_id++;
  r.sinks.emplace(id, std::move(sink));
  return id;
}

void RemoveLogSink(int id) {
  Registry& r = registry();
  base::AutoLock lock(r.mu);
  r.sinks.erase(id);
}

struct ScopedLogCapture::State {
  base::Lock mu;
  std::vector<std::string> lines GUARDED_BY(mu);
};

// The generation bump makes every LogRateLimiter discard its period and dropped count on its next
// Allow.
ScopedLogCapture::ScopedLogCapture() : state_(new State) {
  ++g_rate_limit_generation;
  State* s = state_;
  // The sink keeps the raw State pointer, so it stays valid only while the sink is registered.
  id_ = AddLogSink([s](int, const std::string& line) {
    base::AutoLock lock(s->mu);
    s->lines.push_back(line);
  });
}

ScopedLogCapture::~ScopedLogCapture() {
  // Sinks run under the registry lock, so once RemoveLogSink has returned no call into state_ can
  // still be running, and deleting it afterwards is in order.
  RemoveLogSink(id_);
  delete state_;
}

std::vector<std::string> ScopedLogCapture::lines() const {
  base::AutoLock lock(state_->mu);
  // Returns a copy, so the caller reads it without holding mu.
  return state_->lines;
}

bool ScopedLogCapture::Contains(std::string_view text) const {
  base::AutoLock lock(state_->mu);
  for (const auto& l : state_->lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

LogRateLimiter::LogRateLimiter(int burst, base::TimeDelta period, const base::TickClock* clock)
    : burst_(burst), period_(period), clock_(clock != nullptr ? clock : base::DefaultTickClock::GetInstance()) {}

bool LogRateLimiter::Allow(int* dropped) {
  // The clock and generation are read before taking mu_, so the clock call is not made under the
  // lock.
  const base::TimeTicks now = clock_->NowTicks();
  const uint64_t generation = g_rate_limit_generation;
  base::AutoLock lock(mu_);
  // After a new capture, the period restarts on this call and the dropped count from before it is
  // thrown away.
  if (generation_ != generation) {
    generation_ = generation;
    period_start_ = base::TimeTicks();
    dropped_ = 0;
  }
  if (period_start_.is_null() || now - period_start_ >= period_) {
    period_start_ = now;
    in_period_ = 0;
  }
  // With burst 10 and a 10 s period: ten lines from t=0 pass, an eleventh at t=3 is counted as
  // dropped, and the first line at t=10 or later starts a new period and reports *dropped as 1.
  // The count carries across periods until a line is let through.
  if (in_period_ >= burst_) {
    ++dropped_;
    return false;
  }
  ++in_period_;
  *dropped = dropped_;
  dropped_ = 0;
  return true;
}

RateLimitedLogMessage::RateLimitedLogMessage(LogRateLimiter& limiter, const char* file, int line, int severity)
    : file_(file), line_(line), severity_(severity), allowed_(limiter.Allow(&dropped_)) {
  // With badbit set every << on the stream does nothing, so the arguments of a dropped line are
  // not formatted.
  if (!allowed_) stream_.setstate(std::ios::badbit);  // nothing is formatted
}

RateLimitedLogMessage::~RateLimitedLogMessage() {
  if (!allowed_) return;
  std::string text = stream_.str();
  if (dropped_ > 0) text += " (" + std::to_string(dropped_) + " lines like it dropped)";
  LogLine(severity_, file_, line_, text);
}

void LogLine(int severity, const char* file, int line, const std::string& text) {
  std::string out = SeverityName(severity);
  out += ' ';
  out += BaseName(file);
  out += '(';
  out += std::to_string(line);
  out += "): ";
  out += text;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  {
    Registry& r = registry();
    base::AutoLock lock(r.mu);
    if (r.to_stderr) fprintf(stderr, "%s\n", out.c_str());
    if (r.file) WriteToFile(r, out);
    for (auto& [id, sink] : r.sinks) sink(severity, out);
  }
  // The abort comes after the lock scope ends, so the line has reached every destination first.
  if (severity >= LOG_FATAL) {
    fflush(stderr);
    std::abort();
  }
}

namespace {

std::string CheckText(const char* expr, const std::string& message, const char* file, int line) {
  // With expression "x > 0" and message "bad", the result is "Check failed: x > 0. bad.
  // foo.cc(12)"; an empty message drops its part.
  std::string s = "Check failed: ";
  s += expr;
  s += ". ";
  if (!message.empty()) s += message + ". ";
  s += BaseName(file);
  s += '(';
  s += std::to_string(line);
  s += ')';
  return s;
}

}  // namespace

std::string CheckFailedText(const char* expr, const char* file, int line) { return CheckText(expr, {}, file, line); }

bool ReportCheckFailure(const char* expr, const char* file, int line) {
  if (GetCheckState()) LogLine(LOG_CHECK, file, line, CheckFailedText(expr, file, line));
  // Returns false in either case, whether the check state let the line through or not.
  return false;
}

bool ReportCheckFailure(const char* expr, const std::string& message, const char* file, int line) {
  if (GetCheckState()) LogLine(LOG_CHECK, file, line, CheckText(expr, message, file, line));
  return false;
}

void ReportFatalCheckFailure(const char* expr, const char* file, int line) {
  LogLine(LOG_FATAL, file, line, CheckFailedText(expr, file, line));
  std::abort();  // not reached
}

}  // namespace logging
