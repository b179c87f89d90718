// An in-memory image of one register block of the acquisition board's BAR 2.
//
// A device keeps one image per block it programs, sets fields through the binders of
// register_bind.h and writes ranges of the image through its DeviceDelegate. The image is a
// zero-filled byte vector of the block's length; the block covers the board addresses
// start .. start + length - 1. Images have no lock: each lives on the device thread. Binders
// point into the image, so an image is never copied or moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvane {
namespace device {

class RegisterMemory {
 public:
  // A negative length fails a debug check and makes an empty image.
  RegisterMemory(uint32_t start_addr, int length);
  virtual ~RegisterMemory();
  RegisterMemory(const RegisterMemory&) = delete;
  RegisterMemory& operator=(const RegisterMemory&) = delete;

  // The byte at `offset` inside the image. Offsets come from the fixed register map, so one
  // outside the image ends the process rather than give a pointer past it.
  uint8_t* Ptr(size_t offset);
  const uint8_t* Ptr(size_t offset) const;
  // The byte of board address `start_addr` (which must lie inside the block; fatal otherwise).
  uint8_t* AddrPtr(uint32_t start_addr);

  uint32_t start_addr() const { return start_addr_; }
  size_t size() const { return memory_.size(); }
  uint8_t* data() { return memory_.data(); }
  const uint8_t* data() const { return memory_.data(); }
  // Whether [address, address + size) lies wholly inside the block.
  bool Contains(uint32_t address, uint32_t size) const;
  // Whether [address, address + size) shares a byte with the block.
  bool Overlaps(uint32_t address, uint32_t size) const;

 private:
  std::vector<uint8_t> memory_;
  const uint32_t start_addr_;
};

}  // namespace device
}  // namespace torvane
