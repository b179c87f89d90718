/*
 * Records every register access a driver makes against a plain byte store per BAR. Test-side Poke
 * and Peek bypass the log. Interrupts and host memory accesses pass through to the attached
 * BoardHost.
 */
#include "platform/boards/register_file_board.h"

#include <cstring>

namespace boards {

RegisterFileBoard::RegisterFileBoard(std::vector<Bar> bars, uint16_t vendor, uint16_t device)
    : bars_(std::move(bars)), config_(vendor, device) {}

uint32_t RegisterFileBoard::ReadRegister(int bar, uint64_t offset, int width) {
  base::AutoLock lock(mu_);
  uint32_t value = 0;
  // Only BARs 0 to 5 hold bytes; reads of any other BAR return 0 but are still logged.
  if (bar >= 0 && bar < 6) {
    for (int i = 0; i < width; ++i) {
      auto it = bytes_[bar].find(offset + i);
      // Unwritten bytes read 0, and each byte is looked up on its own, so misaligned or
      // overlapping widths combine whatever bytes are stored.
      if (it != bytes_[bar].end()) value |= static_cast<uint32_t>(it->second) << (8 * i);
    }
  }
  // The log keeps reads and writes in order, each with the value read or written.
  accesses_.push_back({false, bar, offset, width, value});
  return value;
}

void RegisterFileBoard::WriteRegister(int bar, uint64_t offset, int width, uint32_t value) {
  base::AutoLock lock(mu_);
  if (bar >= 0 && bar < 6) {
    for (int i = 0; i < width; ++i) bytes_[bar][offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  accesses_.push_back({true, bar, offset, width, value});
}

uint32_t RegisterFileBoard::ReadConfig(uint32_t offset, void* data, uint32_t length) {
  base::AutoLock lock(mu_);
  return config_.Read(offset, data, length);
}

uint32_t RegisterFileBoard::WriteConfig(uint32_t offset, const void* data, uint32_t length) {
  base::AutoLock lock(mu_);
  return config_.Write(offset, data, length);
}

void RegisterFileBoard::Attach(BoardHost* host) {
  base::AutoLock lock(mu_);
  host_ = host;
}

void RegisterFileBoard::Poke(int bar, uint64_t offset, uint32_t value, int width) {
  base::AutoLock lock(mu_);
  for (int i = 0; i < width; ++i) bytes_[bar][offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t RegisterFileBoard::Peek(int bar, uint64_t offset, int width) {
  base::AutoLock lock(mu_);
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    auto it = bytes_[bar].find(offset + i);
    if (it != bytes_[bar].end()) value |= static_cast<uint32_t>(it->second) << (8 * i);
  }
  return value;
}

std::vector<RegisterFileBoard::Access> RegisterFileBoard::TakeAccesses() {
  base::AutoLock lock(mu_);
  std::vector<Access> out;
  // Swapping returns the log so far and starts an empty one.
  out.swap(accesses_);
  return out;
}

bool RegisterFileBoard::RaiseInterrupt(int message) {
  BoardHost* host;
  {
    base::AutoLock lock(mu_);
    host = host_;
  }
  // False tells the caller that no host was attached to take the interrupt.
  if (host == nullptr) return false;
  host->RaiseInterrupt(message);
  return true;
}

bool RegisterFileBoard::ReadHost(uint64_t physical, void* data, size_t size) {
  base::AutoLock lock(mu_);
  // Unlike RaiseInterrupt, this calls the host with mu_ held; without a host the access fails.
  return host_ != nullptr && host_->ReadHost(physical, data, size);
}

bool RegisterFileBoard::WriteHost(uint64_t physical, const void* data, size_t size) {
  base::AutoLock lock(mu_);
  return host_ != nullptr && host_->WriteHost(physical, data, size);
}

}  // namespace boards
