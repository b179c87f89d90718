#include "torvane/device/pcie_port/pcie_dsp_port.h"

#include "platform/base/logging.h"

namespace torvane {

PCIEDspPort::PCIEDspPort() {
  os::HMODULE dsq_lib_ = os::LoadLibrary("tvdsplib.dll");
  FATAL_CHECK(dsq_lib_);
  core_.TakeTable(dsq_lib_, reinterpret_cast<TvQueryInterfaceFn>(os::GetProcAddress(dsq_lib_, kTvQueryInterfaceName)),
                  kTvDspInterfaceVersion);
}

PCIEDspPort::PCIEDspPort(TvQueryInterfaceFn query) { core_.TakeTable(nullptr, query, kTvDspInterfaceVersion); }

PCIEDspPort::~PCIEDspPort() = default;

device::Error PCIEDspPort::RegRead(PCIEAddr addr, PCIEMode mode, uint8_t* buffer, uint32_t size) {
  DEBUG_CHECK(CHECK_HANDLE(core_.handle()));
  CheckRegisterSize(mode, size);
  RegisterAccess access{mode, addr.bar, addr.offset};
  return MapLibraryResult(core_.table()->TvRead(core_.handle(), &access, size, buffer));
}

device::Error PCIEDspPort::RegWrite(PCIEAddr addr, PCIEMode mode, const uint8_t* buffer, uint32_t size) {
  DEBUG_CHECK(CHECK_HANDLE(core_.handle()));
  CheckRegisterSize(mode, size);
  RegisterAccess access{mode, addr.bar, addr.offset};
  return MapLibraryResult(core_.table()->TvWrite(core_.handle(), &access, size, buffer));
}

device::Error PCIEDspPort::RegReadUint32(PCIEAddr addr, uint32_t* value) {
  return RegRead(addr, PCIE_MODE_32, reinterpret_cast<uint8_t*>(value), 4);
}

device::Error PCIEDspPort::RegWriteUint32(PCIEAddr addr, uint32_t value) {
  return RegWrite(addr, PCIE_MODE_32, reinterpret_cast<const uint8_t*>(&value), 4);
}

device::Error PCIEDspPort::DmaRead(uint32_t port, uint32_t timeout_ms, uint8_t* buffer, uint32_t size,
                                   uint32_t* transferred) {
  DEBUG_CHECK(CHECK_HANDLE(core_.handle()));
  DEBUG_CHECK(size % 4 == 0);
  DEBUG_CHECK(buffer);
  DmaRequest request{timeout_ms, port};
  uint32_t count = size;
  device::Error error = MapLibraryResult(core_.table()->TvDmaRead(core_.handle(), &request, &count, buffer));
  if (transferred != nullptr) *transferred = count;
  return error;
}

device::Error PCIEDspPort::DmaWrite(uint32_t port, uint32_t timeout_ms, const uint8_t* buffer, uint32_t size,
                                    uint32_t* transferred) {
  FATAL_CHECK(CHECK_HANDLE(core_.handle()));
  FATAL_CHECK(size % 4 == 0);
  DmaRequest request{timeout_ms, port};
  uint32_t count = size;
  device::Error error = MapLibraryResult(core_.table()->TvDmaWrite(core_.handle(), &request, &count, buffer));
  if (transferred != nullptr) *transferred = count;
  return error;
}

device::Error PCIEDspPort::DmaReadAsync(uint32_t port, uint32_t timeout_ms, uint8_t* buffer, uint32_t size,
                                        os::OVERLAPPED* overlapped) {
  DEBUG_CHECK(CHECK_HANDLE(core_.handle()));
  DEBUG_CHECK(size % 4 == 0);
  DEBUG_CHECK(buffer);
  DEBUG_CHECK(overlapped);
  DmaRequest request{timeout_ms, port};
  return MapLibraryResult(core_.table()->TvDmaReadAsync(core_.handle(), &request, size, buffer, overlapped));
}

device::Error PCIEDspPort::DmaReadResult(uint32_t* transferred, os::OVERLAPPED* overlapped) {
  DEBUG_CHECK(CHECK_HANDLE(core_.handle()));
  DEBUG_CHECK(overlapped);
  return MapLibraryResult(core_.table()->TvGetAsyncResult(core_.handle(), transferred, overlapped));
}

os::HANDLE PCIEDspPort::InnerHandle() {
  DEBUG_CHECK(CHECK_HANDLE(core_.handle()));
  return core_.table()->TvGetHandle(core_.handle());
}

}  // namespace torvane
