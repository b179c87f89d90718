// The board access library's process-wide ports to the two PCI Express boards, and the
// acquisition board's register map as this library uses it.
//
// Every access goes through the access libraries' function tables. The ports are made on
// first use (under a lock) and destroyed at process exit; every device object of the process
// shares them. A port whose library, QueryInterface or table is missing keeps no table and
// answers every access with kTvInvalidParameter without calling anything; a port whose TvOpen
// failed keeps the handle -1, which the libraries refuse with the same result. There is no
// reopening.
//
// The ports have no lock of their own: each access is one synchronous call into the access
// library, and the callers (device objects under their lock, the DSP reader, the front end,
// the USB adapter) never share a register.
#pragma once

#include <cstdint>

#include "pelmar/fpga_registers.h"
#include "platform/base/lock.h"
#include "platform/os/dynamic_library.h"
#include "platform/os/handle.h"
#include "torvane/device/driver_tables.h"

namespace os {
struct OVERLAPPED;
}

// Access-library file names.
constexpr char kDaqLibraryName[] = "tvdaqlib.dll";
constexpr char kDspLibraryName[] = "tvdsplib.dll";

// The acquisition board: registers, frame FIFO DMA, USB-device DMA.
class CFpgaPort {
 public:
  // Takes the table filled by `query` (null: none); opens the board through it.
  CFpgaPort(os::HMODULE module, TvQueryInterfaceFn query);
  virtual ~CFpgaPort();
  CFpgaPort(const CFpgaPort&) = delete;
  CFpgaPort& operator=(const CFpgaPort&) = delete;

  // Access-library results (kTvSuccess = 0).
  uint32_t Read(uint32_t mode, uint32_t bar, uint32_t addr, void* data, uint32_t size);
  uint32_t Write(uint32_t mode, uint32_t bar, uint32_t addr, const void* data, uint32_t size);
  // 32-bit and 8-bit registers of BAR 2.
  uint32_t ReadReg32(uint32_t addr, uint32_t* value);
  uint32_t WriteReg32(uint32_t addr, uint32_t value);
  uint32_t ReadReg8(uint32_t addr, uint8_t* value);
  uint32_t WriteReg8(uint32_t addr, uint8_t value);
  uint32_t DmaRead(uint32_t board_addr, uint32_t timeout_ms, void* buffer, uint32_t size);
  uint32_t DmaWrite(uint32_t board_addr, uint32_t timeout_ms, const void* data, uint32_t size);

  bool has_table() const { return has_table_; }
  TvHandle handle() const { return handle_; }

 private:
  [[maybe_unused]] os::HMODULE module_;  // the access library stays loaded for the process
  TvHandle handle_;
  TvDaqInterface table_{};
  bool has_table_ = false;
};

// The DSP board: waveform block DMA, completed through a completion port bound to its file.
// The port is kept here, with the board, since a file handle can be bound only once: every
// device object of the process reads its completions from the same port, one recording's DSP
// reader at a time.
class DspPort {
 public:
  enum class Completion {
    kNoBoard,     // no DSP board file: the devices record frames only
    kBound,       // the port below
    kBindFailed,  // the board is there but its completions cannot be had
  };

  DspPort(os::HMODULE module, TvQueryInterfaceFn query);
  ~DspPort();
  DspPort(const DspPort&) = delete;
  DspPort& operator=(const DspPort&) = delete;

  // The board's file handle for binding to a completion port; INVALID_HANDLE_VALUE when none.
  void* GetFileHandle();
  // The completion port bound to the board's file, made and bound on the first call and kept
  // until this port goes; null unless `*state` is kBound. Any thread.
  os::HANDLE CompletionPort(Completion* state);
  // Starts an overlapped DMA read from DSP channel `channel`.
  uint32_t DmaReadAsync(uint32_t channel, uint32_t timeout_ms, void* buffer, uint32_t size, os::OVERLAPPED* overlapped);

  bool has_table() const { return has_table_; }
  TvHandle handle() const { return handle_; }

 private:
  [[maybe_unused]] os::HMODULE module_;  // the access library stays loaded for the process
  TvHandle handle_;
  TvDspInterface* table_;
  bool has_table_ = false;

  base::Lock completion_mu_;
  // State below is protected by completion_mu_.
  bool completion_tried_ GUARDED_BY(completion_mu_) = false;  // the state below is settled
  Completion completion_ GUARDED_BY(completion_mu_) = Completion::kNoBoard;
  os::HANDLE completion_port_ GUARDED_BY(completion_mu_) = nullptr;  // owned
};

CFpgaPort* GetFpgaPort();
DspPort* GetDspPort();

// Tests: the next ports are made from these QueryInterface functions instead of the access
// libraries (null: load the library). Takes effect at the next creation, so call
// ResetProcessObjectsForTesting (pelmar/process_object.h) first.
void SetQueryInterfacesForTesting(TvQueryInterfaceFn daq, TvQueryInterfaceFn dsp);
