#include "torvane/device/pcie_port/pcie_fpga_port.h"

#include "platform/base/logging.h"

namespace torvane {

PCIEFpgaPort::PCIEFpgaPort() {
  const TvQueryInterfaceFn query = DaqQueryInterfaceForTesting();
  const os::HMODULE daq_lib_ = query == nullptr ? os::LoadLibrary("tvdaqlib.dll") : nullptr;
  if (query == nullptr) FATAL_CHECK(daq_lib_);  // the check names the port's library
  core_.TakeTable(daq_lib_, query, kTvDaqInterfaceVersion);
}

PCIEFpgaPort::PCIEFpgaPort(TvQueryInterfaceFn query) { core_.TakeTable(nullptr, query, kTvDaqInterfaceVersion); }

PCIEFpgaPort::~PCIEFpgaPort() = default;

device::Error PCIEFpgaPort::RegRead(PCIEAddr addr, PCIEMode mode, uint8_t* buffer, uint32_t size) {
  return core_.RegRead(addr, mode, buffer, size, PCIEPortCore<TvDaqInterface>::ClosedPort::kFatal);
}

device::Error PCIEFpgaPort::RegWrite(PCIEAddr addr, PCIEMode mode, const uint8_t* buffer, uint32_t size) {
  return core_.RegWrite(addr, mode, buffer, size, PCIEPortCore<TvDaqInterface>::ClosedPort::kFatal);
}

device::Error PCIEFpgaPort::DmaRead(uint32_t board_addr, uint32_t timeout_ms, uint8_t* buffer, uint32_t size) {
  const TvHandle handle_ = core_.handle();
  FATAL_CHECK(CHECK_HANDLE(handle_));
  FATAL_CHECK(size % 4 == 0);
  DmaRequest request{timeout_ms, board_addr};
  return MapLibraryResult(core_.table()->TvDmaRead(handle_, &request, size, buffer));
}

device::Error PCIEFpgaPort::Reserved(uint32_t /*a*/, uint32_t /*b*/) {
  LOG(ERROR) << "NOT IMPLEMENTED";
  return device::OK;
}

}  // namespace torvane
