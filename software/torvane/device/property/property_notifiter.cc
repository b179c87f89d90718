#include "torvane/device/property/property_notifiter.h"

namespace device {

PropertyNotifier::PropertyNotifier() = default;
PropertyNotifier::~PropertyNotifier() = default;

void PropertyNotifier::AddPrefObserver(const std::string& name, PropertyObserver* observer) {
  std::unique_ptr<ObserverList>& list = observers_[name];
  if (!list) list = std::make_unique<ObserverList>();
  list->AddObserver(observer);
}

void PropertyNotifier::RemovePrefObserver(const std::string& name, PropertyObserver* observer) {
  auto it = observers_.find(name);
  if (it != observers_.end()) it->second->RemoveObserver(observer);
}

bool PropertyNotifier::HasPrefObserver(const std::string& name, PropertyObserver* observer) const {
  auto it = observers_.find(name);
  return it != observers_.end() && it->second->HasObserver(observer);
}

void PropertyNotifier::OnPreferenceChanged(const std::string& name) {
  auto it = observers_.find(name);
  if (it == observers_.end() || !it->second->might_have_observers()) return;
  // The list stays in the map while it is walked (lists are never removed), so an observer may
  // add or remove observers of any name meanwhile.
  ObserverList* list = it->second.get();
  FOR_EACH_OBSERVER(PropertyObserver, *list, OnPropertyChanged(name));
}

}  // namespace device
