/*
 * Reads component settings from the registry and JSON tables from the machine folder. A Settings
 * object fixes its key once, and each getter looks the value up afresh, falling back to the
 * default; only a wrong type or an out-of-range value is logged. ReadMachineTable reads the whole
 * file, capped in size, and then parses it.
 */
#include "platform/os/settings.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "platform/base/json.h"
#include "platform/base/logging.h"
#include "platform/os/drives.h"
#include "platform/os/registry.h"

namespace os {

namespace {

// Ends with a backslash so the component name appends directly as the last key component.
constexpr std::string_view kRootKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Torvane\\";

}  // namespace

Settings::Settings(std::string_view component) : key_(std::string(kRootKey) + std::string(component)) {}

DWORD Settings::GetDword(std::string_view name, DWORD default_value, DWORD min_value, DWORD max_value) const {
  std::optional<RegistryValue> value = RegGetValue(key_, std::string(name));
  if (!value) return default_value;
  if (value->type != REG_DWORD) {
    LOG(WARNING) << "Setting " << key_ << "\\" << name << " is not a number; using " << default_value;
    return default_value;
  }
  DWORD number = static_cast<DWORD>(value->number);
  // Both bounds are inclusive: with 1 to 60, a stored 0 or 61 gives the default and a warning,
  // while 60 is kept.
  if (number < min_value || number > max_value) {
    LOG(WARNING) << "Setting " << key_ << "\\" << name << " = " << number << " lies outside " << min_value << " to "
                 << max_value << "; using " << default_value;
    return default_value;
  }
  return number;
}

std::string Settings::GetString(std::string_view name, std::string_view default_value, size_t max_length) const {
  std::optional<RegistryValue> value = RegGetValue(key_, std::string(name));
  if (!value) return std::string(default_value);
  // The length is counted in bytes, so a text of exactly max_length bytes still passes.
  if (value->type != REG_SZ || value->text.size() > max_length) {
    LOG(WARNING) << "Setting " << key_ << "\\" << name << " is not a text of at most " << max_length
                 << " bytes; using the default";
    return std::string(default_value);
  }
  return value->text;
}

std::unique_ptr<base::Value> ReadMachineTable(std::string_view file_name) {
  std::string path = GetMachineFolder() + "/" + std::string(file_name);
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::string text;
  char chunk[4096];
  // The last, short read fails but still reports its gcount bytes, so they are appended before the
  // loop ends.
  while (in.read(chunk, sizeof(chunk)) || in.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(in.gcount()));
    // Checked after each chunk, so an oversized file is refused without reading all of it; a file
    // of exactly kMaxTableBytes bytes is still accepted.
    if (text.size() > kMaxTableBytes) {
      LOG(ERROR) << "Table " << path << " is larger than " << kMaxTableBytes << " bytes; ignored";
      return nullptr;
    }
  }
  std::string error;
  std::unique_ptr<base::Value> table(base::JSONReader::ReadAndReturnError(text, &error));
  if (!table) LOG(ERROR) << "Table " << path << " is not valid JSON (" << error << "); ignored";
  return table;
}

}  // namespace os
