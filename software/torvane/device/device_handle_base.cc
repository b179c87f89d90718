/*
 * Keeps a client thread's copy of one channel device's configuration in step with that device.
 * InitPrefs loads the current version; when the handle observes, a config-pushed notification from
 * this device's ConfigManager calls FetchNewPref, which reloads only if the version number
 * changed. Commit asks the DeviceBase to push the device's own store as a new version.
 * Device-thread work is posted through the runner that the DeviceBase holds.
 */
#include "torvane/device/device_handle_base.h"

#include "platform/base/logging.h"
#include "platform/base/values.h"
#include "torvane/device/config_manager.h"
#include "torvane/device/device_base.h"
#include "torvane/device/device_notification_types.h"
#include "torvane/device/property/value_map_device_property_store.h"

namespace torvane {

DeviceHandleBase::DeviceHandleBase(DeviceBase* device_base, bool observe)
    : device_base_(device_base), observe_(observe) {
  // A null source would mean every source.
  ConfigManager* config_manager = device_base_->config_manager();
  // When the manager is missing, the check fails and the handle never registers, so it will not
  // reload on pushes.
  if (observe_ && DEBUG_CHECK(config_manager))
    registrar_.Add(this, NOTIFICATION_DEVICE_CONFIG_PUSHED, common::Source<ConfigManager>(config_manager));
}

DeviceHandleBase::~DeviceHandleBase() = default;

::device::ValueMapDevicePropertyStore* DeviceHandleBase::GetStore() { return DevicePrefs(); }

bool DeviceHandleBase::PostDeviceTask(base::Closure task) {
  // While the DeviceBase has no runner set, this returns false and IsDeviceThread also answers
  // false.
  scoped_refptr<base::SingleThreadTaskRunner> runner = device_task_runner();
  return runner && runner->PostTask(FROM_HERE_WITH_NAME("DeviceHandleBase::PostDeviceTask"), std::move(task));
}

bool DeviceHandleBase::IsDeviceThread() const {
  scoped_refptr<base::SingleThreadTaskRunner> runner = device_task_runner();
  return runner && runner->BelongsToCurrentThread();
}

scoped_refptr<base::SingleThreadTaskRunner> DeviceHandleBase::device_task_runner() const {
  return device_base_->task_runner();
}

void DeviceHandleBase::InitPrefs() {
  ConfigManager* config_manager = device_base_->config_manager();
  if (!DEBUG_CHECK(config_manager)) return;
  ConfigManager::Config config = config_manager->GetCurrent();
  // The version is recorded before the pref check, so with an empty history it becomes -1 and the
  // store is left as it was.
  loaded_version_ = config.version;
  if (!DEBUG_CHECK(config.pref)) return;
  DevicePrefs()->Reset(config.pref->DeepCopy());
}

void DeviceHandleBase::FetchNewPref() {
  ConfigManager* config_manager = device_base_->config_manager();
  if (!DEBUG_CHECK(config_manager)) return;
  ConfigManager::Config config = config_manager->GetCurrent();
  // GetCurrent returns the newest version only. For example, a handle at version 2 whose device
  // pushed twice reloads straight to version 4 on the first notice, and the second notice then
  // finds 4 equal to 4 and returns.
  if (config.version == loaded_version_) return;
  loaded_version_ = config.version;
  if (!DEBUG_CHECK(config.pref)) return;
  // As in DeviceBase, ChangeContent is used for later loads and Reset only for the first load in
  // InitPrefs.
  DevicePrefs()->ChangeContent(config.pref->DeepCopy());
}

void DeviceHandleBase::Commit(const std::string& reason) { device_base_->Commit(reason); }

void DeviceHandleBase::Observe(int type, const common::NotificationSource& /*source*/,
                               const common::NotificationDetails& /*details*/) {
  // Only the one registered type is expected here; any other type fails a debug check and is
  // ignored.
  if (type == NOTIFICATION_DEVICE_CONFIG_PUSHED)
    FetchNewPref();
  else
    DEBUG_CHECK(false);
}

}  // namespace torvane
