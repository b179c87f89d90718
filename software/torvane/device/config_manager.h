// The configuration history of one channel device.
//
// Owned by the device object, one per channel device; it must outlive every channel handle that
// reads it and every notification it sent. Pushes run on the device thread; any thread may call
// `GetCurrent`. Entries are only appended, so a returned `pref` stays valid, and unchanged,
// while the manager lives.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/lock.h"

namespace base {
class DictionaryValue;
}  // namespace base

namespace torvane {

class ConfigManager {
 public:
  // One configuration version. `pref` stays owned by the manager.
  struct Config {
    int32_t version = -1;
    const base::DictionaryValue* pref = nullptr;
  };

  ConfigManager();
  ~ConfigManager();
  ConfigManager(const ConfigManager&) = delete;
  ConfigManager& operator=(const ConfigManager&) = delete;

  // Appends `pref` (ownership passes) as the next version; versions count from 0.
  void Push(base::DictionaryValue* pref);
  // Push, then notification NOTIFICATION_DEVICE_CONFIG_PUSHED from this manager on the calling
  // thread (and posted to the other threads' observers).
  void PushAndNotify(base::DictionaryValue* pref);
  // The newest version; {-1, null} (and a logged check) while nothing was pushed.
  Config GetCurrent() const;

 private:
  struct Entry {
    int32_t version;
    std::unique_ptr<base::DictionaryValue> pref;
  };

  mutable base::Lock mu_;
  // State below is protected by mu_.
  int32_t next_version_ GUARDED_BY(mu_) = 0;
  std::vector<Entry> config_history_ GUARDED_BY(mu_);
};

}  // namespace torvane
