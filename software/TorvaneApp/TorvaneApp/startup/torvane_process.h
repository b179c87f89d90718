// TorvaneProcess: the front panel's process object. It sets up logging, marks the user-interface
// thread for the message-loop bridge, owns the four common threads (ids 0-3, 3 = IO) as their
// manager and delegate, and brings the device layer up on thread 3 through a starter that a
// factory makes (tests put in their own). One per process; created, initialised and destroyed
// on the user-interface thread; InitThread and CleanUpThread run on their own common thread.
#pragma once

#include <functional>
#include <memory>

#include "TorvaneApp/TorvaneApp/bridges/device_layer_starter.h"
#include "platform/base/ref_counted.h"
#include "platform/common/common_thread.h"
#include "platform/common/common_thread_manager.h"

namespace base {
class MessageLoopProxy;
class TickClock;
}  // namespace base
namespace common {
class NotificationService;
}  // namespace common
namespace torvane::device {
class ScopedDeviceError;
}  // namespace torvane::device

class TorvaneProcess : public common::CommonThreadManager, public common::CommonThreadDelegate {
 public:
  using StarterFactory = DeviceLayerStarterMaker;

  // Registers itself as the process's object (a second one only logs) and the delegate of
  // common threads 0-3.
  TorvaneProcess();
  ~TorvaneProcess() override;

  // The registered object; null (logged) before one exists.
  static TorvaneProcess* Get();
  // Deletes the registered object; logs when there is none.
  static void StartDestroy();
  // The factory of the device layer's starter; null: no device layer.
  static void SetStarterFactory(StarterFactory factory);

  // Logging ("TorvaneApp.log" in the current folder, made anew), the thread mark, the common
  // threads, the "Simulate" switch and the device layer. `clock` (may be null) runs the threads'
  // loops, for tests.
  void Init(const base::TickClock* clock = nullptr);

  // common::CommonThreadManager
  void MessageLoopStart() override;
  void MessageLoopQuit() override;
  // common::CommonThreadDelegate
  void InitThread(int id) override;
  void CleanUpThread(int id) override;

  bool simulate() const { return simulate_; }

 private:
  struct ThreadResources {
    common::NotificationService* notification_service = nullptr;
    torvane::device::ScopedDeviceError* device_error = nullptr;
  };
  ThreadResources resources_[common::CommonThread::ID_COUNT];
  std::unique_ptr<DeviceLayerStarter> starter_;
  bool simulate_ = false;
  bool registered_ = false;
};
