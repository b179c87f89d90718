// The part of every channel device that joins its configuration history with its property store.
//
// Lives on the device thread, inside its channel device; the ConfigManager is not owned and must
// outlive it. The device object sets the device thread's runner once, before any channel handle
// is made over this device; handles on other threads read it afterwards.
#pragma once

#include <string>
#include <utility>

#include "platform/base/ref_counted.h"
#include "platform/base/task_runner.h"

namespace base {
class DictionaryValue;
}  // namespace base

namespace device {
class ValueMapDevicePropertyStore;
}  // namespace device

namespace torvane {

class ConfigManager;

class DeviceBase {
 public:
  explicit DeviceBase(ConfigManager* config_manager);
  virtual ~DeviceBase();
  DeviceBase(const DeviceBase&) = delete;
  DeviceBase& operator=(const DeviceBase&) = delete;

  virtual bool IsAvailable() const { return true; }
  // A notice to whoever observes NOTIFICATION_DEVICE_NOTICE from this device base.
  virtual void Notify();
  // The channel device's own property store.
  virtual ::device::ValueMapDevicePropertyStore* DevicePrefs() = 0;

  ConfigManager* config_manager() const { return config_manager_; }
  void set_task_runner(scoped_refptr<base::SingleThreadTaskRunner> task_runner) {
    task_runner_ = std::move(task_runner);
  }
  const scoped_refptr<base::SingleThreadTaskRunner>& task_runner() const { return task_runner_; }

  // Fills the store from the manager's current configuration (every key becomes a value).
  void InitFromConfig();
  // Updates the store's existing keys from the manager's current configuration.
  void LoadFromConfig();
  // Pushes the store's values as the next configuration version and notifies the channel
  // handles. `reason` says what changed (for a reader of the code; it is not kept).
  void Commit(const std::string& reason);

 private:
  // A copy of the current configuration (the caller's); null without store, manager or version.
  base::DictionaryValue* CopyCurrentConfig();

  ConfigManager* config_manager_;
  scoped_refptr<base::SingleThreadTaskRunner> task_runner_;
};

}  // namespace torvane
