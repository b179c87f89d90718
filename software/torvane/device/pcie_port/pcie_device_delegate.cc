/*
 * Forwards each delegate operation to a PCIEFpgaPort it owns. Register reads and writes become
 * 32-bit accesses in the register BAR, stream reads become repeated four-byte reads of one fixed
 * port address, and DMA reads use a fixed time-out. Open, Reserved and the register calls return
 * the port's result. Close reports OK whatever the port does.
 */
#include "torvane/device/pcie_port/pcie_device_delegate.h"

#include <utility>

#include "platform/base/logging.h"
#include "torvane/device/register/board_bars.h"

namespace torvane {

namespace {

// Passed with every DmaRead as its time-out in milliseconds.
constexpr uint32_t kDmaTimeoutMs = 1000;
// Width of one stream access; ReadStream counts must be a multiple of it.
constexpr uint32_t kStreamAccessBytes = 4;

}  // namespace

PCIEDeviceDelegate::PCIEDeviceDelegate() : port_(std::make_unique<PCIEFpgaPort>()) {}

PCIEDeviceDelegate::PCIEDeviceDelegate(std::unique_ptr<PCIEFpgaPort> port) : port_(std::move(port)) {
  // A null port ends the process here rather than at the first access.
  FATAL_CHECK(port_);
}

PCIEDeviceDelegate::~PCIEDeviceDelegate() = default;

device::Error PCIEDeviceDelegate::Open() { return port_->Open(); }

device::Error PCIEDeviceDelegate::Close() {
  port_->Close();
  return device::OK;
}

device::Error PCIEDeviceDelegate::Reserved(uint32_t a, uint32_t b) { return port_->Reserved(a, b); }

device::Error PCIEDeviceDelegate::WriteRegisters(uint32_t address, const uint8_t* data, uint32_t size) {
  return port_->RegWrite({device::kRegisterBar, address}, PCIE_MODE_32, data, size);
}

device::Error PCIEDeviceDelegate::ReadRegisters(uint32_t address, uint8_t* data, uint32_t size) {
  return port_->RegRead({device::kRegisterBar, address}, PCIE_MODE_32, data, size);
}

device::Error PCIEDeviceDelegate::ReadStream(uint8_t* buffer, uint32_t count) {
  // A partial last access would write past the buffer.
  if (!DEBUG_CHECK(count % kStreamAccessBytes == 0)) return device::ERR_INVAILD_VALUE;
  // Every pass reads the same port address and advances only in the buffer: a count of 12 makes
  // three reads into offsets 0, 4 and 8. A count of 0 makes no access and returns OK.
  for (uint32_t done = 0; done < count; done += kStreamAccessBytes) {
    const device::Error error = port_->RegRead({device::kStreamBar, device::kStreamPortAddress}, PCIE_MODE_32,
                                               buffer + done, kStreamAccessBytes);
    // Bytes read before the failing access stay in the buffer.
    if (error != device::OK) return error;
  }
  return device::OK;
}

device::Error PCIEDeviceDelegate::DmaRead(uint32_t address, uint8_t* buffer, uint32_t size) {
  return port_->DmaRead(address, kDmaTimeoutMs, buffer, size);
}

}  // namespace torvane
