// The DSP board's memory map as the device layer reaches it: numbered segments, each a DSP base
// address and a size (largest valid offset + 1), and the registers used to load and start
// firmware.
#pragma once

#include <cstdint>

namespace torvane {

struct DspSegment {
  uint32_t base;
  uint32_t size;
};

// Segment numbers.
constexpr uint32_t kDspSegPcieRegisters = 0;  // the board's PCI Express registers, BAR 0
constexpr uint32_t kDspSegPowerSleep = 1;     // power and sleep controller
constexpr uint32_t kDspSegBootConfig = 3;     // boot configuration registers
constexpr uint32_t kDspSegCore0L2 = 4;        // core 0 local memory
constexpr uint32_t kDspSegCore1L2 = 5;        // core 1 local memory
constexpr uint32_t kDspSegShared = 6;         // shared on-chip memory
constexpr uint32_t kDspSegExternal = 7;       // external memory

constexpr DspSegment kDspSegments[] = {
    {0x21800000, 0x8000},   {0x02350000, 0x1000},   {0x02700000, 0},        {0x02620000, 0x800},
    {0x10800000, 0x100000}, {0x11800000, 0x100000}, {0x0C000000, 0x100000}, {0x80000000, 0x80000000},
};
constexpr uint32_t kDspSegmentCount = sizeof(kDspSegments) / sizeof(kDspSegments[0]);

// Local memory of the core that runs the code: the same 1 MiB as seen from inside a core.
constexpr uint32_t kDspLocalL2Base = 0x00800000;

// BAR 0 registers.
constexpr uint32_t kDspBar0 = 0;
constexpr uint32_t kDspBar1Window = 1;          // the 32 MiB memory window
constexpr uint32_t kDspRegControl = 0x3C;       // bit 16 set before power or boot operations
constexpr uint32_t kDspRegStartSignal = 0x54;   // 0 written to start the firmware
constexpr uint32_t kDspRegWindowBase = 0x31C;   // DSP address of the memory window
constexpr uint32_t kDspWindowSize = 0x2000000;  // 32 MiB
constexpr uint32_t kDspWindowPiece = 256;       // bytes per register call through the window

// Where running firmware keeps its version record (segment 6).
constexpr uint32_t kDspVersionOffset = 0xFFF00;
constexpr uint32_t kDspVersionSize = 132;
constexpr uint32_t kDspVersionTextOffset = 100;  // text holding "Copyright" while firmware runs
// Last word of a core's local memory: the entry address the boot code jumps to.
constexpr uint32_t kDspEntryWordOffset = 0xFFFFC;

}  // namespace torvane
