/*
 * Gives the device layer access to the acquisition board through PCIEPortCore's function table,
 * which is filled from the acquisition library or a test's QueryInterface. A closed port is fatal
 * for register access and DMA, and DMA returns only the mapped error, with no transferred count.
 */
#include "torvane/device/pcie_port/pcie_fpga_port.h"

#include "platform/base/logging.h"

namespace torvane {

// kFatal makes any register access on a closed port end the process.
PCIEFpgaPort::PCIEFpgaPort() : PCIEPortCore(ClosedPort::kFatal) {
  LoadTable(DaqQueryInterfaceForTesting(), kDaqLibrary, "daq_lib_", kTvDaqInterfaceVersion);
}

PCIEFpgaPort::PCIEFpgaPort(TvQueryInterfaceFn query) : PCIEPortCore(ClosedPort::kFatal) {
  TakeTable(nullptr, query, kTvDaqInterfaceVersion);
}

PCIEFpgaPort::~PCIEFpgaPort() = default;

device::Error PCIEFpgaPort::DmaRead(uint32_t board_addr, uint32_t timeout_ms, uint8_t* buffer, uint32_t size) {
  const TvHandle handle_ = handle();
  FATAL_CHECK(CHECK_HANDLE(handle_));
  FATAL_CHECK(size % 4 == 0);
  DmaRequest request{timeout_ms, board_addr};
  // The size is passed by value, so no byte count comes back.
  return MapLibraryResult(table()->TvDmaRead(handle_, &request, size, buffer));
}

device::Error PCIEFpgaPort::Reserved(uint32_t /*a*/, uint32_t /*b*/) {
  LOG(ERROR) << "NOT IMPLEMENTED";
  return device::OK;
}

}  // namespace torvane
