// The observers of a property store, kept per name.
//
// Not locked: used on its store's thread. Observers are not owned.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "platform/base/observer_list.h"
#include "torvane/device/property/device_property_store.h"

namespace device {

class PropertyNotifier {
 public:
  PropertyNotifier();
  ~PropertyNotifier();
  PropertyNotifier(const PropertyNotifier&) = delete;
  PropertyNotifier& operator=(const PropertyNotifier&) = delete;

  void AddPrefObserver(const std::string& name, PropertyObserver* observer);
  void RemovePrefObserver(const std::string& name, PropertyObserver* observer);
  bool HasPrefObserver(const std::string& name, PropertyObserver* observer) const;

  // Calls OnPropertyChanged(name) on each observer of the name, in registration order.
  void OnPreferenceChanged(const std::string& name);

 private:
  using ObserverList = base::ObserverList<PropertyObserver>;
  std::unordered_map<std::string, std::unique_ptr<ObserverList>> observers_;
};

}  // namespace device
