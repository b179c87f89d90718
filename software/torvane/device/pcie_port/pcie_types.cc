#include "torvane/device/pcie_port/pcie_types.h"

#include "platform/base/logging.h"

namespace torvane {

device::Error MapLibraryResult(uint32_t result) {
  switch (result) {
    case kTvSuccess:
      return device::OK;
    case kTvShortTransfer:
      return device::ERR_UNKNOWN;
    case kTvInvalidParameter:
      DEBUG_CHECK(false);
      return device::ERR_INVAILD_VALUE;
    case kTvSystemError:
      return device::ERR_PCIE_DEVICE;
    case kTvNoEvent:
      return device::ERR_PCIE_SYSTEM;
    case kTvNoResources:
      return device::ERR_PCIE_RESOURCES;
    case kTvTimeout:
      return device::ERR_DEVICE_TIMEOUT;
    case kTvAborted:
      return device::ERR_ABORT;
    default:
      DEBUG_CHECK(false);
      return device::ERR_UNKNOWN;
  }
}

void CheckTableEntries(const void* table, size_t size) { FATAL_CHECK(TvTableComplete(table, size)); }

template <typename Table>
PCIEPortCore<Table>::~PCIEPortCore() {
  Close();
  table_.reset();
  if (module_ != nullptr) os::FreeLibrary(module_);
}

template <typename Table>
void PCIEPortCore<Table>::TakeTable(os::HMODULE module, TvQueryInterfaceFn query, uint32_t version) {
  module_ = module;
  FATAL_CHECK(query);
  uint32_t ret = query(version, table_.get());
  FATAL_CHECK(ret);
  CheckTableEntries(table_.get(), sizeof(Table));
}

template <typename Table>
device::Error PCIEPortCore<Table>::Open() {
  if (!DEBUG_CHECK(!CHECK_HANDLE(handle_))) Close();
  handle_ = table_->TvOpen();
  if (!CHECK_HANDLE(handle_)) {
    handle_ = kNoBoardHandle;
    return device::ERR_DEVICE_OPEN;
  }
  return device::OK;
}

template <typename Table>
void PCIEPortCore<Table>::Close() {
  if (!CHECK_HANDLE(handle_)) return;
  table_->TvClose(handle_);
  handle_ = kNoBoardHandle;
}

template class PCIEPortCore<TvDaqInterface>;
template class PCIEPortCore<TvDspInterface>;

void CheckRegisterSize(PCIEMode mode, uint32_t size) {
  FATAL_CHECK(size);
  if (mode == PCIE_MODE_16) FATAL_CHECK(size % 2 == 0);
  // The check's text is part of what callers see; keep it as written.
  // clang-format off
  if (mode == PCIE_MODE_32) FATAL_CHECK(size%4 == 0);
  // clang-format on
}

}  // namespace torvane
