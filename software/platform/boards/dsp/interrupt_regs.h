// DSP board, BAR 0: interrupt status, acknowledge and the line-mode enable registers.
#pragma once

#include <cstdint>

namespace boards::dsp {

inline constexpr uint32_t kIrqClear = 0x68;   // write 1: acknowledge
inline constexpr uint32_t kIrqStatus = 0x6C;  // EP_IRQ_STATUS
inline constexpr uint32_t kIrqStatusRaised = 0x1;
// What a read of EP_IRQ_STATUS returns when no board answers (it has left the bus).
inline constexpr uint32_t kBoardGoneStatus = 0xFFFFFFFF;
inline constexpr uint32_t kLineEnable = 0x188;   // write 1 (line mode)
inline constexpr uint32_t kLineDisable = 0x18C;  // write 1 (line mode)

}  // namespace boards::dsp
