// A group of property writes on one channel handle, carried to the device in one step.
//
// A scope object on the handle's client thread. While it lives the handle's properties change
// only the handle's own copies; its end writes every value of the handle's store to the device,
// runs the commit closure (when given) instead of the properties' apply closures, commits one
// configuration version and reloads the handle. Batches nest: each end commits, and only the
// outermost one closes the batch. The outcome is the calling thread's device error after the end.
#pragma once

#include <string>

#include "platform/base/callback.h"
#include "platform/base/waitable_event.h"
#include "torvane/device/device_error.h"

namespace base {
class DictionaryValue;
}  // namespace base

namespace torvane {

class DeviceBase;
class DeviceHandleBase;

class PropertyBatch {
 public:
  PropertyBatch(DeviceHandleBase* delegate, const char* name);
  // `commit` (may be empty) runs on the device thread once the device's store holds the values.
  PropertyBatch(DeviceHandleBase* delegate, const char* name, base::Closure commit);
  ~PropertyBatch();
  PropertyBatch(const PropertyBatch&) = delete;
  PropertyBatch& operator=(const PropertyBatch&) = delete;

 private:
  // Device thread: takes ownership of `values`.
  void CommitOnDeviceThread(base::DictionaryValue* values);

  base::Closure commit_;
  DeviceHandleBase* delegate_;
  DeviceBase* device_base_;
  std::string name_;
  device::Error error_ = device::OK;
  base::WaitableEvent event_{true, false};
  bool was_in_batch_;
};

}  // namespace torvane
