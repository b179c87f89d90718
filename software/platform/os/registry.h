// The registry: a file-backed store of keys and typed values, kept in "registry.json" of the
// machine folder (drives.h).
//
// A key is a path of names joined by "\" from a root, as in
// "HKEY_CURRENT_USER\Software\Kalvero\Pelmar\Device". Existing keys and values are found
// without regard to ASCII case (an exact match first); new ones keep the case given. Every call reads the file afresh
// and every change rewrites it whole through a temporary file, under a process lock and a file lock, so the programs
// sharing a machine folder see each other's changes and a failed write keeps the old file. A file that does not parse
// is moved aside to "registry.json.bad" (and logged) before the first change; until then reads find nothing in it. Any
// thread may call these functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/handle.h"

namespace os {

constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

struct RegistryValue {
  DWORD type = REG_DWORD;
  uint64_t number = 0;             // REG_DWORD (low 32 bits), REG_QWORD
  std::string text;                // REG_SZ
  std::vector<std::string> texts;  // REG_MULTI_SZ
  std::vector<uint8_t> bytes;      // REG_BINARY
};

// The value, or nullopt (no such key or value; last error ERROR_FILE_NOT_FOUND).
std::optional<RegistryValue> RegGetValue(const std::string& key, const std::string& name);
// Creates the key and its parents as needed. False (last error set) when the name is empty
// or the file cannot be written.
bool RegSetValue(const std::string& key, const std::string& name, const RegistryValue& value);
bool RegDeleteValue(const std::string& key, const std::string& name);
// Removes the key with its sub-keys and values.
bool RegDeleteKey(const std::string& key);
bool RegKeyExists(const std::string& key);
// Names of the direct sub-keys and of the values of a key, in stored order.
std::vector<std::string> RegEnumSubKeys(const std::string& key);
std::vector<std::string> RegEnumValueNames(const std::string& key);

// Typed shortcuts. The getters fail when the value is missing or of another type.
bool RegGetDword(const std::string& key, const std::string& name, DWORD* value);
bool RegSetDword(const std::string& key, const std::string& name, DWORD value);
bool RegGetString(const std::string& key, const std::string& name, std::string* value);
bool RegSetString(const std::string& key, const std::string& name, const std::string& value);

// The file behind the registry.
std::string RegistryFilePath();

}  // namespace os
