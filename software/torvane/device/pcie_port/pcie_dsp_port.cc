#include "torvane/device/pcie_port/pcie_dsp_port.h"

#include "platform/base/logging.h"

namespace torvane {

PCIEDspPort::PCIEDspPort() {
  const TvQueryInterfaceFn query = DspQueryInterfaceForTesting();
  const os::HMODULE dsq_lib_ = query == nullptr ? os::LoadLibrary("tvdsplib.dll") : nullptr;
  if (query == nullptr) FATAL_CHECK(dsq_lib_);  // the check names the port's library
  core_.TakeTable(dsq_lib_, query, kTvDspInterfaceVersion);
}

PCIEDspPort::PCIEDspPort(TvQueryInterfaceFn query) { core_.TakeTable(nullptr, query, kTvDspInterfaceVersion); }

PCIEDspPort::~PCIEDspPort() = default;

device::Error PCIEDspPort::RegRead(PCIEAddr addr, PCIEMode mode, uint8_t* buffer, uint32_t size) {
  return core_.RegRead(addr, mode, buffer, size, PCIEPortCore<TvDspInterface>::ClosedPort::kDebugCheck);
}

device::Error PCIEDspPort::RegWrite(PCIEAddr addr, PCIEMode mode, const uint8_t* buffer, uint32_t size) {
  return core_.RegWrite(addr, mode, buffer, size, PCIEPortCore<TvDspInterface>::ClosedPort::kDebugCheck);
}

device::Error PCIEDspPort::RegReadUint32(PCIEAddr addr, uint32_t* value) {
  return RegRead(addr, PCIE_MODE_32, reinterpret_cast<uint8_t*>(value), 4);
}

device::Error PCIEDspPort::RegWriteUint32(PCIEAddr addr, uint32_t value) {
  return RegWrite(addr, PCIE_MODE_32, reinterpret_cast<const uint8_t*>(&value), 4);
}

device::Error PCIEDspPort::DmaRead(uint32_t port, uint32_t timeout_ms, uint8_t* buffer, uint32_t size,
                                   uint32_t* transferred) {
  const TvHandle handle_ = core_.handle();
  DEBUG_CHECK(CHECK_HANDLE(handle_));
  DEBUG_CHECK(size % 4 == 0);
  DEBUG_CHECK(buffer);
  DmaRequest request{timeout_ms, port};
  uint32_t count = size;
  device::Error error = MapLibraryResult(core_.table()->TvDmaRead(handle_, &request, &count, buffer));
  if (transferred != nullptr) *transferred = count;
  return error;
}

device::Error PCIEDspPort::DmaWrite(uint32_t port, uint32_t timeout_ms, const uint8_t* buffer, uint32_t size,
                                    uint32_t* transferred) {
  const TvHandle handle_ = core_.handle();
  FATAL_CHECK(CHECK_HANDLE(handle_));
  FATAL_CHECK(size % 4 == 0);
  DmaRequest request{timeout_ms, port};
  uint32_t count = size;
  device::Error error = MapLibraryResult(core_.table()->TvDmaWrite(handle_, &request, &count, buffer));
  if (transferred != nullptr) *transferred = count;
  return error;
}

device::Error PCIEDspPort::DmaReadAsync(uint32_t port, uint32_t timeout_ms, uint8_t* buffer, uint32_t size,
                                        os::OVERLAPPED* overlapped) {
  const TvHandle handle_ = core_.handle();
  DEBUG_CHECK(CHECK_HANDLE(handle_));
  DEBUG_CHECK(size % 4 == 0);
  DEBUG_CHECK(buffer);
  DEBUG_CHECK(overlapped);
  DmaRequest request{timeout_ms, port};
  return MapLibraryResult(core_.table()->TvDmaReadAsync(handle_, &request, size, buffer, overlapped));
}

device::Error PCIEDspPort::DmaReadResult(uint32_t* transferred, os::OVERLAPPED* overlapped) {
  const TvHandle handle_ = core_.handle();
  DEBUG_CHECK(CHECK_HANDLE(handle_));
  DEBUG_CHECK(overlapped);
  return MapLibraryResult(core_.table()->TvGetAsyncResult(handle_, transferred, overlapped));
}

os::HANDLE PCIEDspPort::InnerHandle() {
  const TvHandle handle_ = core_.handle();
  DEBUG_CHECK(CHECK_HANDLE(handle_));
  return core_.table()->TvGetHandle(handle_);
}

}  // namespace torvane
