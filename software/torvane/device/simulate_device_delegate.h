// The device delegate of the simulated acquisition board: a register image of the whole map
// (register/torvane_device_register_group.h) and the oscilloscope front end that fills the
// sample-port stream.
//
// Device thread only, like every delegate. A second Open, or any other operation while closed,
// ends the process: the device object opens it once and closes it last.
#pragma once

#include <cstdint>

#include "platform/base/export.h"
#include "platform/base/time.h"
#include "torvane/device/device_delegate.h"
#include "torvane/device/osc_device/osc_device_simulate.h"
#include "torvane/device/register/torvane_device_register_group.h"

namespace torvane {

class TORVANE_EXPORT SimulateDeviceDelegate : public DeviceDelegate {
 public:
  // Bytes the frame FIFO reports waiting while the frame decoder is enabled: ten frames.
  static constexpr uint32_t kSimulatedFrameBytes = 400;

  // `flag` is kept for the factory's call and selects nothing. The front end tells time by
  // `clock` (not owned; null: the real one).
  explicit SimulateDeviceDelegate(int flag, const base::TickClock* clock = nullptr);
  ~SimulateDeviceDelegate() override;

  device::Error Open() override;
  device::Error Close() override;
  device::Error Reserved(uint32_t a, uint32_t b) override;
  device::Error WriteRegisters(uint32_t address, const uint8_t* data, uint32_t size) override;
  // The frame FIFO's waiting count follows the decoder's enable bit and the send bit reads as
  // done, then the image answers.
  device::Error ReadRegisters(uint32_t address, uint8_t* data, uint32_t size) override;
  // One simulated capture of `count` bytes.
  device::Error ReadStream(uint8_t* buffer, uint32_t count) override;
  // Transfers nothing.
  device::Error DmaRead(uint32_t address, uint8_t* buffer, uint32_t size) override;
  void DetachFromThread() override;

  device::TorvaneDeviceRegisterGroup& image() { return image_; }

 private:
  device::TorvaneDeviceRegisterGroup image_;
  SimulatedOscFrontEnd front_end_;
  bool opened_ = false;
};

}  // namespace torvane
