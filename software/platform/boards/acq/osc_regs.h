// Acquisition board: the analogue front end's four inputs (BAR 2) and the four oscilloscope
// channels that capture them (acquisition blocks in BAR 2, sample ports in BAR 3).
#pragma once

#include <cstdint>

namespace boards::acq {

inline constexpr int kFrontEndInputs = 4;

// Registers of one input: gain DAC and offset DAC (16-bit codes), range and offset code
// (bits 0-7 scale code, bits 8-23 offset code, bits 24-31 kept) and the control register the
// input shares with the other input of its pair.
struct FrontEndInputRegisters {
  uint32_t gain_dac;
  uint32_t offset_dac;
  uint32_t range;
  uint32_t control;
};
inline constexpr FrontEndInputRegisters kFrontEndInput[kFrontEndInputs] = {
    {0xC08, 0xC0C, 0x708, 0xD00},
    {0xC10, 0xC14, 0x70C, 0xD00},
    {0xC88, 0xC8C, 0x710, 0xD80},
    {0xC90, 0xC94, 0x714, 0xD80},
};
// Control register of an input pair: AC coupling and the attenuator of the even or odd input.
inline constexpr uint32_t CouplingAcBit(unsigned input) { return (input & 1) != 0 ? 0x2 : 0x1; }
inline constexpr uint32_t AttenuatorBit(unsigned input) { return (input & 1) != 0 ? 0x8 : 0x4; }

// Oscilloscope channel n captures input n. Its 48-byte acquisition block lies at
// kOscBlock + n x kOscStride, the arm register kOscArm bytes into the block's slot.
inline constexpr int kOscChannels = 4;
inline constexpr uint32_t kOscBlock = 0x900;
inline constexpr uint32_t kOscStride = 0x40;
inline constexpr uint32_t kOscBlockBytes = 48;
inline constexpr uint32_t kOscPreTrigger = 0x0;   // samples before the trigger
inline constexpr uint32_t kOscPostTrigger = 0x4;  // samples after it
inline constexpr uint32_t kOscDivider = 0xC;      // sample rate kSampleClockHz / (divider + 1)
inline constexpr uint32_t kOscStatus = 0x10;      // read: kOscReady once a capture is ready
inline constexpr uint32_t kOscReady = 0x1;
inline constexpr uint32_t kOscArm = 0x30;  // kOscArmBit written: a new capture
inline constexpr uint32_t kOscArmBit = 0x1;
inline constexpr uint32_t kSampleClockHz = 100000000;

constexpr uint32_t OscBlock(int channel) { return kOscBlock + kOscStride * static_cast<uint32_t>(channel); }
constexpr uint32_t OscArm(int channel) { return OscBlock(channel) + kOscArm; }

// BAR 3: each read of channel n's port at kSamplePort + n x kSamplePortStride delivers its next
// samples, one 8-bit ADC code per byte, the earliest in the lowest byte.
inline constexpr uint32_t kSamplePort = 0x200;
inline constexpr uint32_t kSamplePortStride = 0x40;
constexpr uint32_t SamplePort(int channel) { return kSamplePort + kSamplePortStride * static_cast<uint32_t>(channel); }

}  // namespace boards::acq
