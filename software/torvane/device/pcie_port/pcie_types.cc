#include "torvane/device/pcie_port/pcie_types.h"

#include <atomic>

#include "platform/base/logging.h"

namespace torvane {

// Debug builds stop on an invalid-parameter code and on any code not listed; release builds return
// an error instead.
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

// TvTableComplete looks at all `size` bytes of the table.
void CheckTableEntries(const void* table, size_t size) { FATAL_CHECK(TvTableComplete(table, size)); }

template <typename Table>
PCIEPortCore<Table>::~PCIEPortCore() {
  Close();
  table_.reset();
  if (module_ != nullptr) os::FreeLibrary(module_);
}

template <typename Table>
void PCIEPortCore<Table>::LoadTable(TvQueryInterfaceFn query, const char* library, const char* check_name,
                                    uint32_t version) {
  os::HMODULE module = nullptr;
  // A test query skips loading, so `module` stays null.
  if (query == nullptr) {
    module = os::LoadLibrary(library);
    // The check is reported under the port's `check_name`, which ends the process.
    if (module == nullptr) logging::ReportFatalCheckFailure(check_name, __FILE__, __LINE__);
  }
  TakeTable(module, query, version);
}

template <typename Table>
void PCIEPortCore<Table>::TakeTable(os::HMODULE module, TvQueryInterfaceFn query, uint32_t version) {
  // The module is stored first so the destructor frees it.
  module_ = module;
  if (query == nullptr && module != nullptr) {
    // An explicit `query` wins over the module's export.
    query = reinterpret_cast<TvQueryInterfaceFn>(os::GetProcAddress(module, kTvQueryInterfaceName));
  }
  FATAL_CHECK(query);
  // The query fills `table_` in place; a refused version returns 0, as AbsentDspQueryInterface
  // does.
  uint32_t ret = query(version, table_.get());
  FATAL_CHECK(ret);
  CheckTableEntries(table_.get(), sizeof(Table));
}

template <typename Table>
device::Error PCIEPortCore<Table>::Open() {
  // DEBUG_CHECK yields its condition: opening an open port fails it in debug builds, and in
  // release builds the old handle is closed first.
  if (!DEBUG_CHECK(!CHECK_HANDLE(handle_))) Close();
  handle_ = table_->TvOpen();
  if (!CHECK_HANDLE(handle_)) {
    // Any invalid handle is stored as kNoBoardHandle, so IsOpen and Close see one closed value.
    handle_ = kNoBoardHandle;
    return device::ERR_DEVICE_OPEN;
  }
  return device::OK;
}

template <typename Table>
void PCIEPortCore<Table>::Close() {
  // Close does nothing on a closed port, so a second call and the destructor's call are harmless.
  if (!CHECK_HANDLE(handle_)) return;
  table_->TvClose(handle_);
  handle_ = kNoBoardHandle;
}

template <typename Table>
device::Error PCIEPortCore<Table>::RegRead(PCIEAddr addr, PCIEMode mode, uint8_t* buffer, uint32_t size) {
  const RegisterAccess access = StartAccess(addr, mode, size);
  return MapLibraryResult(table_->TvRead(handle_, &access, size, buffer));
}

template <typename Table>
device::Error PCIEPortCore<Table>::RegWrite(PCIEAddr addr, PCIEMode mode, const uint8_t* buffer, uint32_t size) {
  const RegisterAccess access = StartAccess(addr, mode, size);
  return MapLibraryResult(table_->TvWrite(handle_, &access, size, buffer));
}

template <typename Table>
RegisterAccess PCIEPortCore<Table>::StartAccess(PCIEAddr addr, PCIEMode mode, uint32_t size) const {
  // The checks name the board handle as "handle_".
  if (closed_ == ClosedPort::kFatal) {
    // For the DSP port's kDebugCheck, a release build lets an access on a closed board reach the
    // library with its invalid handle.
    FATAL_CHECK(CHECK_HANDLE(handle_));
  } else {
    DEBUG_CHECK(CHECK_HANDLE(handle_));
  }
  // For example, PCIE_MODE_16 with size 3 ends the process; 8-bit mode takes any nonzero size.
  CheckRegisterSize(mode, size);
  return RegisterAccess{mode, addr.bar, addr.offset};
}

// The member templates are defined in this file, so only these two tables can be used.
template class PCIEPortCore<TvDaqInterface>;
template class PCIEPortCore<TvDspInterface>;

void CheckRegisterSize(PCIEMode mode, uint32_t size) {
  // A zero size is fatal in every mode.
  FATAL_CHECK(size);
  if (mode == PCIE_MODE_16) FATAL_CHECK(size % 2 == 0);
  // The check's text is part of what callers see; keep it as written.
  // clang-format off
  if (mode == PCIE_MODE_32) FATAL_CHECK(size%4 == 0);
  // clang-format on
}

namespace {

// These are atomic so that a hook set on a test thread is seen by a port built on another thread,
// with no lock.
std::atomic<TvQueryInterfaceFn> g_daq_query_for_testing{nullptr};
std::atomic<TvQueryInterfaceFn> g_dsp_query_for_testing{nullptr};

}  // namespace

void SetDaqQueryInterfaceForTesting(TvQueryInterfaceFn query) { g_daq_query_for_testing = query; }
void SetDspQueryInterfaceForTesting(TvQueryInterfaceFn query) { g_dsp_query_for_testing = query; }
TvQueryInterfaceFn DaqQueryInterfaceForTesting() { return g_daq_query_for_testing; }
TvQueryInterfaceFn DspQueryInterfaceForTesting() { return g_dsp_query_for_testing; }

uint32_t AbsentDspQueryInterface(uint32_t version, void* table) {
  // Any other version returns 0, which TakeTable's check turns into process end.
  if (version != kTvDspInterfaceVersion) return 0;
  auto* t = static_cast<TvDspInterface*>(table);
  // TvOpen finds no board, so Open returns ERR_DEVICE_OPEN; each other entry returns
  // kTvInvalidParameter, which maps to ERR_INVAILD_VALUE after a debug check.
  t->TvOpen = [] { return kNoBoardHandle; };
  t->TvClose = [](TvHandle) {};
  t->TvGetHandle = [](TvHandle) { return os::INVALID_HANDLE_VALUE; };
  t->TvRead = [](TvHandle, const RegisterAccess*, uint32_t, void*) -> uint32_t { return kTvInvalidParameter; };
  t->TvWrite = [](TvHandle, const RegisterAccess*, uint32_t, const void*) -> uint32_t { return kTvInvalidParameter; };
  t->TvDmaRead = [](TvHandle, const DmaRequest*, uint32_t*, void*) -> uint32_t { return kTvInvalidParameter; };
  t->TvDmaWrite = [](TvHandle, const DmaRequest*, uint32_t*, const void*) -> uint32_t { return kTvInvalidParameter; };
  t->TvDmaReadAsync = [](TvHandle, const DmaRequest*, uint32_t, void*, os::OVERLAPPED*) -> uint32_t {
    return kTvInvalidParameter;
  };
  t->TvGetAsyncResult = [](TvHandle, uint32_t*, os::OVERLAPPED*) -> uint32_t { return kTvInvalidParameter; };
  t->TvListen = [](TvHandle, uint8_t*, uint32_t) -> uint32_t { return kTvInvalidParameter; };
  return 1;
}

}  // namespace torvane
