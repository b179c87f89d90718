/*
 * Links a channel device's property store to its ConfigManager. Both loads deep-copy the current
 * version into the store, Commit pushes a fresh copy of the store back as the next version, and
 * Notify broadcasts a notice sourced from this device base.
 */
#include "torvane/device/device_base.h"

#include "platform/base/logging.h"
#include "platform/base/values.h"
#include "platform/common/notification_service.h"
#include "torvane/device/config_manager.h"
#include "torvane/device/device_notification_types.h"
#include "torvane/device/property/value_map_device_property_store.h"

namespace torvane {

DeviceBase::DeviceBase(ConfigManager* config_manager) : config_manager_(config_manager) {}

DeviceBase::~DeviceBase() = default;

void DeviceBase::Notify() {
  common::NotifyAll(NOTIFICATION_DEVICE_NOTICE, common::Source<DeviceBase>(this),
                    common::NotificationService::NoDetails());
}

base::DictionaryValue* DeviceBase::CopyCurrentConfig() {
  // Without a store or a manager there is nothing to copy to or from, so both loads do nothing.
  if (!DevicePrefs() || !config_manager_) return nullptr;
  ConfigManager::Config config = config_manager_->GetCurrent();
  if (!DEBUG_CHECK(config.pref)) return nullptr;
  // A deep copy is made so the manager's stored version stays unchanged while other threads may
  // read it.
  return config.pref->DeepCopy();
}

void DeviceBase::InitFromConfig() {
  if (base::DictionaryValue* config = CopyCurrentConfig()) DevicePrefs()->Reset(config);
}

void DeviceBase::LoadFromConfig() {
  if (base::DictionaryValue* config = CopyCurrentConfig()) DevicePrefs()->ChangeContent(config);
}

void DeviceBase::Commit(const std::string& /*reason*/) {
  ::device::ValueMapDevicePropertyStore* prefs = DevicePrefs();
  if (!prefs || !config_manager_) return;
  // CopyValues supplies a new dictionary that the manager owns from here on. The push also
  // notifies every handle observing this manager.
  config_manager_->PushAndNotify(prefs->CopyValues());
}

}  // namespace torvane
