// Frame FIFO block (BAR 2 0x100, 16 bytes): the ring of board memory that holds received frames.
#pragma once

#include <cstdint>

#include "torvane/device/register/register_bind.h"
#include "torvane/device/register/register_memory.h"

namespace torvane {
namespace device {

class FrameFifoRegister : public RegisterMemory {
 public:
  static constexpr uint32_t kBase = 0x100;
  static constexpr int kLength = 16;

  static constexpr uint32_t kStorageSize = 0x0;   // u32: bytes of the ring in use
  static constexpr uint32_t kBytesWaiting = 0x4;  // u32, read: bytes of frames not yet taken
  static constexpr uint32_t kStatus = 0x8;        // read
  static constexpr int kOverflowBit = 0;          // of kStatus: frames were lost
  static constexpr uint32_t kBytesTaken = 0xC;    // u32, write: bytes the host has just read

  FrameFifoRegister()
      : RegisterMemory(kBase, kLength),
        storage_size(Ptr(kStorageSize), false),
        bytes_waiting(Ptr(kBytesWaiting), false),
        overflow(Ptr(kStatus), kOverflowBit, true),
        bytes_taken(Ptr(kBytesTaken), false) {}

  ValueBind<uint32_t> storage_size;
  ValueBind<uint32_t> bytes_waiting;
  BoolBind overflow;
  ValueBind<uint32_t> bytes_taken;
};

}  // namespace device
}  // namespace torvane
