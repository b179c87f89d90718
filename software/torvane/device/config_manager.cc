/*
 * Keeps an append-only list of numbered configuration versions behind one lock. Push takes
 * ownership of each dictionary and gives it the next number, PushAndNotify adds the broadcast, and
 * GetCurrent hands out the newest entry's pointer without copying it.
 */
#include "torvane/device/config_manager.h"

#include "platform/base/logging.h"
#include "platform/base/values.h"
#include "platform/common/notification_service.h"
#include "torvane/device/device_notification_types.h"

namespace torvane {

ConfigManager::ConfigManager() = default;
ConfigManager::~ConfigManager() = default;

void ConfigManager::Push(base::DictionaryValue* pref) {
  base::AutoLock lock(mu_);
  // The unique_ptr takes `pref` as given; a null push still becomes a version, and GetCurrent then
  // returns that number with a null pref.
  config_history_.push_back(Entry{next_version_, std::unique_ptr<base::DictionaryValue>(pref)});
  ++next_version_;
}

void ConfigManager::PushAndNotify(base::DictionaryValue* pref) {
  Push(pref);
  // The notification goes out after Push has released mu_, so an observer on this thread that
  // calls GetCurrent can take the lock.
  common::NotifyAll(NOTIFICATION_DEVICE_CONFIG_PUSHED, common::Source<ConfigManager>(this),
                    common::NotificationService::NoDetails());
}

ConfigManager::Config ConfigManager::GetCurrent() const {
  base::AutoLock lock(mu_);
  // DEBUG_CHECK_MSG yields its condition, so an empty history returns the default {-1, null}.
  if (!DEBUG_CHECK_MSG(config_history_.size(), "init config first")) return Config();
  const Entry& last = config_history_.back();
  return Config{last.version, last.pref.get()};
}

}  // namespace torvane
