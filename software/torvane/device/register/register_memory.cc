/*
 * Implements the image's bounds arithmetic. Offsets are checked fatally against the vector's size,
 * and range tests widen to 64 bits so that address + size cannot wrap near the top of the 32-bit
 * space.
 */
#include "torvane/device/register/register_memory.h"

#include "platform/base/logging.h"

namespace torvane {
namespace device {

RegisterMemory::RegisterMemory(uint32_t start_addr, int length)
    : memory_(DEBUG_CHECK(length >= 0) ? static_cast<size_t>(length) : 0), start_addr_(start_addr) {}

RegisterMemory::~RegisterMemory() = default;

uint8_t* RegisterMemory::Ptr(size_t offset) {
  FATAL_CHECK(offset < memory_.size());
  return memory_.data() + offset;
}

const uint8_t* RegisterMemory::Ptr(size_t offset) const {
  FATAL_CHECK(offset < memory_.size());
  return memory_.data() + offset;
}

uint8_t* RegisterMemory::AddrPtr(uint32_t start_addr) {
  FATAL_CHECK(start_addr_ <= start_addr);
  return Ptr(start_addr - start_addr_);
}

bool RegisterMemory::Contains(uint32_t address, uint32_t size) const {
  const uint64_t start = start_addr_;
  // For example, take block 0xC00 of 24 bytes: Contains(0xC14, 4) holds (end 0xC18) and
  // Contains(0xC16, 4) does not, yet Overlaps(0xC16, 4) does.
  return address >= start && uint64_t{address} + size <= start + memory_.size();
}

bool RegisterMemory::Overlaps(uint32_t address, uint32_t size) const {
  const uint64_t start = start_addr_;
  return size > 0 && uint64_t{address} < start + memory_.size() && uint64_t{address} + size > start;
}

}  // namespace device
}  // namespace torvane
