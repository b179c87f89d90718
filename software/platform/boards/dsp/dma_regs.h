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
// in kUnit-byte units, u8 done (bit 0; bits 1-7 the command's tag), u8 direction (1: to the DSP)}.
inline constexpr uint32_t kMailbox0 = 0x70;
inline constexpr uint32_t kMailboxStride = 8;
inline constexpr uint32_t kMailboxAddress = 0;
inline constexpr uint32_t kMailboxLength = 4;
inline constexpr uint32_t kMailboxDone = 6;
inline constexpr uint32_t kMailboxDirection = 7;
inline constexpr uint32_t kUnit = 512;
inline constexpr uint8_t kDoneBit = 0x1;
// Bits 1-7 of the done byte: the tag the driver gives a command when it starts the channel; the
// DSP sets the done bit of that command together with its tag, so a late completion of an
// aborted command is told apart from the completion of the channel's next one. Firmware that
// writes the done byte whole (tag 0) still completes every command.
inline constexpr uint8_t kDoneTagShift = 1;
inline constexpr uint8_t kDoneTagMask = 0xFE;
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
