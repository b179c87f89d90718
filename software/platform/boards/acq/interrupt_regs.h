// Acquisition board, BAR 0: the interrupt flags and enable registers.
#pragma once

#include <cstdint>

namespace boards::acq {

inline constexpr uint32_t kIrqFlags = 0x40;
inline constexpr uint32_t kIrqEnable = 0x50;

// Flags: a non-zero low half-word is a pending interrupt; 0x10000 and above a hardware error.
inline constexpr uint32_t kIrqFlagDma = 0x1;
inline constexpr uint32_t kIrqFlagPendingMask = 0xFFFF;
inline constexpr uint32_t kIrqFlagHardwareError = 0x10000;

inline constexpr uint32_t kIrqEnableAll = 0xFFFF;
inline constexpr uint32_t kIrqEnableNone = 0;

}  // namespace boards::acq
