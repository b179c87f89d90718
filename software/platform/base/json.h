// JSON text to values and back.
//
// Reading gives integers for numbers without a fraction or exponent that fit in 32 bits, doubles
// otherwise; writing is compact (no white space) and keeps a double recognisable: 1.0 is
// written "1.0". Dictionary members are written in key order. Stateless; any thread.
#pragma once

#include <string>

#include "platform/base/values.h"

namespace base {

class JSONReader {
 public:
  // Nesting deeper than this is refused (outside input must not exhaust the stack).
  static constexpr int kStackMaxDepth = 100;

  // A new value (owned by the caller), or null when the text is not valid JSON; `error_message`
  // (may be null) then says where and why.
  static Value* Read(const std::string& json);
  static Value* ReadAndReturnError(const std::string& json, std::string* error_message);
};

class JSONWriter {
 public:
  enum Options { OPTIONS_NONE = 0, OPTIONS_PRETTY_PRINT = 1 };

  // False (and `json` empty) when a double is not finite, which JSON cannot hold.
  static bool Write(const Value* node, std::string* json);
  static bool WriteWithOptions(const Value* node, int options, std::string* json);
};

}  // namespace base
