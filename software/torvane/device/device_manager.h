// Base of the device object: a thread-safe reference count whose last release posts the
// deletion to the device thread, and a self reference that keeps the object alive until its
// destruction has started.
//
// References may be taken and dropped on any thread; the object is deleted only on the device
// thread. `StartDestroying` may be called from any thread and acts once.
#pragma once

#include "platform/base/export.h"
#include "platform/base/lock.h"
#include "platform/base/ref_counted.h"
#include "platform/base/task_runner.h"
#include "platform/base/thread_annotations.h"

namespace torvane {

class DeviceManager;

struct DeviceManagerTraits {
  static void Destruct(const DeviceManager* device);
};

class TORVANE_EXPORT DeviceManager : public base::RefCountedThreadSafe<DeviceManager, DeviceManagerTraits> {
 public:
  explicit DeviceManager(scoped_refptr<base::SingleThreadTaskRunner> device_loop);
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  // Once: posts the destruction task to the device thread, which runs `DestroyImpl` and then
  // drops the self reference.
  void StartDestroying();
  bool destroying();

  const scoped_refptr<base::SingleThreadTaskRunner>& device_loop() const { return device_loop_; }

 protected:
  friend struct DeviceManagerTraits;
  virtual ~DeviceManager();

  // Device thread: destruction has started.
  virtual void DestroyImpl() = 0;
  // Device thread: the last reference is gone; deletes the object.
  virtual void DeleteDeviceImpl() = 0;

 private:
  // The release trait: posts `DeleteDeviceImpl` to the device thread. When the device thread
  // no longer takes tasks (it is shutting down) and the last reference went on it, the deletion
  // runs at once; on another thread the object is then left, never deleted off its thread.
  static void DeleteDevice(const DeviceManager* device);
  void RunDestroying();

  base::Lock lock_;
  bool destroying_ GUARDED_BY(lock_) = false;
  // Held from construction until the destruction task has run.
  scoped_refptr<DeviceManager> self_;
  const scoped_refptr<base::SingleThreadTaskRunner> device_loop_;
};

}  // namespace torvane
