/*
 * Implements the access-library entries that QueryInterface hands out. An open board is a heap
 * Cell owning an overlapped device handle, and each synchronous entry sends one I/O control
 * request through ControlDevice and waits for it on an event of its own. Attach records the
 * LibraryDescription and creates the timer state. The first successful QueryInterface starts a
 * thread that rereads the Debug setting every five seconds, and Detach stops and joins it.
 * TvFpgaUpdate runs a second thread that polls update progress every 50 ms while its request is
 * pending.
 */
#include "driver/common/access_library.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "driver/common/names.h"
#include "platform/base/lock.h"
#include "platform/os/file.h"
#include "platform/os/overlapped.h"
#include "platform/os/profile.h"

namespace driver::lib {
namespace {

constexpr os::DWORD ERROR_SEM_TIMEOUT = 121;
constexpr os::DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
constexpr os::DWORD ERROR_IO_INCOMPLETE = 996;
constexpr auto kSettingsPeriod = std::chrono::seconds(5);
constexpr auto kProgressPeriod = std::chrono::milliseconds(50);

// Set by Attach and read by Log, ReadSettings and every entry, so Attach must run first; only
// QueryInterface tests it for null.
const LibraryDescription* g_desc = nullptr;
const char* g_build_date = "";
const char* g_build_time = "";
// Atomic because the timer thread stores it while entries on any thread read it through Log.
std::atomic<bool> g_debug{false};

// A worker thread's stop flag and its periodic wait.
struct StopSignal {
  base::Lock mu;
  base::ConditionVariable cv{&mu};
  bool stop GUARDED_BY(mu) = false;

