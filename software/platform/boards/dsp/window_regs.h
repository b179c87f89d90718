// DSP board: the inbound window registers of BAR 0 and where BAR 1 sits in configuration space.
#pragma once

#include <cstdint>

namespace boards::dsp {

inline constexpr uint32_t kInboundWindow0 = 0x310;  // 1
inline constexpr uint32_t kInboundWindow1 = 0x314;  // the BAR 1 value of configuration space
inline constexpr uint32_t kInboundWindow2 = 0x318;  // 0
inline constexpr uint32_t kConfigBar1 = 0x14;

}  // namespace boards::dsp
