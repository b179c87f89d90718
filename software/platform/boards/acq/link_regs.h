// Acquisition board, BAR 2: the link check register and the board address space layout.
#pragma once

#include <cstdint>

namespace boards::acq {

// Reads back the bitwise complement of the last value written.
inline constexpr uint32_t kLinkCheck = 0x4;

// The board address space DMA reaches: the frame ring, and the region served by hooks.
inline constexpr uint64_t kRingBase = 0;
inline constexpr uint64_t kRingSize = 0xF000000;
inline constexpr uint64_t kHookRegionBase = 0x40000000;
inline constexpr uint64_t kHookRegionSize = 0x10000000;

}  // namespace boards::acq
