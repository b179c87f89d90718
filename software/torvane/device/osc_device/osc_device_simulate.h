// The oscilloscope front end of the simulated board: reads back what the oscilloscope device
// wrote into the simulated register image and synthesises a capture that honours it, a sine
// on CAN-H and a square wave on CAN-L that drift by 900 time units per whole second.
//
// Owned by the simulated delegate and used on the device thread; the register image is the
// delegate's and outlives it. Its own settings start from the default "OscDevice"
// configuration.
#pragma once

#include <cstdint>

#include "platform/base/time.h"
#include "torvane/device/osc_device/osc_device_property.h"
#include "torvane/device/osc_device/osc_types.h"

namespace torvane {
namespace device {
class TorvaneDeviceRegisterGroup;
}  // namespace device

class SimulatedOscFrontEnd : public OscDeviceProperty {
 public:
  // Hooks the image's trigger-status block so that every read sees the trigger fired. The
  // elapsed time is told by `clock` (not owned, must outlive it; null: the real one).
  SimulatedOscFrontEnd(device::TorvaneDeviceRegisterGroup* image, DeviceType type,
                       const base::TickClock* clock = nullptr);
  ~SimulatedOscFrontEnd() override;

  // Fills `size` bytes with one capture: size / 2 samples per input, interleaved, CAN-L first.
  // A null buffer or a size below 1 is a debug check and writes nothing; an odd size is a debug
  // check and leaves the last byte alone.
  void Generate(uint8_t* buffer, int size);

 private:
  void ReadSettings();

  device::TorvaneDeviceRegisterGroup* image_;
  const base::TickClock* clock_;
  base::TimeTicks start_;
  DeviceType type_;
};

}  // namespace torvane
