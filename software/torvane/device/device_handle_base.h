// The common base of the channel handles: a client thread's copy of one channel device's
// configuration, kept in step with the device's ConfigManager.
//
// Made, used and destroyed on one client thread, which has a notification service when the
// handle observes. The channel device's DeviceBase (and its ConfigManager) must outlive the
// handle. With `observe` the handle reloads its store when the device pushes a new version;
// without it, only after its own property writes.
#pragma once

#include <cstdint>

#include "platform/base/ref_counted.h"
#include "platform/base/task_runner.h"
#include "platform/common/notification_registrar.h"
#include "platform/common/notification_types.h"
#include "torvane/device/property/property_delegate.h"

namespace torvane {

class DeviceBase;

class DeviceHandleBase : public PropertyDelegate, public common::NotificationObserver {
 public:
  DeviceHandleBase(DeviceBase* device_base, bool observe);
  ~DeviceHandleBase() override;
  DeviceHandleBase(const DeviceHandleBase&) = delete;
  DeviceHandleBase& operator=(const DeviceHandleBase&) = delete;

  // PropertyDelegate:
  ::device::ValueMapDevicePropertyStore* GetStore() override;
  bool InBatch() const override { return in_batch_; }
  bool PostDeviceTask(base::Closure task) override;
  bool IsDeviceThread() const override;
  void FetchNewPref() override;
  void Commit(const std::string& reason) override;

  // common::NotificationObserver:
  void Observe(int type, const common::NotificationSource& source, const common::NotificationDetails& details) override;

  DeviceBase* device_base() const { return device_base_; }
  scoped_refptr<base::SingleThreadTaskRunner> device_task_runner() const;
  // Opened and closed by PropertyBatch.
  void set_in_batch(bool in_batch) { in_batch_ = in_batch; }

 protected:
  // Loads the store from the device's current configuration; each channel handle's constructor
  // calls it once.
  void InitPrefs();

 private:
  // The channel handle's own store.
  virtual ::device::ValueMapDevicePropertyStore* DevicePrefs() = 0;

  DeviceBase* device_base_;
  int32_t loaded_version_ = 0;
  bool in_batch_ = false;
  bool observe_;
  common::NotificationRegistrar registrar_;
};

}  // namespace torvane
