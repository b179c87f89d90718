// A device delegate for tests over the simulated board: every register write is logged, one
// address can be made to fail, and the trigger can be held back.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "torvane/device/simulate_device_delegate.h"

namespace fake {

// Opens the simulated device in the constructor and closes it in the destructor, so it stays open
// for the object's whole life.
class RecordingDelegate : public torvane::SimulateDeviceDelegate {
 public:
  explicit RecordingDelegate(const base::TickClock* clock = nullptr) : SimulateDeviceDelegate(1, clock) { Open(); }
  ~RecordingDelegate() override { Close(); }

  // The write is logged before the failure check, so a refused write still shows in `writes` but
  // never reaches the simulated image.
  torvane::device::Error WriteRegisters(uint32_t address, const uint8_t* data, uint32_t size) override {
    writes.emplace_back(address, size);
    if (address == failing_addr) return torvane::device::ERR_PCIE_DEVICE;
    return SimulateDeviceDelegate::WriteRegisters(address, data, size);
  }
  torvane::device::Error ReadRegisters(uint32_t address, uint8_t* data, uint32_t size) override {
    if (address == failing_addr) return torvane::device::ERR_PCIE_DEVICE;
    const torvane::device::Error error = SimulateDeviceDelegate::ReadRegisters(address, data, size);
    // Only reads of the trigger status base are counted; with `hold_trigger` set, bit 0 of the
    // first byte read is cleared after the simulated read.
    if (address == torvane::device::TriggerStatusRegister::kBase) {
      ++trigger_polls;
      if (hold_trigger) data[0] &= ~1u;
    }
    return error;
  }
  torvane::device::Error ReadStream(uint8_t* buffer, uint32_t count) override {
    ++captures;
    return SimulateDeviceDelegate::ReadStream(buffer, count);
  }

  // Reads the register image directly, so nothing is logged, counted or failed; bytes 01 02 03 04
  // assemble little-endian to 0x04030201.
  uint32_t Reg32(uint32_t address) {
    uint8_t b[4] = {};
    image().Read(address, b, 4);
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  }
  // Reads the aligned word and shifts by the byte's lane: address 0x13 reads word 0x10 and shifts
  // right by 24.
  uint8_t Reg8(uint32_t address) { return static_cast<uint8_t>(Reg32(address & ~3u) >> (8 * (address & 3))); }

  std::vector<std::pair<uint32_t, uint32_t>> writes;  // address, size
  uint32_t failing_addr = 0xFFFFFFFF;
  bool hold_trigger = false;
  int trigger_polls = 0;
  int captures = 0;
};

}  // namespace fake
