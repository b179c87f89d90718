/*
 * Gives the device layer access to the DSP board through a function table shared with
 * PCIEPortCore. The constructors fill that table, either from the DSP access library or from a
 * test's QueryInterface. A register access on a closed port is only a debug check here. Register
 * helpers send one 4-byte access in 32-bit mode. Each DMA call reads the board handle once, checks
 * it, wraps the timeout and port in a DmaRequest, calls the table and maps the library's code to a
 * device error.
 */
#include "torvane/device/pcie_port/pcie_dsp_port.h"

#include "platform/base/logging.h"

namespace torvane {

// When no test QueryInterface is set, this loads kDspLibrary and fills the table from its export.
PCIEDspPort::PCIEDspPort() : PCIEPortCore(ClosedPort::kDebugCheck) {
  LoadTable(DspQueryInterfaceForTesting(), kDspLibrary, "dsq_lib_", kTvDspInterfaceVersion);
}

// No module is kept, so the destructor frees no library; a null `query` ends the process in
// TakeTable.
PCIEDspPort::PCIEDspPort(TvQueryInterfaceFn query) : PCIEPortCore(ClosedPort::kDebugCheck) {
  TakeTable(nullptr, query, kTvDspInterfaceVersion);
}

PCIEDspPort::~PCIEDspPort() = default;

device::Error PCIEDspPort::RegReadUint32(PCIEAddr addr, uint32_t* value) {
  // A 4-byte buffer in PCIE_MODE_32 meets CheckRegisterSize's rule that the size is a multiple of
  // 4.
  return RegRead(addr, PCIE_MODE_32, reinterpret_cast<uint8_t*>(value), 4);
}

device::Error PCIEDspPort::RegWriteUint32(PCIEAddr addr, uint32_t value) {
  return RegWrite(addr, PCIE_MODE_32, reinterpret_cast<const uint8_t*>(&value), 4);
}

device::Error PCIEDspPort::DmaRead(uint32_t port, uint32_t timeout_ms, uint8_t* buffer, uint32_t size,
                                   uint32_t* transferred) {
  // The handle is read once so that the check and the table call see the same value.
  const TvHandle handle_ = handle();
  DEBUG_CHECK(CHECK_HANDLE(handle_));
  DEBUG_CHECK(size % 4 == 0);
  DEBUG_CHECK(buffer);
  DmaRequest request{timeout_ms, port};
  // `count` goes in as the requested size, and whatever the table call leaves in it is reported
  // through `transferred`, even when the call fails.
  uint32_t count = size;
  device::Error error = MapLibraryResult(table()->TvDmaRead(handle_, &request, &count, buffer));
  if (transferred != nullptr) *transferred = count;
  return error;
}

device::Error PCIEDspPort::DmaWrite(uint32_t port, uint32_t timeout_ms, const uint8_t* buffer, uint32_t size,
                                    uint32_t* transferred) {
  const TvHandle handle_ = handle();
  // Unlike DmaRead, these checks are fatal: a closed board or a size that is not a multiple of 4
  // ends the process in every build.
  FATAL_CHECK(CHECK_HANDLE(handle_));
  FATAL_CHECK(size % 4 == 0);
  DmaRequest request{timeout_ms, port};
  uint32_t count = size;
  device::Error error = MapLibraryResult(table()->TvDmaWrite(handle_, &request, &count, buffer));
  if (transferred != nullptr) *transferred = count;
  return error;
}

device::Error PCIEDspPort::DmaReadAsync(uint32_t port, uint32_t timeout_ms, uint8_t* buffer, uint32_t size,
                                        os::OVERLAPPED* overlapped) {
  const TvHandle handle_ = handle();
  DEBUG_CHECK(CHECK_HANDLE(handle_));
  DEBUG_CHECK(size % 4 == 0);
  DEBUG_CHECK(buffer);
  DEBUG_CHECK(overlapped);
  DmaRequest request{timeout_ms, port};
  // `size` is passed by value; the caller collects the outcome later through DmaReadResult with
  // the same OVERLAPPED.
  return MapLibraryResult(table()->TvDmaReadAsync(handle_, &request, size, buffer, overlapped));
}

device::Error PCIEDspPort::DmaReadResult(uint32_t* transferred, os::OVERLAPPED* overlapped) {
  const TvHandle handle_ = handle();
  DEBUG_CHECK(CHECK_HANDLE(handle_));
  DEBUG_CHECK(overlapped);
  // `transferred` goes straight to the library with no null check here.
  return MapLibraryResult(table()->TvGetAsyncResult(handle_, transferred, overlapped));
}

os::HANDLE PCIEDspPort::InnerHandle() {
  const TvHandle handle_ = handle();
  DEBUG_CHECK(CHECK_HANDLE(handle_));
  // With AbsentDspQueryInterface as the table, this is os::INVALID_HANDLE_VALUE.
  return table()->TvGetHandle(handle_);
}

}  // namespace torvane
