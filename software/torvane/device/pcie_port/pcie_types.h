// Argument types of the device layer's PCIe ports and the mapping of access-library results
// onto device errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/os/dynamic_library.h"
#include "torvane/device/device_error.h"
#include "torvane/device/driver_tables.h"

namespace torvane {

// A register address: BAR number and byte offset in it.
struct PCIEAddr {
  uint32_t bar;
  uint32_t offset;
};

// Access width per register (the RegisterAccess Mode).
enum PCIEMode : uint32_t {
  PCIE_MODE_8 = kRegisterMode8,
  PCIE_MODE_16 = kRegisterMode16,
  PCIE_MODE_32 = kRegisterMode32,
};

// 0 -> OK; 1 short transfer -> ERR_UNKNOWN; 2 invalid parameter -> ERR_INVAILD_VALUE;
// 3 -> ERR_PCIE_DEVICE; 4 -> ERR_PCIE_SYSTEM; 5 -> ERR_PCIE_RESOURCES; 6 -> ERR_DEVICE_TIMEOUT;
// 7 -> ERR_ABORT. A code the libraries do not define fails a debug check and maps to
// ERR_UNKNOWN: no failure is ever reported as success.
device::Error MapLibraryResult(uint32_t result);

// The access libraries the ports load from the program folder.
inline constexpr char kDaqLibrary[] = "tvdaqlib.dll";
inline constexpr char kDspLibrary[] = "tvdsplib.dll";

// A handle from TvOpen that names a board.
#define CHECK_HANDLE(handle) TvHandleValid(handle)

// Every slot of a filled table must be set; a null entry ends the process.
void CheckTableEntries(const void* table, size_t size);

// Size rules of a register access in `mode`; fatal when broken.
void CheckRegisterSize(PCIEMode mode, uint32_t size);

// What both ports share: the library, board handle and table, opening and closing the board,
// and register access.
template <typename Table>
class PCIEPortCore {
 public:
  PCIEPortCore(const PCIEPortCore&) = delete;
  PCIEPortCore& operator=(const PCIEPortCore&) = delete;

  // Opening an open port closes the old board handle first. ERR_DEVICE_OPEN when no board.
  device::Error Open();
  void Close();
  bool IsOpen() const { return CHECK_HANDLE(handle_); }

  // One register access of `size` bytes on the board.
  device::Error RegRead(PCIEAddr addr, PCIEMode mode, uint8_t* buffer, uint32_t size);
  device::Error RegWrite(PCIEAddr addr, PCIEMode mode, const uint8_t* buffer, uint32_t size);

 protected:
  // What a register access on a closed port ends in: a debug check, or the process.
  enum class ClosedPort { kDebugCheck, kFatal };

  explicit PCIEPortCore(ClosedPort closed) : closed_(closed), table_(std::make_unique<Table>()) {}
  ~PCIEPortCore();

  // Without a test's `query`, loads `library` and takes the table it exports; a missing library
  // ends the process with a check named `check_name` (the port's own name for its library).
  void LoadTable(TvQueryInterfaceFn query, const char* library, const char* check_name, uint32_t version);
  // Fills the table from `query`, or without one from the QueryInterface `module` exports; fatal
  // when there is none, it refuses the version or leaves a slot empty.
  void TakeTable(os::HMODULE module, TvQueryInterfaceFn query, uint32_t version);

  TvHandle handle() const { return handle_; }
  Table* table() const { return table_.get(); }

 private:
  // The checks of an access; its record.
  RegisterAccess StartAccess(PCIEAddr addr, PCIEMode mode, uint32_t size) const;

  const ClosedPort closed_;
  os::HMODULE module_ = nullptr;
  TvHandle handle_ = kNoBoardHandle;
  std::unique_ptr<Table> table_;
};

// Tests: ports built without a table of their own (and the firmware exports) take it from this
// QueryInterface instead of loading the access library; null loads the library again.
void SetDaqQueryInterfaceForTesting(TvQueryInterfaceFn query);
void SetDspQueryInterfaceForTesting(TvQueryInterfaceFn query);
TvQueryInterfaceFn DaqQueryInterfaceForTesting();
TvQueryInterfaceFn DspQueryInterfaceForTesting();

// A QueryInterface of a DSP library that is not there: every board operation fails, TvOpen
// finds no board (ERR_DEVICE_OPEN).
uint32_t AbsentDspQueryInterface(uint32_t version, void* table);

}  // namespace torvane
