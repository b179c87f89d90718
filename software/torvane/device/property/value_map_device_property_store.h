// The property store of channel devices and channel handles: an ordered map of values.
//
// Lives inside its owner and on its owner's thread (not locked). Every change is written to the
// trace log (category "PropertyStore") as a JSON snapshot of the command, so a trace shows the
// configuration history of a channel. Observers must be removed (or outlive the store).
#pragma once

#include <string>

#include "platform/base/pref_value_map.h"
#include "torvane/device/property/device_property_store.h"
#include "torvane/device/property/property_notifiter.h"

namespace base {
class DictionaryValue;
class Value;
}  // namespace base

namespace device {

class ValueMapDevicePropertyStore : public DevicePropertyStore {
 public:
  ValueMapDevicePropertyStore();
  ~ValueMapDevicePropertyStore() override;
  ValueMapDevicePropertyStore(const ValueMapDevicePropertyStore&) = delete;
  ValueMapDevicePropertyStore& operator=(const ValueMapDevicePropertyStore&) = delete;

  void AddPrefObserver(const std::string& name, PropertyObserver* observer) override;
  void RemovePrefObserver(const std::string& name, PropertyObserver* observer) override;
  bool HasPrefObserver(const std::string& name, PropertyObserver* observer) const override;
  bool GetValue(const std::string& name, const base::Value** value) const override;
  bool GetMutableValue(const std::string& name, base::Value** value) override;
  bool HasPrefPath(const std::string& name) const override;
  void ReportValueChanged(const std::string& name) override;
  void SetValue(const std::string& name, base::Value* value) override;
  void SetValueSliently(const std::string& name, base::Value* value) override;
  void RemoveValue(const std::string& name) override;

  // Replaces every value with deep copies of the dictionary's top-level members; no observer is
  // told. Takes ownership of `values`.
  void Reset(base::DictionaryValue* values);
  // Reset with copies of the members of the dictionary `config` (not owned). A null `config`
  // or one that is not a dictionary is a debug check and leaves the store as it was.
  void ResetFrom(const base::Value* config);
  // Updates the names the store holds from the dictionary's top-level members; each name whose
  // value changes tells its observers. A name the store lacks is a logged check and is stored all
  // the same. Takes ownership of `values`.
  void ChangeContent(base::DictionaryValue* values);
  // A deep copy of every value under its name; the caller owns it.
  base::DictionaryValue* CopyValues() const;
  // The store has no thread binding of its own.
  void DetachFromThread() {}

 private:
  bool SetValueInternal(const std::string& name, base::Value* value, const char* command);
  // Trace snapshots of a command on one name (`value` null for a removal) or on the whole map.
  void TraceValueCommand(const char* command, const std::string& name, const base::Value* value) const;
  void TraceMapCommand(const char* command) const;

  PropertyNotifier notifier_;
  base::PrefValueMap prefs_;
};

}  // namespace device
