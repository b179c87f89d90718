// DSP board, BAR 0: the doorbell and the two channel mailboxes.
#pragma once

#include <cstdint>

namespace boards::dsp {

inline constexpr uint32_t kChannels = 2;

// Written with a channel number to start it; kAbortFirst then kAbortSecond abort.
inline constexpr uint32_t kDoorbell = 0x54;
inline constexpr uint32_t kAbortFirst = 8;
inline constexpr uint32_t kAbortSecond = 9;

// Mailbox of channel c at kMailbox0 + c * kMailboxStride: {u32 physical address, u16 length
// in kUnit-byte units, u8 done (bit 0), u8 direction (1: to the DSP)}.
inline constexpr uint32_t kMailbox0 = 0x70;
inline constexpr uint32_t kMailboxStride = 8;
inline constexpr uint32_t kMailboxAddress = 0;
inline constexpr uint32_t kMailboxLength = 4;
inline constexpr uint32_t kMailboxDone = 6;
inline constexpr uint32_t kMailboxDirection = 7;
inline constexpr uint32_t kUnit = 512;
inline constexpr uint8_t kDoneBit = 0x1;
inline constexpr uint8_t kToDsp = 1;
inline constexpr uint8_t kFromDsp = 0;

#pragma pack(push, 1)
struct Mailbox {
  uint32_t Address;
  uint16_t Length;
  uint8_t Done;
  uint8_t Direction;
};
#pragma pack(pop)
static_assert(sizeof(Mailbox) == 8);

}  // namespace boards::dsp
