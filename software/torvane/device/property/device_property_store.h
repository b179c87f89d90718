// The property store interface: named configuration values with observers per name.
//
// A store belongs to one thread (a channel device's store to the device thread, a channel
// handle's store to the handle's thread) and is not locked. Values are owned by the store;
// `SetValue` and `SetValueSliently` take ownership of the value they are given. Observers are
// not owned and are called synchronously on the writing thread, in registration order.
#pragma once

#include <string>

namespace base {
class Value;
}  // namespace base

namespace device {

class PropertyObserver {
 public:
  virtual void OnPropertyChanged(const std::string& name) = 0;
  virtual ~PropertyObserver() = default;
};

class DevicePropertyStore {
 public:
  // An observer is added once per name (a second add is a logged check and ignored).
  virtual void AddPrefObserver(const std::string& name, PropertyObserver* observer) = 0;
  virtual void RemovePrefObserver(const std::string& name, PropertyObserver* observer) = 0;
  virtual bool HasPrefObserver(const std::string& name, PropertyObserver* observer) const = 0;

  // False when the name has no value. The value stays owned by the store; `value` may be null.
  virtual bool GetValue(const std::string& name, const base::Value** value) const = 0;
  virtual bool GetMutableValue(const std::string& name, base::Value** value) = 0;
  virtual bool HasPrefPath(const std::string& name) const = 0;

  // Tells the name's observers.
  virtual void ReportValueChanged(const std::string& name) = 0;

  // Takes ownership of `value` (not null). A value equal to the stored one is deleted and nothing
  // happens; otherwise it replaces the stored one and the observers are told.
  virtual void SetValue(const std::string& name, base::Value* value) = 0;
  // As SetValue, without telling the observers.
  virtual void SetValueSliently(const std::string& name, base::Value* value) = 0;
  virtual void RemoveValue(const std::string& name) = 0;

  virtual ~DevicePropertyStore() = default;
};

}  // namespace device
