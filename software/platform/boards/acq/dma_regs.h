// Acquisition board, BAR 0: the scatter/gather DMA dispatcher, its descriptor port and the
// address translation table through which the board reaches host pages.
#pragma once

#include <cstdint>

namespace boards::acq {

// Translation table: 64 entries {low, high} of a host page address; entry i maps the bus
// window kWindowBase + i * kPageSize.
inline constexpr uint32_t kAddressTable = 0x1000;
inline constexpr uint32_t kAddressTableEntries = 64;
inline constexpr uint32_t kAddressTableEntrySize = 8;
inline constexpr uint32_t kWindowBase = 0x80000000;
inline constexpr uint32_t kPageSize = 0x1000;

// Dispatcher: status at +0, control at +4.
inline constexpr uint32_t kDispatcher = 0x8000;
inline constexpr uint32_t kDispatcherStatus = kDispatcher + 0x0;
inline constexpr uint32_t kDispatcherControl = kDispatcher + 0x4;

inline constexpr uint32_t kStatusBusy = 1u << 0;
inline constexpr uint32_t kStatusDescEmpty = 1u << 1;
inline constexpr uint32_t kStatusDescFull = 1u << 2;
inline constexpr uint32_t kStatusRespEmpty = 1u << 3;
inline constexpr uint32_t kStatusRespFull = 1u << 4;
inline constexpr uint32_t kStatusStopped = 1u << 5;
inline constexpr uint32_t kStatusResetting = 1u << 6;
inline constexpr uint32_t kStatusStopOnErr = 1u << 7;
inline constexpr uint32_t kStatusStopOnTerm = 1u << 8;
inline constexpr uint32_t kStatusIrq = 1u << 9;
// Written to the status: all ones clears it (reset), kStatusIrq acknowledges the interrupt.
inline constexpr uint32_t kStatusClearAll = 0xFFFFFFFF;

inline constexpr uint32_t kControlStartChunk = 0x10;
inline constexpr uint32_t kControlReset = 0x23;

// Descriptor port: source, destination, length, control; the control word stages it.
inline constexpr uint32_t kDescriptorPort = 0x8100;
inline constexpr uint32_t kDescriptorSource = kDescriptorPort + 0x0;
inline constexpr uint32_t kDescriptorDestination = kDescriptorPort + 0x4;
inline constexpr uint32_t kDescriptorLength = kDescriptorPort + 0x8;
inline constexpr uint32_t kDescriptorControl = kDescriptorPort + 0xC;

inline constexpr uint32_t kDescriptorGo = 0x81000000;      // more follow in this chunk
inline constexpr uint32_t kDescriptorGoLast = 0x80004000;  // closes the chunk, interrupt at its end
inline constexpr uint32_t kDescriptorLastBit = 0x00004000;

}  // namespace boards::acq
