// The device layer's starter as the process object takes it: the layer comes up on common
// thread 3 (simulated or over the access libraries) and goes down when the starter is destroyed.
#pragma once

#include <functional>
#include <memory>

#include "platform/base/ref_counted.h"

namespace base {
class MessageLoopProxy;
}  // namespace base

// What the process needs of the device layer's starter: bring the layer up on its thread (the
// result is not an error for the application), and take it down when destroyed.
class DeviceLayerStarter {
 public:
  virtual ~DeviceLayerStarter() = default;
  virtual int CreateAndInit() = 0;
};

// Makes the starter on the process's IO thread; tests put in makers of their own.
using DeviceLayerStarterMaker =
    std::function<std::unique_ptr<DeviceLayerStarter>(scoped_refptr<base::MessageLoopProxy> io, bool simulate)>;

// The maker the program installs with TorvaneProcess::SetStarterFactory.
DeviceLayerStarterMaker DeviceLayerStarterFactory();