  // Waits one `period` (mu released meanwhile); false once the stop is set.
  template <typename Duration>
  bool WaitPeriod(Duration period) EXCLUSIVE_LOCKS_REQUIRED(mu) {
    // The deadline is fixed once, so a spurious or early wakeup resumes waiting for the rest of
    // the same period instead of restarting it.
    const auto due = std::chrono::steady_clock::now() + period;
    while (!stop && std::chrono::steady_clock::now() < due) cv.WaitUntil(due);
    return !stop;
  }
};

// The settings timer: made at load, started by the first QueryInterface, stopped and freed at
// unload (which may run after the library's static objects were destroyed).
struct Timer {
  StopSignal signal;
  std::thread thread GUARDED_BY(signal.mu);
};

Timer* g_timer_state = nullptr;

LibLog Log() { return LibLog{g_desc->Prefix, g_debug.load()}; }

struct Cell {
  os::HANDLE file;
};

os::HANDLE FileOf(TvHandle handle) { return static_cast<Cell*>(handle)->file; }

void ReadSettings() {
  // A missing file or key yields 0, and any non-zero value turns debug on. The line is written
  // only on a change: readings 0, 3, 5 log Debug=3 once, since 3 and 5 are both on.
  int value = os::GetPrivateProfileInt("Main", "Debug", 0, g_desc->IniPath);
  bool debug = value != 0;
  if (debug != g_debug.load()) {
    g_debug.store(debug);
    LIB_PLAIN(Log(), INF, "Debug=%d", value);
  }
}

void TimerMain() {
  StopSignal& signal = g_timer_state->signal;
  // mu is held except while the settings are read, so Detach can set stop during a slow read and
  // the next WaitPeriod returns false at once.
  base::AutoLock lock(signal.mu);
  while (signal.WaitPeriod(kSettingsPeriod)) {
    base::AutoUnlock unlock(signal.mu);
    ReadSettings();
  }
}

uint32_t MapError(os::DWORD error) {
  switch (error) {
    case ERROR_SEM_TIMEOUT:
      return kTvTimeout;
    case os::ERROR_OPERATION_ABORTED:
      return kTvAborted;
    case ERROR_NO_SYSTEM_RESOURCES:
      return kTvNoResources;
    default:
      return kTvSystemError;
  }
}

// `present`: whether a device interface of the library's class exists at all.
os::HANDLE OpenDevice(bool* present) {
  *present = false;
  os::HDEVINFO list =
      os::SetupDiGetClassDevs(&g_desc->InterfaceGuid, nullptr, nullptr, os::DIGCF_PRESENT | os::DIGCF_DEVICEINTERFACE);
  if (list == os::INVALID_HANDLE_VALUE || list == nullptr) return os::INVALID_HANDLE_VALUE;
  os::SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof(data);
  if (!os::SetupDiEnumDeviceInterfaces(list, nullptr, &g_desc->InterfaceGuid, 0, &data)) {
    os::SetupDiDestroyDeviceInfoList(list);
    return os::INVALID_HANDLE_VALUE;
  }
  *present = true;
  os::DWORD required = 0;
  // The first call, with no buffer, must fail with ERROR_INSUFFICIENT_BUFFER and give a size at
  // least the fixed header's. Anything else fails the open with present already true, so TvOpen
  // logs an error rather than absence.
  if (os::SetupDiGetDeviceInterfaceDetail(list, &data, nullptr, 0, &required, nullptr) ||
      os::GetLastError() != os::ERROR_INSUFFICIENT_BUFFER || required < sizeof(os::SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    os::SetupDiDestroyDeviceInfoList(list);
    return os::INVALID_HANDLE_VALUE;
  }
  auto* detail = static_cast<os::SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(operator new(required, std::nothrow));
  if (detail == nullptr) {
    os::SetupDiDestroyDeviceInfoList(list);
    return os::INVALID_HANDLE_VALUE;
  }
  detail->cbSize = sizeof(os::SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  bool found = os::SetupDiGetDeviceInterfaceDetail(list, &data, detail, required, nullptr, nullptr);
  os::SetupDiDestroyDeviceInfoList(list);
  os::HANDLE file = os::INVALID_HANDLE_VALUE;
  if (found) {
    file = os::CreateFile(detail->DevicePath, os::GENERIC_READ | os::GENERIC_WRITE,
                          os::FILE_SHARE_READ | os::FILE_SHARE_WRITE, os::OPEN_EXISTING, os::FILE_FLAG_OVERLAPPED);
    LIB_DBG(Log(), "OpenDevice", "*** CreateFile(%s): hDevice=0x%08x", detail->DevicePath,
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(file)));
  }
  operator delete(detail);
  return file;
}

uint32_t ControlDevice(os::HANDLE file, const void* input, os::DWORD input_size, void* buffer, os::DWORD* size,
                       uint32_t code) {
  // *size is in-out: the output capacity on entry, the returned byte count on success, unchanged
  // on failure.
  if (file == nullptr || file == os::INVALID_HANDLE_VALUE || size == nullptr) return kTvInvalidParameter;
  LIB_DBG(Log(), "ControlDevice", "+++");
  // A fresh event per call lets concurrent requests on the same handle each wait for their own
  // completion.
  os::HANDLE event = os::CreateEvent(0, 0);
  if (event == nullptr) return kTvNoEvent;
  os::OVERLAPPED overlapped{};
  // The low bit: a handle bound to a completion port queues no packet for this record, which
  // is gone once the call returns.
  overlapped.hEvent = reinterpret_cast<os::HANDLE>(reinterpret_cast<uintptr_t>(event) | 1);
  os::DWORD returned = 0;
  bool ok = os::DeviceIoControl(file, code, input, input_size, buffer, *size, &returned, &overlapped);
  // A pending request is waited for (wait flag 1), so the call is synchronous; on failure the last
  // error is the request's own.
  if (!ok && os::GetLastError() == os::ERROR_IO_PENDING) ok = os::GetOverlappedResult(file, &overlapped, &returned, 1);
  if (ok) {
    *size = returned;
    os::CloseHandle(event);
    LIB_DBG(Log(), "ControlDevice", "--- succeeded");
    return kTvSuccess;
  }
  // Read before CloseHandle, which could replace the last error.
  os::DWORD error = os::GetLastError();
  os::CloseHandle(event);
  LIB_DBG(Log(), "ControlDevice", "--- err=%d(%s), CtrlCode=0x%08x(%s), InSize=%d, OutSize=%d, Ret=%d", error,
          WinErrorName(error), code, IoctlName(g_desc->Codes, code), input_size, *size, returned);
  return MapError(error);
}

// Register and DMA calls that expect exactly `size` bytes back.
uint32_t ControlExact(TvHandle handle, uint32_t code, const void* input, os::DWORD input_size, void* buffer,
                      uint32_t size) {
  os::DWORD n = size;
  uint32_t result = ControlDevice(FileOf(handle), input, input_size, buffer, &n, code);
  // A success with a different byte count still fails: TvListen asks for 64 bytes, so 60 returned
  // gives kTvShortTransfer.
  if (result == kTvSuccess && n != size) return kTvShortTransfer;
  return result;
}

// ---- Entries.

TvHandle TvOpen() {
  bool present = false;
  os::HANDLE file = OpenDevice(&present);
  if (file == os::INVALID_HANDLE_VALUE || file == nullptr) {
    // No board of this kind is a state of the machine (a simulated recorder has none), which
    // the caller reports as it sees fit; a board that is there and cannot be opened is an error.
    if (present) {
      LIB_LINE(Log(), ERR, "TvOpen", "OpenDevice failed");
    } else {
      LIB_LINE(Log(), INF, "TvOpen", "OpenDevice: no device present");
    }
    return kNoBoardHandle;
  }
  // The Cell owns the file handle from here, and TvClose closes the handle and frees the Cell
  // together; a failed allocation closes the handle at once.
  auto* cell = new (std::nothrow) Cell{file};
  if (cell == nullptr) {
    os::CloseHandle(file);
    return kNoBoardHandle;
  }
  return cell;
}

void TvClose(TvHandle handle) {
  if (!TvHandleValid(handle)) return;
  os::CloseHandle(FileOf(handle));
  delete static_cast<Cell*>(handle);
}

uint32_t TvRead(TvHandle handle, const RegisterAccess* access, uint32_t size, void* data) {
  // Modes 0 to 2 are accepted, and 3 and above are refused before any request. size goes unchecked
  // to ControlExact, which then demands exactly that many bytes.
  if (!TvHandleValid(handle) || access == nullptr || access->Mode >= 3 || data == nullptr) return kTvInvalidParameter;
  return ControlExact(handle, g_desc->IoctlRead, access, sizeof(*access), data, size);
}

uint32_t TvWrite(TvHandle handle, const RegisterAccess* access, uint32_t size, const void* data) {
  if (!TvHandleValid(handle) || access == nullptr || access->Mode >= 3 || data == nullptr) return kTvInvalidParameter;
  return ControlExact(handle, g_desc->IoctlWrite, access, sizeof(*access), const_cast<void*>(data), size);
}

uint32_t TvListen(TvHandle handle, uint8_t* output64, uint32_t value) {
  if (!TvHandleValid(handle) || output64 == nullptr) return kTvInvalidParameter;
  return ControlExact(handle, g_desc->IoctlListen, &value, sizeof(value), output64, 64);
}

uint32_t DaqDmaRead(TvHandle handle, const DmaRequest* request, uint32_t size, void* buffer) {
  if (!TvHandleValid(handle) || request == nullptr || buffer == nullptr) return kTvInvalidParameter;
  return ControlExact(handle, g_desc->IoctlDmaRead, request, sizeof(*request), buffer, size);
}

uint32_t DaqDmaWrite(TvHandle handle, const DmaRequest* request, uint32_t size, const void* data) {
  if (!TvHandleValid(handle) || request == nullptr || data == nullptr) return kTvInvalidParameter;
  return ControlExact(handle, g_desc->IoctlDmaWrite, request, sizeof(*request), const_cast<void*>(data), size);
}

// Unlike ControlExact, any byte count is accepted and reported back through *size, which stays
// unchanged on failure.
uint32_t DspDma(TvHandle handle, uint32_t code, const DmaRequest* request, uint32_t* size, void* buffer) {
  if (!TvHandleValid(handle) || request == nullptr || size == nullptr || buffer == nullptr) return kTvInvalidParameter;
  os::DWORD n = *size;
  uint32_t result = ControlDevice(FileOf(handle), request, sizeof(*request), buffer, &n, code);
  if (result == kTvSuccess) *size = n;
  return result;
}

uint32_t DspDmaRead(TvHandle handle, const DmaRequest* request, uint32_t* size, void* buffer) {
  return DspDma(handle, g_desc->IoctlDmaRead, request, size, buffer);
}

uint32_t DspDmaWrite(TvHandle handle, const DmaRequest* request, uint32_t* size, const void* data) {
  return DspDma(handle, g_desc->IoctlDmaWrite, request, size, const_cast<void*>(data));
}

// Returns success both when the read completed at once and when it is pending; the caller's
// OVERLAPPED and buffer must stay valid until the read ends, which TvGetAsyncResult reports.
uint32_t TvDmaReadAsync(TvHandle handle, const DmaRequest* request, uint32_t size, void* buffer,
                        os::OVERLAPPED* overlapped) {
  if (!TvHandleValid(handle) || request == nullptr || buffer == nullptr || overlapped == nullptr) {
    return kTvInvalidParameter;
  }
  uint32_t code = g_desc->IoctlDmaRead;
  if (os::DeviceIoControl(FileOf(handle), code, request, sizeof(*request), buffer, size, nullptr, overlapped)) {
    return kTvSuccess;
  }
  os::DWORD error = os::GetLastError();
  if (error == os::ERROR_IO_PENDING) return kTvSuccess;
  LIB_DBG(Log(), "ControlDeviceAsync", "--- err=%d(%s), CtrlCode=0x%08x(%s), InSize=%d, OutSize=%d", error,
          WinErrorName(error), code, IoctlName(g_desc->Codes, code), static_cast<int>(sizeof(*request)), size);
  return MapError(error);
}

uint32_t TvGetAsyncResult(TvHandle handle, uint32_t* transferred, os::OVERLAPPED* overlapped) {
  if (!TvHandleValid(handle) || transferred == nullptr || overlapped == nullptr) return kTvInvalidParameter;
  os::DWORD bytes = 0;
  // Does not wait (flag 0): a read still under way fails with ERROR_IO_INCOMPLETE, which is
  // returned as kTvSystemError.
  if (os::GetOverlappedResult(FileOf(handle), overlapped, &bytes, 0)) {
    *transferred = bytes;
    return kTvSuccess;
  }
  os::DWORD error = os::GetLastError();
  uint32_t code = g_desc->IoctlDmaRead;
  LIB_DBG(Log(), "GetAsyncResult", "--- err=%d(%s), CtrlCode=0x%08x(%s), Ret=%d", error, WinErrorName(error), code,
          IoctlName(g_desc->Codes, code), bytes);
  return error == ERROR_IO_INCOMPLETE ? kTvSystemError : MapError(error);
}

void* TvGetHandle(TvHandle handle) { return TvHandleValid(handle) ? FileOf(handle) : os::INVALID_HANDLE_VALUE; }

struct ProgressState {
  os::HANDLE file;
  TvProgressCallback progress;
  StopSignal signal;
};

void UpdateFpgaCB(ProgressState* state) {
  // Progress is reported only on change, starting from 0: readings 0, 12, 12, 40 call progress
  // with 12 and 40. The callback runs on this thread with mu released.
  int last = 0;
  base::AutoLock lock(state->signal.mu);
  while (state->signal.WaitPeriod(kProgressPeriod)) {
    base::AutoUnlock unlock(state->signal.mu);
    uint32_t value = 0;
    os::DWORD n = sizeof(value);
    if (ControlDevice(state->file, nullptr, 0, &value, &n, tvdaq::IOCTL_FPGA_UPDATE_QUERY_PROGRESS) == kTvSuccess &&
        static_cast<int>(value) != last) {
      last = static_cast<int>(value);
      if (state->progress != nullptr) state->progress(last);
      LIB_DBG(Log(), "UpdateFpgaCB", "Progress=%d", last);
    }
  }
}

uint32_t TvFpgaUpdate(TvHandle handle, uint32_t size, const void* image, TvProgressCallback progress) {
  // The image must be a non-empty multiple of 4 bytes: 1024 passes, while 1022 and 0 are refused.
  if (!TvHandleValid(handle) || size == 0 || size % 4 != 0 || image == nullptr) {
    LIB_DBG(Log(), "TvFpgaUpdate", "TV_DAQ_INVALID_PARAM");
    return kTvInvalidParameter;
  }
  ProgressState state;
  state.file = FileOf(handle);
  state.progress = progress;
  std::thread thread;
  try {
    thread = std::thread(&UpdateFpgaCB, &state);
  } catch (const std::system_error&) {
    LIB_LINE(Log(), ERR, "TvFpgaUpdate", "CreateThread(UpdateFpgaFirmwareCB) failed");
    return kTvNoEvent;
  }
  os::DWORD n = size;
  // The image goes in the output-buffer slot with no input, and this call blocks until the update
  // ends.
  uint32_t result = ControlDevice(FileOf(handle), nullptr, 0, const_cast<void*>(image), &n, tvdaq::IOCTL_FPGA_UPDATE);
  if (result != kTvSuccess)
    LIB_DBG(Log(), "TvFpgaUpdate", "IOCTL_UPD_FPGA_FW failed, err=%d, fw_size=%d", result, size);
  LIB_DBG(Log(), "TvFpgaUpdate", "Wait CB-Thread +++");
  {
    // Stop is set under mu and broadcast so the thread wakes now rather than at the end of its 50
    // ms period. The join must come before returning, because the thread reads state on this
    // stack.
    base::AutoLock lock(state.signal.mu);
    state.signal.stop = true;
  }
  state.signal.cv.Broadcast();
  thread.join();
  LIB_DBG(Log(), "TvFpgaUpdate", "Wait CB-Thread ---");
  if (result != kTvSuccess) return result;
  LIB_DBG(Log(), "TvFpgaUpdate", "succeeded");
  // 100 is reported only after the join, so the thread's last callback has returned first.
  if (progress != nullptr) progress(100);
  return kTvSuccess;
}

void StartTimer() {
  if (g_timer_state == nullptr) return;
  Timer& timer = *g_timer_state;
  base::AutoLock lock(timer.signal.mu);
  // Repeated QueryInterface calls start one thread, and once Detach has set stop no new one
  // starts.
  if (timer.thread.joinable() || timer.signal.stop) return;
  timer.thread = std::thread(&TimerMain);
}

}  // namespace

void Attach(const LibraryDescription* description, const char* build_date, const char* build_time) {
  g_desc = description;
  g_build_date = build_date;
  g_build_time = build_time;
  g_timer_state = new Timer;
  g_debug.store(description->InitialDebug);
  LIB_PLAIN(Log(), INF, "built: %s, %s - DLL_PROCESS_ATTACH", build_date, build_time);
  // Read once at load, on this thread, so the flag holds the ini value before the timer first
  // runs.
  ReadSettings();
  // Registered now, so it runs before the static objects of the libraries loaded earlier.
  struct Unloader {
    ~Unloader() { Detach(); }
  };
  // At static destruction it calls Detach; a second Detach writes its line and returns at the null
  // check.
  static Unloader unloader;
}

void Detach() {
  LIB_PLAIN(Log(), INF, "built: %s, %s - DLL_PROCESS_DETACH", g_build_date, g_build_time);
  if (g_timer_state == nullptr) return;
  Timer& timer = *g_timer_state;
  std::thread thread;
  {
    base::AutoLock lock(timer.signal.mu);
    timer.signal.stop = true;
    // The thread is swapped out under mu and joined after mu is released, since TimerMain needs mu
    // to return from its wait; joining with mu held would never end.
    thread.swap(timer.thread);
  }
  timer.signal.cv.Broadcast();
  if (thread.joinable()) thread.join();
  // Freed only after the join, so the timer thread never touches freed state.
  delete g_timer_state;
  g_timer_state = nullptr;
}

bool DebugEnabled() { return g_debug.load(); }

uint32_t QueryInterface(uint32_t version, void* table) {
  // The version must equal the library's own and then selects the table layout. The DAQ table has
  // TvFpgaUpdate and exact-size DMA; the DSP table has TvGetHandle, asynchronous reads and DMA
  // that report the byte count.
  if (g_desc == nullptr || table == nullptr || version != g_desc->Version) return 0;
  if (version == kTvDaqInterfaceVersion) {
    auto* t = static_cast<TvDaqInterface*>(table);
    *t = TvDaqInterface{&TvOpen, &TvClose, &TvFpgaUpdate, &TvRead, &TvWrite, &DaqDmaRead, &DaqDmaWrite, &TvListen};
  } else {
    auto* t = static_cast<TvDspInterface*>(table);
    *t = TvDspInterface{&TvOpen,     &TvClose,     &TvGetHandle,    &TvRead,           &TvWrite,
                        &DspDmaRead, &DspDmaWrite, &TvDmaReadAsync, &TvGetAsyncResult, &TvListen};
  }
  StartTimer();
  return 1;
}

}  // namespace driver::lib
