/*
 * Holds the built-in default configuration as JSON text and turns configuration text into
 * dictionaries the caller owns. ParseDeviceConfig parses the text and requires a dictionary, and
 * DefaultDeviceConfig parses the built-in text anew on each call. TakeDeviceConfig detaches one
 * device's object from a parsed whole, so that part can be handed on alone.
 */
#include "torvane/device/config_util.h"

#include <memory>

#include "platform/base/json.h"
#include "platform/base/logging.h"
#include "platform/base/values.h"
#include "torvane/device/config_keys.h"

namespace torvane {

using base::Value;

// Its member names and keys must match the spellings in config_keys.h. Every device object starts
// with DeviceEnable false.
const char kDefaultDeviceConfig[] = R"json({
  "OscDevice": {
    "CANH.Range": 3,
    "CANH.Offset": 0.0,
    "CANH.Coupling": 1,
    "CANL.Range": 3,
    "CANL.Offset": 0.0,
    "CANL.Coupling": 1,
    "CANDIFF.Range": 3,
    "CANDIFF.Offset": 0.0,
    "DiffCtrl": 0,
    "Time.Base": 4,
    "Time.Offset": 0.0,
    "Trigger.AutoTime": 100.0,
    "Trigger.Source": 2,
    "Trigger.Type": 0,
    "Trigger.Mode": 0,
    "Trigger.Sens": 0,
    "Trigger.Compare": 0,
    "Trigger.Volt": 0.0,
    "TimeParam": 1.0
  },
  "FrameDevice": {
    "DeviceEnable": false,
    "SjaBtr": 5184,
    "FrameStoragePercent": 100.0,
    "BitSampleRate": 5000,
    "BitNum": 120
  },
  "Sja1000Device0": {
    "DeviceEnable": false,
    "AckEnable": false,
    "SjaBtr": 5184
  },
  "Sja1000Device1": {
    "DeviceEnable": false,
    "AckEnable": false,
    "SjaBtr": 5184
  },
  "Sja1000Device2": {
    "DeviceEnable": false,
    "AckEnable": false,
    "SjaBtr": 5184
  },
  "Sja1000Device3": {
    "DeviceEnable": false,
    "AckEnable": false,
    "SjaBtr": 5184
  },
  "Sja1000Device4": {
    "DeviceEnable": false,
    "AckEnable": false,
    "SjaBtr": 5184
  },
  "Sja1000Device5": {
    "DeviceEnable": false,
    "AckEnable": false,
    "SjaBtr": 5184
  },
  "Sja1000Device6": {
    "DeviceEnable": false,
    "AckEnable": false,
    "SjaBtr": 5184
  },
  "Sja1000Device7": {
    "DeviceEnable": false,
    "AckEnable": false,
    "SjaBtr": 5184
  },
  "WaveDevice0": {
    "DeviceEnable": false,
    "BitSampleRate": 1000,
    "SjaBtr": 5184,
    "EventIDEnable": true,
    "EventDataEnable": false,
    "EventErrorEnable": false,
    "EventIDMask": 0,
    "EventIDValue": 0,
    "EventDataMaskL": 0,
    "EventDataValueL": 0,
    "EventDataMaskH": 0,
    "EventDataValueH": 0
  },
  "WaveDevice1": {
    "DeviceEnable": false,
    "BitSampleRate": 1000,
    "SjaBtr": 5184,
    "EventIDEnable": false,
    "EventDataEnable": false,
    "EventErrorEnable": false,
    "EventIDMask": 0,
    "EventIDValue": 0,
    "EventDataMaskL": 0,
    "EventDataValueL": 0,
    "EventDataMaskH": 0,
    "EventDataValueH": 0
  }
}
)json";

base::DictionaryValue* ParseDeviceConfig(const std::string& json) {
  // JSONReader::Read returns a new value, or null when the text does not parse. The checks below
  // end the process in both the null case and the non-dictionary case.
  Value* value = base::JSONReader::Read(json);
  FATAL_CHECK(NULL != value);
  FATAL_CHECK(value->IsType(Value::TYPE_DICTIONARY));
  // The type was checked just above, so this downcast holds; ownership of the value passes to the
  // caller.
  return static_cast<base::DictionaryValue*>(value);
}

base::DictionaryValue* DefaultDeviceConfig() { return ParseDeviceConfig(kDefaultDeviceConfig); }

base::DictionaryValue* DefaultOscConfig() {
  // The whole default is kept only for this call. The OscDevice member is detached before `config`
  // is deleted, so it survives on its own.
  std::unique_ptr<base::DictionaryValue> config(DefaultDeviceConfig());
  return TakeDeviceConfig(config.get(), kOscDevice);
}

base::DictionaryValue* TakeDeviceConfig(Value* config, const std::string& name) {
  base::DictionaryValue* dict = nullptr;
  // A null or non-dictionary `config` returns before anything is changed.
  if (!config || !config->GetAsDictionary(&dict)) return nullptr;
  base::DictionaryValue* member = nullptr;
  if (!dict->GetDictionary(name, &member)) return nullptr;
  Value* taken = nullptr;  // the member itself, now the caller's
  // Remove with an out pointer detaches the member instead of deleting it, and `taken` and
  // `member` are then the same object. Returning `member` therefore hands the caller the only
  // owner.
  dict->Remove(name, &taken);
  return member;
}

}  // namespace torvane
