// The device delegate of the real acquisition board, over a PCIEFpgaPort (the acquisition
// access library's table). Device thread only, like every delegate.
#pragma once

#include <memory>

#include "torvane/device/device_delegate.h"
#include "torvane/device/pcie_port/pcie_fpga_port.h"

namespace torvane {

class PCIEDeviceDelegate : public DeviceDelegate {
 public:
  // Builds its port, which loads the access library (a missing one ends the process).
  PCIEDeviceDelegate();
  // Tests: over a port of their own.
  explicit PCIEDeviceDelegate(std::unique_ptr<PCIEFpgaPort> port);
  ~PCIEDeviceDelegate() override;

  // ERR_DEVICE_OPEN when no board can be opened.
  device::Error Open() override;
  device::Error Close() override;
  // Logs "NOT IMPLEMENTED"; OK.
  device::Error Reserved(uint32_t a, uint32_t b) override;
  // 32-bit register accesses in BAR 2.
  device::Error WriteRegisters(uint32_t address, const uint8_t* data, uint32_t size) override;
  device::Error ReadRegisters(uint32_t address, uint8_t* data, uint32_t size) override;
  // Reads the port at BAR 3 0x200 four bytes at a time, the address staying put, until
  // `count` bytes are read; stops at the first error. A count that is not a multiple of 4 is
  // refused (ERR_INVAILD_VALUE) before any access.
  device::Error ReadStream(uint8_t* buffer, uint32_t count) override;
  // DMA with a time-out of 1000 ms.
  device::Error DmaRead(uint32_t address, uint8_t* buffer, uint32_t size) override;
  void DetachFromThread() override {}

 private:
  std::unique_ptr<PCIEFpgaPort> port_;
};

}  // namespace torvane
