// The acquisition board's PCI BARs as the device layer reaches them.
#pragma once

#include <cstdint>

namespace torvane {
namespace device {

// BAR 2: the register blocks (byte offsets from the BAR's start).
constexpr uint32_t kRegisterBar = 2;
// BAR 3: the sample ports; a read of a port's fixed address gives its next samples.
constexpr uint32_t kStreamBar = 3;
// The oscilloscope's sample port in BAR 3.
constexpr uint32_t kStreamPortAddress = 0x200;

}  // namespace device
}  // namespace torvane
