/*
 * Brings the device object up and down for a host thread: each public operation posts a lambda to
 * the device thread through the SyncCall and waits, and the Impl methods run there and leave
 * error_, create_ and initialised_ for the caller to read after the wait. CreateImpl makes and
 * configures the device and, when asked, InitImpl opens the boards. DestroyImpl closes and
 * destroys it.
 */
#include "torvane/device/torvane_device_starter.h"

#include <utility>

#include "platform/base/logging.h"
#include "platform/base/message_loop.h"
#include "platform/base/values.h"
#include "torvane/device/config_util.h"
#include "torvane/device/torvane_device.h"

namespace torvane {

namespace {

// A deep copy that a copyable closure can carry and hand over once; freed with the closure
// when the device thread never runs it.
using ConfigHolder = std::shared_ptr<std::unique_ptr<base::DictionaryValue>>;

// A null config leaves the holder empty, so CreateImpl falls back to the default configuration.
ConfigHolder DeepCopy(const base::DictionaryValue* config) {
  auto holder = std::make_shared<std::unique_ptr<base::DictionaryValue>>();
  if (config != nullptr) holder->reset(static_cast<base::DictionaryValue*>(config->DeepCopy()));
  return holder;
}

}  // namespace

TorvaneDeviceStarter::TorvaneDeviceStarter(scoped_refptr<base::SingleThreadTaskRunner> task_runner, bool simulate)
    : sync_call_(std::move(task_runner)), simulate_(simulate) {}

TorvaneDeviceStarter::~TorvaneDeviceStarter() { Destroy(); }

void TorvaneDeviceStarter::Create() {
  // Capturing this needs no copy, since the caller waits for the call to finish.
  sync_call_.Call([this] { CreateImpl(false, nullptr); });
}

void TorvaneDeviceStarter::CreateWithConfig(const base::DictionaryValue* config) {
  DEBUG_CHECK(config);
  if (config == nullptr) return;
  ConfigHolder copy = DeepCopy(config);
  // Copies of the closure share one holder, so the configuration is moved out of it at most once,
  // when the lambda runs.
  sync_call_.Call([this, copy] { CreateImpl(false, std::move(*copy)); });
}

device::Error TorvaneDeviceStarter::CreateAndInit() {
  sync_call_.Call([this] { CreateImpl(true, nullptr); });
  // Read after the wait; if the device thread refused the call, this is whatever error_ held
  // before.
  return error_;
}

device::Error TorvaneDeviceStarter::CreateAndInitWithConfig(const base::DictionaryValue* config) {
  ConfigHolder copy = DeepCopy(config);
  sync_call_.Call([this, copy] { CreateImpl(true, std::move(*copy)); });
  return error_;
}

void TorvaneDeviceStarter::Destroy() {
  // Without a created device there is nothing to post.
  if (!create_) return;
  sync_call_.Call([this] { DestroyImpl(); });
}

void TorvaneDeviceStarter::CreateImpl(bool init, std::unique_ptr<base::DictionaryValue> config) {
  if (!config) config.reset(DefaultDeviceConfig());
  TorvaneDevice::Create(base::MessageLoopProxy::current(), simulate_);
  TorvaneDevice::Get()->Init(config.release());
  // Set before InitImpl, so a failed Init still lets Destroy tear the device down.
  create_ = true;
  if (init) InitImpl();
}

void TorvaneDeviceStarter::InitImpl() {
  DEBUG_CHECK(create_);
  error_ = TorvaneDevice::Get()->device_runner()->Init();
  // Only a clean Init marks the boards as opened; DestroyImpl then keeps Close's result in error_.
  initialised_ = error_ == device::OK;
}

void TorvaneDeviceStarter::DestroyImpl() {
  TorvaneDevice* device = TorvaneDevice::Get();
  if (initialised_ && device != nullptr) {
    error_ = device->device_runner()->Close();
    if (error_ != device::OK) LOG(WARNING) << "Close Device Error" << device::ErrorToString(error_);
  } else if (device != nullptr) {
    // Not initialised (a failed start-up): the collectors a client started still stop.
    device->device_runner()->Close();
  }
  // The device goes only after Close has stopped the collectors, which would otherwise reach its
  // freed parts.
  TorvaneDevice::Destroy();
  // The destruction has run: a later Destroy or the destructor does nothing.
  create_ = false;
  initialised_ = false;
}

}  // namespace torvane
