/*
 * Simulates the acquisition board for the device object. Register writes and reads go to an
 * in-memory register image, and a few reads first adjust that image so polling code sees progress.
 * Stream reads are filled by the simulated front end, which is built over the same image.
 */
#include "torvane/device/simulate_device_delegate.h"

#include <limits>

#include "platform/base/logging.h"

namespace torvane {

SimulateDeviceDelegate::SimulateDeviceDelegate(int /*flag*/, const base::TickClock* clock)
    : front_end_(&image_, DEVICE_TYPE_2, clock) {}

SimulateDeviceDelegate::~SimulateDeviceDelegate() = default;

device::Error SimulateDeviceDelegate::Open() {
  FATAL_CHECK(!opened_);
  opened_ = true;
  return device::OK;
}

device::Error SimulateDeviceDelegate::Close() {
  FATAL_CHECK(opened_);
  opened_ = false;
  return device::OK;
}

// Accepts and ignores both arguments.
device::Error SimulateDeviceDelegate::Reserved(uint32_t, uint32_t) {
  FATAL_CHECK(opened_);
  return device::OK;
}

device::Error SimulateDeviceDelegate::WriteRegisters(uint32_t address, const uint8_t* data, uint32_t size) {
  FATAL_CHECK(opened_);
  return image_.Write(address, data, size);
}

device::Error SimulateDeviceDelegate::ReadRegisters(uint32_t address, uint8_t* data, uint32_t size) {
  FATAL_CHECK(opened_);
  // Refreshed only on reads of the FIFO's base address; reads at other FIFO offsets see the last
  // value set.
  if (address == device::FrameFifoRegister::kBase) {
    image_.frame_fifo().bytes_waiting.Set(image_.soft_diff().enable.Get() ? kSimulatedFrameBytes : 0);
  } else if (address == device::FpgaSendRegister::kBase + device::FpgaSendRegister::kControl) {
    // Clearing the send bit before the image answers makes every poll of the control register see
    // the send as finished.
    image_.fpga_send().send.Set(false);
  }
  return image_.Read(address, data, size);
}

device::Error SimulateDeviceDelegate::ReadStream(uint8_t* buffer, uint32_t count) {
  FATAL_CHECK(opened_);
  // A count beyond int is no capture size: it reaches the front end as 0, which writes nothing.
  const bool fits = DEBUG_CHECK(count <= static_cast<uint32_t>(std::numeric_limits<int>::max()));
  front_end_.Generate(buffer, fits ? static_cast<int>(count) : 0);
  return device::OK;
}

device::Error SimulateDeviceDelegate::DmaRead(uint32_t, uint8_t*, uint32_t) {
  FATAL_CHECK(opened_);
  return device::OK;
}

void SimulateDeviceDelegate::DetachFromThread() {
  FATAL_CHECK(opened_);
  front_end_.DetachFromThread();
}

}  // namespace torvane
