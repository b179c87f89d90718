/*
 * Supplies the maker that builds a starter wrapping torvane::TorvaneDeviceStarter with the IO
 * thread's proxy and the simulate flag; CreateAndInit passes straight to it, and destroying the
 * wrapper destroys the starter.
 */
#include "TorvaneApp/TorvaneApp/bridges/device_layer_starter.h"

#include <memory>

#include "platform/base/task_runner.h"
#include "torvane/device/torvane_device_starter.h"

namespace {

class StarterOfTheDeviceLayer : public DeviceLayerStarter {
 public:
  StarterOfTheDeviceLayer(scoped_refptr<base::MessageLoopProxy> io, bool simulate) : starter_(io, simulate) {}
  int CreateAndInit() override { return starter_.CreateAndInit(); }

 private:
  torvane::TorvaneDeviceStarter starter_;
};

}  // namespace

DeviceLayerStarterMaker DeviceLayerStarterFactory() {
  return [](scoped_refptr<base::MessageLoopProxy> io, bool simulate) -> std::unique_ptr<DeviceLayerStarter> {
    return std::make_unique<StarterOfTheDeviceLayer>(io, simulate);
  };
}
