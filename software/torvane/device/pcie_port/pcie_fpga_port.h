// The device layer's port to the acquisition (FPGA) board over the acquisition access
// library's function table; owned by the hardware device delegate.
//
// The constructor loads "tvdaqlib.dll" from the program folder and takes its table; a missing
// library or table entry ends the process, as does any operation on a closed board or a
// register or DMA size that breaks the access rules. One owner calls it, on the device
// thread; it has no lock.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/os/dynamic_library.h"
#include "torvane/device/pcie_port/pcie_types.h"

namespace torvane {

class PCIEFpgaPort : public PCIEPortCore<TvDaqInterface> {
 public:
  PCIEFpgaPort();
  // Tests: the table comes from `query` instead of the library.
  explicit PCIEFpgaPort(TvQueryInterfaceFn query);
  ~PCIEFpgaPort();

  // DMA read of `size` bytes (a multiple of 4) from board address `board_addr`.
  device::Error DmaRead(uint32_t board_addr, uint32_t timeout_ms, uint8_t* buffer, uint32_t size);
  // Carried out by nobody: logs "NOT IMPLEMENTED" and returns OK without touching the board.
  device::Error Reserved(uint32_t a, uint32_t b);
};

}  // namespace torvane
