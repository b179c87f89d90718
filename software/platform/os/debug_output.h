// The debugger output channel that drivers and libraries write their trace lines to, and the
// printf dialect of the Windows C runtime those lines are written in.
//
// Thread-safe. While a `ScopedDebugOutputCapture` lives, every text goes to it (tests read the
// exact lines); otherwise each text goes to the base log as one line.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

namespace os {

// Hands one text to the debugger output (kept exactly as given, trailing line feed included).
void OutputDebugStringA(const char* text);

// printf as the Windows C runtime reads it: `l` is 32-bit, `I64` and `ll` 64-bit, `I` and `z`
// pointer-sized; `%ws`, `%ls` and `%S` take a UTF-16 (char16_t) text, written as UTF-8; `%p` is
// the pointer in upper-case hex, zero-padded to the pointer's width. A null text prints "(null)".
std::string FormatDebugV(const char* format, va_list args);
std::string FormatDebug(const char* format, ...);

// Collects the texts handed to the debugger output while it lives. One at a time per process.
class ScopedDebugOutputCapture {
 public:
  ScopedDebugOutputCapture();
  ~ScopedDebugOutputCapture();
  ScopedDebugOutputCapture(const ScopedDebugOutputCapture&) = delete;
  ScopedDebugOutputCapture& operator=(const ScopedDebugOutputCapture&) = delete;

  // Every text in order of arrival.
  std::vector<std::string> texts() const;
  // Texts that contain `part`.
  std::vector<std::string> Matching(const std::string& part) const;
  void Clear();
};

}  // namespace os
