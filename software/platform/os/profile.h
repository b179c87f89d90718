// Initialization files (the Win32 private profile functions): "[section]" lines and
// "key=value" lines, names compared without regard to ASCII case, ';' lines are comments.
#pragma once

#include <string_view>

#include "platform/os/handle.h"

namespace os {

// The integer of `key` in `section` of the file at `path` (a Windows path, relative ones to the
// current folder): its leading decimal digits, with an optional sign; `default_value` when the
// file, the section or the key is missing, 0 when the value has no digits.
int GetPrivateProfileInt(std::string_view section, std::string_view key, int default_value, std::string_view path);

}  // namespace os
