// A thread's facade of one device object: a counted reference to the device, one handle per
// channel device, and the runner's start, stop and queue operations.
//
// A thread has at most one handle per device object, kept in a thread-local map that exists
// while the thread holds a handle. A handle is made, used and destroyed on one thread. With
// `observe` it ends itself when the device starts destroying (notification 5, which the thread
// must have a notification service to receive); without it the owner must destroy it before the
// device can be deleted.
#pragma once

#include <array>
#include <memory>

#include "platform/base/export.h"
#include "platform/base/ref_counted.h"
#include "platform/common/notification_registrar.h"
#include "platform/common/notification_types.h"
#include "torvane/device/frame_device/frame_device_handle.h"
#include "torvane/device/frame_device/sja1000_device_handle.h"
#include "torvane/device/osc_device/osc_device_handle.h"
#include "torvane/device/threaded_loop_run.h"
#include "torvane/device/torvane_device.h"
#include "torvane/device/torvane_device_runner.h"
#include "torvane/device/wave_device/wave_device_handle.h"

namespace torvane {

class TORVANE_EXPORT TorvaneDeviceHandle : public common::NotificationObserver {
 public:
  // The calling thread's new handle for `manager`; a second one for the same device fails a
  // debug check and the existing handle is returned.
  static TorvaneDeviceHandle* Create(TorvaneDevice* manager, bool observe);
  // The calling thread's handle for `manager`, or null.
  static TorvaneDeviceHandle* GetInstance(TorvaneDevice* manager);

  TorvaneDeviceHandle(const TorvaneDeviceHandle&) = delete;
  TorvaneDeviceHandle& operator=(const TorvaneDeviceHandle&) = delete;

  // On the creating thread: removes the handle from the thread's map and deletes it.
  void DestroyHandle();

  FrameDeviceHandle* frame_device_handle() { return &frame_handle_; }
  OscDeviceHandle* osc_device_handle() { return &osc_handle_; }
  // `index` 0-7; null (with a failed debug check) outside.
  Sja1000DeviceHandle* sja1000_device_handle(int index);
  // `index` 0-1; null (with a failed debug check) outside.
  WaveDeviceHandle* wave_device_handle(int index);

  void StartAll();
  void StopAll();
  void StartFrame();
  void StopFrame();
  bool IsFrameStart();
  void StartWave();
  void StopWave();
  bool IsWaveStart();
  void StartOsc();
  void StopOsc();
  bool IsOscRunning();
  scoped_refptr<TorvaneDeviceRunner::FrameQueueType> FrameQueue();
  scoped_refptr<TorvaneDeviceRunner::WaveQueueType> WaveQueue();
  void AddOscObserver(ThreadedLoopRun::Observer* observer);
  void RemoveOscObserver(ThreadedLoopRun::Observer* observer);

  TorvaneDevice* device() const { return device_.get(); }

 private:
  TorvaneDeviceHandle(TorvaneDevice* manager, bool observe);
  ~TorvaneDeviceHandle() override;

  TorvaneDeviceRunner* GetRunner();
  // Notification 5 from the device: the handle ends itself.
  void Observe(int type, const common::NotificationSource& source, const common::NotificationDetails& details) override;

  const bool observe_;
  common::NotificationRegistrar registrar_;
  scoped_refptr<TorvaneDevice> device_;
  FrameDeviceHandle frame_handle_;
  std::array<std::unique_ptr<Sja1000DeviceHandle>, kSja1000DeviceCount> sja1000_handles_;
  OscDeviceHandle osc_handle_;
  std::array<std::unique_ptr<WaveDeviceHandle>, kWaveDeviceCount> wave_handles_;
};

}  // namespace torvane
