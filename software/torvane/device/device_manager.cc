/*
 * Implements the device object's lifetime on its device thread. A self reference taken at
 * construction keeps the object alive until StartDestroying posts RunDestroying, which runs
 * DestroyImpl and then drops that reference. When the last reference goes, the release trait posts
 * DeleteDeviceImpl to the same thread. Both posts run inline instead only when the runner refuses
 * the task and the caller is already on the device thread.
 */
#include "torvane/device/device_manager.h"

#include "platform/base/location.h"
#include "platform/base/logging.h"

namespace torvane {

void DeviceManagerTraits::Destruct(const DeviceManager* device) { DeviceManager::DeleteDevice(device); }

DeviceManager::DeviceManager(scoped_refptr<base::SingleThreadTaskRunner> device_loop)
    : device_loop_(std::move(device_loop)) {
  DEBUG_CHECK(device_loop_);
  self_ = this;
}

DeviceManager::~DeviceManager() = default;

void DeviceManager::StartDestroying() {
  {
    base::AutoLock lock(lock_);
    if (destroying_) return;
    destroying_ = true;
  }
  // The task holds a reference of its own: dropping the self reference inside it may be the
  // last release.
  scoped_refptr<DeviceManager> self(this);
  if (!device_loop_->PostTask(FROM_HERE_WITH_NAME("DeviceManager::StartDestroying"),
                              [self] { self->RunDestroying(); })) {
    if (device_loop_->BelongsToCurrentThread()) {
      RunDestroying();
    } else {
      LOG(WARNING) << "device thread gone: device destruction not run";
    }
  }
}

bool DeviceManager::destroying() {
  base::AutoLock lock(lock_);
  return destroying_;
}

void DeviceManager::RunDestroying() {
  DestroyImpl();
  // Dropping the self reference may be the last release, so DestroyImpl always runs before
  // DeleteDevice can post the deletion.
  self_ = nullptr;
}

// static
void DeviceManager::DeleteDevice(const DeviceManager* device) {
  auto* target = const_cast<DeviceManager*>(device);
  const scoped_refptr<base::SingleThreadTaskRunner> loop = target->device_loop_;
  if (loop->PostTask(FROM_HERE_WITH_NAME("DeviceManager::DeleteDevice"), [target] { target->DeleteDeviceImpl(); }))
    return;
  if (loop->BelongsToCurrentThread()) {
    target->DeleteDeviceImpl();
  } else {
    LOG(WARNING) << "device thread gone: device not deleted";
  }
}

}  // namespace torvane
