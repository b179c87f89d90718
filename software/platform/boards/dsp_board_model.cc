/*
 * Serves DspBoardModel's accesses from two sparse maps: registers_ for BAR 0, and memory_ keyed by
 * DSP address. A BAR 1 offset is added to the window base held in register kWindowBaseRegister.
 * Window reads first ask PowerWordLocked, so the power controller's status words are computed
 * rather than stored, while window writes always land in memory_.
 */
#include "platform/boards/dsp_board_model.h"

#include <cstring>

namespace boards {

bool DspBoardModel::Read(uint32_t bar, uint32_t addr, void* data, uint32_t size) {
  base::AutoLock lock(mu_);
  // Only the window is bounded: addr 0x1FFFFFC with size 8 fails, while register reads have no
  // limit.
  if (bar == kWindowBar && uint64_t{addr} + size > kWindowSize) return false;
  // When size is not a multiple of 4, the trailing bytes of data are left as they were.
  for (uint32_t i = 0; i + 4 <= size; i += 4) {
    uint8_t* out = static_cast<uint8_t*>(data) + i;
    uint32_t word = 0;
    if (bar == kWindowBar) {
      const uint64_t address = WindowLocked() + addr + i;
      if (!PowerWordLocked(address, &word)) LoadLocked(address, &word, 4);
    } else {
      auto it = registers_.find(addr + i);
      if (it != registers_.end()) word = it->second;
    }
    std::memcpy(out, &word, 4);
  }
  return true;
}

bool DspBoardModel::Write(uint32_t bar, uint32_t addr, const void* data, uint32_t size) {
  base::AutoLock lock(mu_);
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (bar == kWindowBar) {
    if (uint64_t{addr} + size > kWindowSize) return false;
    // size & ~3 drops a trailing partial word, matching Read.
    StoreLocked(WindowLocked() + addr, bytes, size & ~3u);
    return true;
  }
  for (uint32_t i = 0; i + 4 <= size; i += 4) std::memcpy(&registers_[addr + i], bytes + i, 4);
  return true;
}

uint32_t DspBoardModel::Register(uint32_t addr) {
  base::AutoLock lock(mu_);
  // operator[] adds a zero entry for an unwritten register.
  return registers_[addr];
}

void DspBoardModel::SetRegister(uint32_t addr, uint32_t value) {
  base::AutoLock lock(mu_);
  registers_[addr] = value;
}

void DspBoardModel::SetMemory(uint64_t address, const void* data, size_t size) {
  base::AutoLock lock(mu_);
  StoreLocked(address, data, size);
}

uint32_t DspBoardModel::MemoryWord(uint64_t address) {
  base::AutoLock lock(mu_);
  uint32_t v = 0;
  LoadLocked(address, &v, 4);
  return v;
}

void DspBoardModel::StoreLocked(uint64_t address, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) memory_[address + i] = bytes[i];
}

void DspBoardModel::LoadLocked(uint64_t address, void* data, size_t size) {
  auto* bytes = static_cast<uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    auto it = memory_.find(address + i);
    bytes[i] = it == memory_.end() ? 0 : it->second;
  }
}

bool DspBoardModel::PowerWordLocked(uint64_t address, uint32_t* value) {
  if (address < kPowerController || address >= kPowerController + kPowerControllerSize) return false;
  const uint32_t offset = static_cast<uint32_t>(address - kPowerController);
  if (offset == kPowerStatus) {
    *value = power_never_clears_ ? (1u << 15) - 1 : 0;
    return true;
  }
  if (offset >= kModuleStatus && offset < kModuleStatus + 4 * kModuleCount) {
    uint32_t control = 0;
    // Module k's status word mirrors the state bits of its control word at the same distance from
    // kModuleControl, as written through the window or SetMemory.
    LoadLocked(kPowerController + kModuleControl + (offset - kModuleStatus), &control, 4);
    *value = control & kModuleStateMask;
    return true;
  }
  return false;
}

}  // namespace boards
