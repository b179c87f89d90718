// One configuration key of a channel handle: the handle's copy of the value, the device's value
// and the operation that applies a change to the board.
//
// A property lives as long as its channel handle and serves that handle's thread; the members,
// the delegate and the apply closure are not owned and must outlive it. A write from a client
// thread blocks until the device thread has applied and committed it; inside a batch it changes
// only the handle's copy (see PropertyBatch).
#pragma once

#include "platform/base/callback.h"
#include "platform/base/logging.h"
#include "platform/base/trace_event.h"
#include "platform/base/waitable_event.h"
#include "torvane/device/device_error.h"
#include "torvane/device/property/property_delegate.h"
#include "torvane/device/property/store_member.h"

namespace torvane {

template <typename T>
class Property {
 public:
  // `apply` (may be empty) runs on the device thread after the device's value changed; it reports
  // failures through the device thread's error slot.
  Property(PropertyDelegate* delegate, ::device::StoreMember<T>* handle_member, ::device::StoreMember<T>* device_member,
           base::Closure apply)
      : delegate_(delegate), handle_member_(handle_member), device_member_(device_member), apply_(std::move(apply)) {}
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;

  // Writes `value`; the outcome is the calling thread's device error afterwards. The value is
  // never refused: a failure to apply it still leaves it stored and committed.
  void SetValueSync(const T& value);
  // The device-thread half of a write from another thread.
  void SetValueDeviceThread(const T& value);

 private:
  void Apply();

  PropertyDelegate* delegate_;
  ::device::StoreMember<T>* handle_member_;
  ::device::StoreMember<T>* device_member_;
  base::Closure apply_;
  device::Error error_ = device::OK;
  base::WaitableEvent event_{true, false};
};

template <typename T>
void Property<T>::SetValueSync(const T& value) {
  TRACE_EVENT0("Property", "SetValueSync");
  TRACE_EVENT_ASYNC_BEGIN0("Property", "SetValueSync", this);
  TRACE_EVENT_ASYNC_STEP0("Property", "SetValueSync", this, "CheckValue");
  device::CleanError();
  if (delegate_->InBatch()) {
    handle_member_->SetValue(value);
  } else if (delegate_->IsDeviceThread()) {
    TRACE_EVENT_ASYNC_STEP0("Property", "SetValueSync", this, "SetValueDeviceThread");
    device_member_->SetValue(value);
    Apply();
    TRACE_EVENT_ASYNC_STEP0("Property", "SetValueSync", this, "FetchNewPref");
    delegate_->FetchNewPref();
  } else if (delegate_->PostDeviceTask([this, value] { SetValueDeviceThread(value); })) {
    // The task signals once it has run; until then `this` and `value` are held here.
    event_.Wait();
    event_.Reset();
    device::SetDeviceError(error_);
    TRACE_EVENT_ASYNC_STEP0("Property", "SetValueSync", this, "FetchNewPref");
    delegate_->FetchNewPref();
  } else {
    // The device thread has ended: waiting would never return.
    device::SetDeviceError(device::ERR_DEVICE_CLOSING);
  }
  TRACE_EVENT_ASYNC_END0("Property", "SetValueSync", this);
}

template <typename T>
void Property<T>::SetValueDeviceThread(const T& value) {
  TRACE_EVENT0("Property", "SetValueDeviceThread");
  TRACE_EVENT_ASYNC_STEP0("Property", "SetValueSync", this, "SetValueDeviceThread");
  device::CleanError();
  DEBUG_CHECK(delegate_->IsDeviceThread());
  device_member_->SetValue(value);
  Apply();
  error_ = device::LastDeviceError();
  event_.Signal();
}

template <typename T>
void Property<T>::Apply() {
  if (apply_) apply_();
  delegate_->Commit("SetProperty: " + device_member_->GetPrefName());
}

}  // namespace torvane
