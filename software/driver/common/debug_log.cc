/*
 * Formats trace lines for the drivers and access libraries: a prefix of name, level, routine and
 * line number, then the caller's printf text and a newline. Driver lines go to DbgPrintEx through
 * a "%s" format, so percent signs in the text are not read again. Library lines are cut to fit the
 * libraries' buffer and go to OutputDebugStringA.
 */
#include "driver/common/debug_log.h"

#include <cstdarg>
#include <string>

#include "platform/kernel/wdm.h"
#include "platform/os/debug_output.h"

namespace driver {
namespace {

void WriteLibText(std::string text) {
  // The libraries' buffer holds kLibLineBuffer bytes with the terminator.
  if (text.size() > kLibLineBuffer - 1) text.resize(kLibLineBuffer - 1);
  os::OutputDebugStringA(text.c_str());
}

}  // namespace

void KdLine(const char* prefix, const char* level, const char* routine_prefix, const char* routine, int line,
            const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = os::FormatDebug("%s : %s : %s%s<%d> : ", prefix, level, routine_prefix, routine, line) +
                     os::FormatDebugV(format, args) + "\n";
  va_end(args);
  DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "%s", text.c_str());
}

void LibLine(const LibLog& log, const char* level, const char* routine, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text =
      os::FormatDebug("%s : %s : %s<%d> : ", log.prefix, level, routine, line) + os::FormatDebugV(format, args) + "\n";
  va_end(args);
  WriteLibText(std::move(text));
}

void LibPlainLine(const LibLog& log, const char* level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = os::FormatDebug("%s : %s : ", log.prefix, level) + os::FormatDebugV(format, args) + "\n";
  va_end(args);
  WriteLibText(std::move(text));
}

}  // namespace driver
