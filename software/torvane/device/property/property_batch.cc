#include "torvane/device/property/property_batch.h"

#include <memory>

#include "platform/base/values.h"
#include "torvane/device/device_base.h"
#include "torvane/device/device_handle_base.h"
#include "torvane/device/property/value_map_device_property_store.h"

namespace torvane {

PropertyBatch::PropertyBatch(DeviceHandleBase* delegate, const char* name)
    : PropertyBatch(delegate, name, base::Closure()) {}

PropertyBatch::PropertyBatch(DeviceHandleBase* delegate, const char* name, base::Closure commit)
    : commit_(std::move(commit)),
      delegate_(delegate),
      device_base_(delegate->device_base()),
      name_(name ? name : ""),
      was_in_batch_(delegate->InBatch()) {
  delegate_->set_in_batch(true);
}

PropertyBatch::~PropertyBatch() {
  device::CleanError();
  std::unique_ptr<base::DictionaryValue> values(delegate_->GetStore()->CopyValues());
  if (delegate_->IsDeviceThread()) {
    // Ended on the device thread itself: a posted task would wait for this very thread.
    CommitOnDeviceThread(values.release());
    delegate_->FetchNewPref();
  } else if (delegate_->PostDeviceTask([this, &values] { CommitOnDeviceThread(values.release()); })) {
    // The task signals once it has run; until then `this` and `values` are held here.
    event_.Wait();
    event_.Reset();
    device::SetDeviceError(error_);
    delegate_->FetchNewPref();
  } else {
    // The device thread has ended: waiting would never return.
    device::SetDeviceError(device::ERR_DEVICE_CLOSING);
  }
  delegate_->set_in_batch(was_in_batch_);
}

void PropertyBatch::CommitOnDeviceThread(base::DictionaryValue* values) {
  device::CleanError();
  device_base_->DevicePrefs()->ChangeContent(values);
  if (commit_) commit_();
  device_base_->Commit(name_);
  error_ = device::LastDeviceError();
  event_.Signal();
}

}  // namespace torvane
