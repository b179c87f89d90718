// What a device property needs of its channel handle.
//
// Used on the handle's thread, except `Commit`, which runs on the device thread.
#pragma once

#include <string>

#include "platform/base/callback.h"

namespace device {
class ValueMapDevicePropertyStore;
}  // namespace device

namespace torvane {

class PropertyDelegate {
 public:
  // The handle's own property store.
  virtual ::device::ValueMapDevicePropertyStore* GetStore() = 0;
  // Whether a batch of property changes is open.
  virtual bool InBatch() const = 0;
  // Posts `task` to the device thread; false (the task dropped unrun) when that thread has ended.
  virtual bool PostDeviceTask(base::Closure task) = 0;
  virtual bool IsDeviceThread() const = 0;
  // Reloads the handle's store when the device's configuration has a newer version.
  virtual void FetchNewPref() = 0;
  // Device thread: pushes the device's values as the next configuration version.
  virtual void Commit(const std::string& reason) = 0;
  virtual ~PropertyDelegate() = default;
};

}  // namespace torvane
