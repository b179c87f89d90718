// The register behaviour of the simulated DSP board, written once for every test and
// simulation that reaches the board through its access library's table.
//
// BAR 0 is a register file. BAR 1 is the 32 MiB window into the DSP's memory, placed at the
// DSP address held in BAR 0 register 0x31C; the memory is sparse (0 where never written). The
// power and sleep controller answers inside that memory: its status register reads 0 (every
// transition done) or, while `set_power_never_clears(true)`, every domain bit set; a module's
// status reads the state last written to its control register. Accesses move whole 32-bit
// words. Thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>

#include "platform/base/lock.h"

namespace boards {

class DspBoardModel {
 public:
  static constexpr uint32_t kRegisterBar = 0;
  static constexpr uint32_t kWindowBar = 1;
  static constexpr uint32_t kWindowBaseRegister = 0x31C;  // BAR 0
  static constexpr uint32_t kWindowSize = 0x2000000;
  // The power and sleep controller in the DSP's memory map.
  static constexpr uint64_t kPowerController = 0x02350000;
  static constexpr uint32_t kPowerControllerSize = 0x1000;
  static constexpr uint32_t kPowerStatus = 0x128;
  static constexpr uint32_t kModuleStatus = 0x800;
  static constexpr uint32_t kModuleControl = 0xA00;
  static constexpr uint32_t kModuleCount = 25;
  static constexpr uint32_t kModuleStateMask = 0x1F;

  // `size` bytes, whole words, at `addr` of `bar`; false (nothing moved) past the window.
  bool Read(uint32_t bar, uint32_t addr, void* data, uint32_t size);
  bool Write(uint32_t bar, uint32_t addr, const void* data, uint32_t size);

  uint32_t Register(uint32_t addr);
  void SetRegister(uint32_t addr, uint32_t value);
  // DSP memory by DSP address, bypassing the window.
  void SetMemory(uint64_t address, const void* data, size_t size);
  uint32_t MemoryWord(uint64_t address);
  void set_power_never_clears(bool never) { power_never_clears_ = never; }

 private:
  uint64_t WindowLocked() EXCLUSIVE_LOCKS_REQUIRED(mu_) { return registers_[kWindowBaseRegister]; }
  void StoreLocked(uint64_t address, const void* data, size_t size) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void LoadLocked(uint64_t address, void* data, size_t size) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // The controller's answer for the word at `address`; false when it has none.
  bool PowerWordLocked(uint64_t address, uint32_t* value) EXCLUSIVE_LOCKS_REQUIRED(mu_);

  base::Lock mu_;
  std::map<uint32_t, uint32_t> registers_ GUARDED_BY(mu_);  // BAR 0
  std::map<uint64_t, uint8_t> memory_ GUARDED_BY(mu_);      // by DSP address
  std::atomic<bool> power_never_clears_{false};
};

}  // namespace boards
