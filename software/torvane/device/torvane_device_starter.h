// How a host program brings the device layer up and down from another thread: every operation
// runs on the device thread while the caller waits.
//
// One starter per process, used from one thread (the host's main thread); its fields are
// written on the device thread and read by the caller after the wait. When the device thread
// refuses a call (it is not running), the operation returns at once and changes nothing.
#pragma once

#include <memory>

#include "platform/base/export.h"
#include "platform/base/task_runner.h"
#include "torvane/device/device_error.h"
#include "torvane/device/sync_call.h"

namespace base {
class DictionaryValue;
}  // namespace base

namespace torvane {

class TORVANE_EXPORT TorvaneDeviceStarter {
 public:
  TorvaneDeviceStarter(scoped_refptr<base::SingleThreadTaskRunner> task_runner, bool simulate);
  // Closes the boards when they were opened and destroys the device object, on the device
  // thread; nothing runs there when no device was created.
  ~TorvaneDeviceStarter();
  TorvaneDeviceStarter(const TorvaneDeviceStarter&) = delete;
  TorvaneDeviceStarter& operator=(const TorvaneDeviceStarter&) = delete;

  // Create the device object with the default configuration, or a deep copy of `config` (the
  // caller keeps it); no board is opened.
  void Create();
  void CreateWithConfig(const base::DictionaryValue* config);
  // The same, then open the boards and write every channel's registers; the result of that.
  device::Error CreateAndInit();
  device::Error CreateAndInitWithConfig(const base::DictionaryValue* config);
  // Closes and destroys what was created; the destructor then does nothing more.
  void Destroy();

  device::Error error() const { return error_; }
  bool created() const { return create_; }
  bool initialised() const { return initialised_; }

 private:
  void CreateImpl(bool init, std::unique_ptr<base::DictionaryValue> config);
  void InitImpl();
  void DestroyImpl();

  SyncCall sync_call_;
  device::Error error_ = device::OK;
  bool create_ = false;
  bool initialised_ = false;
  const bool simulate_;
};

}  // namespace torvane
