// The built-in default configuration and the splitting of a configuration into the channel
// devices' parts. Stateless; any thread.
#pragma once

#include <string>

namespace base {
class DictionaryValue;
class Value;
}  // namespace base

namespace torvane {

// The built-in default configuration: a JSON object with one member per channel device.
extern const char kDefaultDeviceConfig[];

// A new dictionary (owned by the caller) parsed from `json`. Text that does not parse into a
// dictionary ends the process: configuration texts are the library's own.
base::DictionaryValue* ParseDeviceConfig(const std::string& json);
// The parsed built-in default.
base::DictionaryValue* DefaultDeviceConfig();
// The default's "OscDevice" object alone.
base::DictionaryValue* DefaultOscConfig();
// Removes member `name` from `config` and returns it (owned by the caller). Null when `config`
// is null or not a dictionary, or when the member is missing or not a dictionary (it then stays).
base::DictionaryValue* TakeDeviceConfig(base::Value* config, const std::string& name);

}  // namespace torvane
