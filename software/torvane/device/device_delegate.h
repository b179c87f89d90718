// How every device of the acquisition board (frame device, SJA1000 and wave channels,
// oscilloscope) reaches the board: register block reads and writes in BAR 2, the sample-port
// stream and DMA reads of the frame ring.
//
// Owned by the device object for its lifetime and called only on the device thread; it has no
// lock. Every operation returns a device error (OK = 0). Register and stream sizes are
// multiples of 4 bytes (whole 32-bit registers).
#pragma once

#include <cstdint>

#include "torvane/device/device_error.h"

namespace torvane {

class DeviceDelegate {
 public:
  virtual device::Error Open() = 0;
  virtual device::Error Close() = 0;
  // Carried out by no implementation; no device calls it.
  virtual device::Error Reserved(uint32_t a, uint32_t b) = 0;
  // Writes `size` bytes of an image to BAR 2 at `address`.
  virtual device::Error WriteRegisters(uint32_t address, const uint8_t* data, uint32_t size) = 0;
  // Reads `size` bytes from BAR 2 at `address` into an image.
  virtual device::Error ReadRegisters(uint32_t address, uint8_t* data, uint32_t size) = 0;
  // Reads `count` bytes of the oscilloscope's sample port into `buffer`.
  virtual device::Error ReadStream(uint8_t* buffer, uint32_t count) = 0;
  // DMA read of `size` bytes at board address `address` (the frame ring).
  virtual device::Error DmaRead(uint32_t address, uint8_t* buffer, uint32_t size) = 0;
  // Releases whatever the delegate bound to the calling thread; no device calls it.
  virtual void DetachFromThread() = 0;
  virtual ~DeviceDelegate() = default;
};

}  // namespace torvane
