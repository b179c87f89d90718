// A simulated PCI Express board as the kernel stand-in's machine sees it: configuration space,
// BARs with register access by width, line and message interrupts, and bus-master access to
// host memory by physical address.
//
// The machine calls the board from any thread (drivers' register accesses, the ISR context);
// boards are thread-safe. A board reaches the machine only through the `BoardHost` it is
// attached to, which outlives the attachment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace boards {

// What the machine offers a plugged board.
class BoardHost {
 public:
  virtual ~BoardHost() = default;
  // Raises the line interrupt (`message` -1) or message `message` of the board.
  virtual void RaiseInterrupt(int message) = 0;
  // Bus-master access to host memory. False (nothing moved) when any byte lies outside locked
  // pages and contiguous allocations: the machine reports it as a stray transfer.
  virtual bool ReadHost(uint64_t physical, void* data, size_t size) = 0;
  virtual bool WriteHost(uint64_t physical, const void* data, size_t size) = 0;
};

class Board {
 public:
  struct Bar {
    uint64_t length = 0;
    bool io_port = false;
  };

  virtual ~Board() = default;

  // Up to six BARs in slot order; a zero length leaves the slot unused.
  virtual std::vector<Bar> Bars() const = 0;
  // `width` 1, 2 or 4 bytes at `offset` of BAR `bar`; one call per register access.
  virtual uint32_t ReadRegister(int bar, uint64_t offset, int width) = 0;
  virtual void WriteRegister(int bar, uint64_t offset, int width, uint32_t value) = 0;

  // The 256-byte configuration space; bytes past it read as 0xFF and ignore writes.
  virtual uint32_t ReadConfig(uint32_t offset, void* data, uint32_t length) = 0;
  virtual uint32_t WriteConfig(uint32_t offset, const void* data, uint32_t length) = 0;

  virtual bool HasLineInterrupt() const = 0;
  // Message interrupts the board offers (0: line only).
  virtual int MessageCount() const = 0;

  // Called when plugged (`host` non-null) and when unplugged (null).
  virtual void Attach(BoardHost* host) = 0;
};

}  // namespace boards
