/*
 * Gives the process its FPGA and DSP board ports. Each port loads its access library, or uses a
 * test query set by SetQueryInterfacesForTesting, and asks that library's QueryInterface for a
 * function table of one interface version. It opens the board only when the table is complete.
 * Every register, DMA and handle call goes through that table and returns kTvInvalidParameter when
 * there is none. The DSP port also binds the board's file handle to an I/O completion port on the
 * first request, under a lock, and keeps the outcome for later calls.
 */
#include "pelmar/board_ports.h"

#include <cstdlib>

#include "pelmar/process_object.h"
#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/os/completion_port.h"

namespace {

ProcessObject<CFpgaPort> g_fpga_port;
ProcessObject<DspPort> g_dsp_port;

base::Lock g_query_mu;
TvQueryInterfaceFn g_daq_query_for_testing GUARDED_BY(g_query_mu) = nullptr;
TvQueryInterfaceFn g_dsp_query_for_testing GUARDED_BY(g_query_mu) = nullptr;

// Loads the library and finds its QueryInterface; null query when either step fails.
std::pair<os::HMODULE, TvQueryInterfaceFn> LoadAccessLibrary(const char* name, TvQueryInterfaceFn for_testing) {
  // A test query bypasses loading, so no module is returned.
  if (for_testing != nullptr) return {nullptr, for_testing};
  os::HMODULE module = os::LoadLibrary(name);
  if (module == nullptr) {
    LOG(WARNING) << "access library " << name << " not loaded";
    return {nullptr, nullptr};
  }
  // A library without the entry point is still returned with its module; the port then stays
  // without a table.
  auto query = reinterpret_cast<TvQueryInterfaceFn>(os::GetProcAddress(module, kTvQueryInterfaceName));
  if (query == nullptr) LOG(WARNING) << name << " has no " << kTvQueryInterfaceName;
  return {module, query};
}

template <typename Port>
std::unique_ptr<Port> MakePort(const char* library, bool dsp) {
  TvQueryInterfaceFn for_testing;
  {
    // The test query is copied under the lock, so loading the library happens without holding it.
    base::AutoLock lock(g_query_mu);
    for_testing = dsp ? g_dsp_query_for_testing : g_daq_query_for_testing;
  }
  auto [module, query] = LoadAccessLibrary(library, for_testing);
  return std::make_unique<Port>(module, query);
}

}  // namespace

CFpgaPort::CFpgaPort(os::HMODULE module, TvQueryInterfaceFn query) : module_(module), handle_(kNoBoardHandle) {
  // The table counts only when the query returns nonzero and TvTableComplete accepts every entry;
  // otherwise it is reset to empty.
  if (query != nullptr && query(kTvDaqInterfaceVersion, &table_) != 0 && TvTableComplete(&table_, sizeof(table_))) {
    has_table_ = true;
    handle_ = table_.TvOpen();
    // An invalid handle becomes kNoBoardHandle while the table stays usable, so later reads and
    // writes pass kNoBoardHandle and the library reports the error.
    if (!TvHandleValid(handle_)) handle_ = kNoBoardHandle;
  } else {
    table_ = TvDaqInterface{};
  }
}

CFpgaPort::~CFpgaPort() {
  // The library stays loaded: other statics may still hold its code at exit.
  if (has_table_ && TvHandleValid(handle_)) table_.TvClose(handle_);
}

uint32_t CFpgaPort::Read(uint32_t mode, uint32_t bar, uint32_t addr, void* data, uint32_t size) {
  if (!has_table_) return kTvInvalidParameter;
  // The access descriptor carries mode, BAR and address; size and buffer go separately to the
  // table.
  RegisterAccess access{mode, bar, addr};
  return table_.TvRead(handle_, &access, size, data);
}

uint32_t CFpgaPort::Write(uint32_t mode, uint32_t bar, uint32_t addr, const void* data, uint32_t size) {
  if (!has_table_) return kTvInvalidParameter;
  RegisterAccess access{mode, bar, addr};
  return table_.TvWrite(handle_, &access, size, data);
}

// Register accesses always use kBarRegisters: 4 bytes in 32-bit mode here, 1 byte in 8-bit mode
// below.
uint32_t CFpgaPort::ReadReg32(uint32_t addr, uint32_t* value) {
  return Read(kRegisterMode32, kBarRegisters, addr, value, 4);
}

uint32_t CFpgaPort::WriteReg32(uint32_t addr, uint32_t value) {
  return Write(kRegisterMode32, kBarRegisters, addr, &value, 4);
}

