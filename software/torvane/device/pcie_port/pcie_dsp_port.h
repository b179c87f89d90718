// The device layer's port to the DSP board over the DSP access library's function table.
//
// The constructor loads "tvdsplib.dll" from the program folder and takes its table; a missing
// library or table entry ends the process (the hardware path cannot run without it). Every
// board operation returns a device error (OK = 0). One owner calls it, from one thread at a
// time; it has no lock.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/os/dynamic_library.h"
#include "platform/os/handle.h"
#include "torvane/device/pcie_port/pcie_types.h"

namespace os {
struct OVERLAPPED;
}

namespace torvane {

class PCIEDspPort : public PCIEPortCore<TvDspInterface> {
 public:
  PCIEDspPort();
  // Tests: the table comes from `query` instead of the library.
  explicit PCIEDspPort(TvQueryInterfaceFn query);
  ~PCIEDspPort();

  device::Error RegReadUint32(PCIEAddr addr, uint32_t* value);
  device::Error RegWriteUint32(PCIEAddr addr, uint32_t value);
  // `transferred`, when given, receives the bytes moved. Sizes are multiples of 4.
  device::Error DmaRead(uint32_t port, uint32_t timeout_ms, uint8_t* buffer, uint32_t size,
                        uint32_t* transferred = nullptr);
  device::Error DmaWrite(uint32_t port, uint32_t timeout_ms, const uint8_t* buffer, uint32_t size,
                         uint32_t* transferred = nullptr);
  // The record and the buffer must stay valid until the read has completed.
  device::Error DmaReadAsync(uint32_t port, uint32_t timeout_ms, uint8_t* buffer, uint32_t size,
                             os::OVERLAPPED* overlapped);
  device::Error DmaReadResult(uint32_t* transferred, os::OVERLAPPED* overlapped);
  // The board's file handle, for a completion port.
  os::HANDLE InnerHandle();
};

}  // namespace torvane
