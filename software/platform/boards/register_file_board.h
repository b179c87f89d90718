// A board for tests: each BAR is a plain register file (little-endian bytes, 0 where never
// written), every register access is recorded, and the test raises interrupts and moves data
// to and from host memory through the host it is attached to. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/base/lock.h"
#include "platform/boards/board.h"
#include "platform/boards/config_space.h"

namespace boards {

class RegisterFileBoard : public Board {
 public:
  struct Access {
    bool write;
    int bar;
    uint64_t offset;
    int width;
    uint32_t value;
  };

  // `bars` in slot order; the configuration space starts with `vendor` and `device` ids.
  RegisterFileBoard(std::vector<Bar> bars, uint16_t vendor = 0x1172, uint16_t device = 0xE001);

  std::vector<Bar> Bars() const override { return bars_; }
  uint32_t ReadRegister(int bar, uint64_t offset, int width) override;
  void WriteRegister(int bar, uint64_t offset, int width, uint32_t value) override;
  uint32_t ReadConfig(uint32_t offset, void* data, uint32_t length) override;
  uint32_t WriteConfig(uint32_t offset, const void* data, uint32_t length) override;
  bool HasLineInterrupt() const override { return line_interrupt_; }
  int MessageCount() const override { return messages_; }
  void Attach(BoardHost* host) override;

  void set_interrupts(bool line, int messages) {
    line_interrupt_ = line;
    messages_ = messages;
  }
  // Registers as the board holds them, without an access being recorded.
  void Poke(int bar, uint64_t offset, uint32_t value, int width = 4);
  uint32_t Peek(int bar, uint64_t offset, int width = 4);
  std::vector<Access> TakeAccesses();

  // Through the host; false when unplugged or the host refused.
  bool RaiseInterrupt(int message = -1);
  bool ReadHost(uint64_t physical, void* data, size_t size);
  bool WriteHost(uint64_t physical, const void* data, size_t size);

 private:
  std::vector<Bar> bars_;
  bool line_interrupt_ = true;
  int messages_ = 0;
  base::Lock mu_;
  std::map<uint64_t, uint8_t> bytes_[6] GUARDED_BY(mu_);
  ConfigSpace config_ GUARDED_BY(mu_);
  std::vector<Access> accesses_ GUARDED_BY(mu_);
  BoardHost* host_ GUARDED_BY(mu_) = nullptr;
};

}  // namespace boards
