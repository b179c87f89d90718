// The checks (CHECK_OR_RETURN, DEBUG_CHECK, FATAL_CHECK and their _MSG forms) and the reports
// they make; logging.cc writes the reports through the log (logging.h, which includes this).
// Apart from the log so that what the log itself is built on (the lock) can check too.
#pragma once

#include <string>

namespace logging {

// Logs a failed check when the check state is on; returns false so it can stand in a condition.
bool ReportCheckFailure(const char* expr, const char* file, int line);
// The same with a message after the expression: "Check failed: <expr>. <message>. " then file and line.
bool ReportCheckFailure(const char* expr, const std::string& message, const char* file, int line);
[[noreturn]] void ReportFatalCheckFailure(const char* expr, const char* file, int line);

}  // namespace logging

// Guard that logs "Check failed: ..." (when the check state is on) and returns `ret`.
#define CHECK_OR_RETURN(cond, ret)                              \
  do {                                                          \
    if (!(cond)) {                                              \
      ::logging::ReportCheckFailure(#cond, __FILE__, __LINE__); \
      return ret;                                               \
    }                                                           \
  } while (0)

// Guard that only logs (when the check state is on) and lets the operation go on.
#define DEBUG_CHECK(cond) ((cond) ? true : ::logging::ReportCheckFailure(#cond, __FILE__, __LINE__))

// Fatal check: logs the same line whatever the check state and ends the process.
#define FATAL_CHECK(cond) ((cond) ? (void)0 : ::logging::ReportFatalCheckFailure(#cond, __FILE__, __LINE__))

// The same two checks with a text after the expression: "Check failed: <cond>. <msg>. ". The
// debug check's text may be built at run time (it is made only when the check fails); the fatal
// check's is a literal.
#define DEBUG_CHECK_MSG(cond, msg) ((cond) ? true : ::logging::ReportCheckFailure(#cond, (msg), __FILE__, __LINE__))
#define FATAL_CHECK_MSG(cond, msg) \
  ((cond) ? (void)0 : ::logging::ReportFatalCheckFailure(#cond ". " msg, __FILE__, __LINE__))
