// Settings and tables of the machine.
//
// A setting is one named value of a component, kept in the registry under
// "HKEY_LOCAL_MACHINE\SOFTWARE\Torvane\<component>". Every reader gives a default: a missing
// value takes it silently; a value of another type or outside its range takes it too and is
// logged, so a wrong setting never stops the recorder. Values are read afresh on every call.
//
// A table is a JSON file of the machine folder (drives.h), like "boards.json": a missing file
// is no table; a file that is too big or does not parse is logged and is no table either.
//
// Any thread may call these functions.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/values.h"
#include "platform/os/handle.h"

namespace os {

class Settings {
 public:
  // `component` names the registry key below the recorder's own ("Communication").
  explicit Settings(std::string_view component);

  // "HKEY_LOCAL_MACHINE\SOFTWARE\Torvane\<component>".
  const std::string& key() const { return key_; }

  // A REG_DWORD within [min_value, max_value].
  DWORD GetDword(std::string_view name, DWORD default_value, DWORD min_value, DWORD max_value) const;
  // A REG_SZ of at most `max_length` bytes.
  std::string GetString(std::string_view name, std::string_view default_value, size_t max_length = 1024) const;

 private:
  std::string key_;
};

// Larger table files are refused.
constexpr size_t kMaxTableBytes = 1 << 20;

// The parsed JSON of table `file_name` in the machine folder; null when there is none.
std::unique_ptr<base::Value> ReadMachineTable(std::string_view file_name);

}  // namespace os
