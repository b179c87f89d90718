// Texts of the SJA1000 error-code-capture values that recorded error frames carry, and the
// library's other fixed texts.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/export.h"

// The process-wide error-text table: 256 entries keyed by the whole error-code byte,
// most of them empty. Read-only after creation; any thread may call it.
class TORVANE_EXPORT ICANError {
 public:
  // Number of codes that have a text.
  virtual int GetCount() = 0;
  // The n-th code with a text, counted from 0 in ascending order; -1 past the last.
  virtual int GetCode(int n) = 0;
  // The code's text (UTF-8); empty for codes without text and for codes above 255.
  virtual std::string GetText(uint32_t code) = 0;

 protected:
  virtual ~ICANError() = default;
};

// The process-wide table, made on the first call; never released by callers.
extern "C" TORVANE_EXPORT ICANError* GetCANError();

namespace busforge {

// Fixed texts of the library beyond the error table.
enum : uint32_t {
  kTextReceived = 400,
  kTextTransmitted = 401,
  kTextStandardData = 402,
  kTextStandardRemote = 403,
  kTextExtendedData = 404,
  kTextExtendedRemote = 405,
};

// Text `id` of the library's string table (UTF-8), empty when it has none.
std::string LoadLibraryString(uint32_t id);

}  // namespace busforge