uint32_t CFpgaPort::ReadReg8(uint32_t addr, uint8_t* value) {
  return Read(kRegisterMode8, kBarRegisters, addr, value, 1);
}

uint32_t CFpgaPort::WriteReg8(uint32_t addr, uint8_t value) {
  return Write(kRegisterMode8, kBarRegisters, addr, &value, 1);
}

uint32_t CFpgaPort::DmaRead(uint32_t board_addr, uint32_t timeout_ms, void* buffer, uint32_t size) {
  if (!has_table_) return kTvInvalidParameter;
  DmaRequest request{timeout_ms, board_addr};
  return table_.TvDmaRead(handle_, &request, size, buffer);
}

uint32_t CFpgaPort::DmaWrite(uint32_t board_addr, uint32_t timeout_ms, const void* data, uint32_t size) {
  if (!has_table_) return kTvInvalidParameter;
  DmaRequest request{timeout_ms, board_addr};
  return table_.TvDmaWrite(handle_, &request, size, data);
}

DspPort::DspPort(os::HMODULE module, TvQueryInterfaceFn query)
    : module_(module),
      handle_(kNoBoardHandle),
      table_(static_cast<TvDspInterface*>(std::calloc(1, sizeof(TvDspInterface)))) {
  // calloc gives a zeroed table; if it fails, table_ stays null and no query is made.
  if (table_ != nullptr && query != nullptr && query(kTvDspInterfaceVersion, table_) != 0 &&
      TvTableComplete(table_, sizeof(*table_))) {
    has_table_ = true;
    handle_ = table_->TvOpen();
    if (!TvHandleValid(handle_)) handle_ = kNoBoardHandle;
  } else if (table_ != nullptr) {
    *table_ = TvDspInterface{};
  }
}

// The completion port is closed before the board handle; std::free on a null table does nothing.
DspPort::~DspPort() {
  if (completion_port_ != nullptr) os::CloseHandle(completion_port_);
  if (has_table_ && TvHandleValid(handle_)) table_->TvClose(handle_);
  std::free(table_);
}

void* DspPort::GetFileHandle() {
  if (!has_table_ || !TvHandleValid(handle_)) return os::INVALID_HANDLE_VALUE;
  return table_->TvGetHandle(handle_);
}

os::HANDLE DspPort::CompletionPort(Completion* state) {
  base::AutoLock lock(completion_mu_);
  // Only the first call tries to bind; later calls return the stored state and port, so a failed
  // bind is never retried.
  if (!completion_tried_) {
    completion_tried_ = true;
    os::HANDLE file = GetFileHandle();
    // With no usable file handle, completion_ keeps its initial value and the port stays null.
    if (file != os::INVALID_HANDLE_VALUE && file != nullptr) {
      os::HANDLE port = os::CreateIoCompletionPort(os::INVALID_HANDLE_VALUE, nullptr, 0, 1);
      // A new port with one concurrent thread is made first; the board's file is then attached to
      // it with completion key 1.
      if (port != nullptr && os::CreateIoCompletionPort(file, port, 1, 1) != nullptr) {
        completion_port_ = port;
        completion_ = Completion::kBound;
      } else {
        LOG(ERROR) << "DSP board not bound to a completion port (error " << os::GetLastError()
                   << "); no waveforms can be recorded";
        // The unbound port is closed here, because nothing else keeps it.
        if (port != nullptr) os::CloseHandle(port);
        completion_ = Completion::kBindFailed;
      }
    }
  }
  *state = completion_;
  return completion_port_;
}

uint32_t DspPort::DmaReadAsync(uint32_t channel, uint32_t timeout_ms, void* buffer, uint32_t size,
                               os::OVERLAPPED* overlapped) {
  if (!has_table_) return kTvInvalidParameter;
  // The channel takes the board-address slot of the request; the OVERLAPPED goes to the library
  // untouched.
  DmaRequest request{timeout_ms, channel};
  return table_->TvDmaReadAsync(handle_, &request, size, buffer, overlapped);
}

CFpgaPort* GetFpgaPort() {
  return g_fpga_port.Get([] { return MakePort<CFpgaPort>(kDaqLibraryName, false); });
}

DspPort* GetDspPort() {
  return g_dsp_port.Get([] { return MakePort<DspPort>(kDspLibraryName, true); });
}

// MakePort reads these when it builds a port; null restores loading the real library.
void SetQueryInterfacesForTesting(TvQueryInterfaceFn daq, TvQueryInterfaceFn dsp) {
  base::AutoLock lock(g_query_mu);
  g_daq_query_for_testing = daq;
  g_dsp_query_for_testing = dsp;
}
