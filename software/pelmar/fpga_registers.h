// The acquisition board's BAR 2 registers as this library uses them: offsets and bits, one
// group per register. Other blocks' registers stay with the part that drives them
// (waveform controllers, front end, EEPROM reader).
#pragma once

#include <cstdint>

// BARs of the acquisition board.
constexpr uint32_t kBarRegisters = 2;
constexpr uint32_t kBarSamplePorts = 3;

constexpr uint32_t kRegFpgaVersion = 0x80;

// Acquisition control, 8 bytes: {kAcquisitionStart, kAcquisitionStartMode} starts, {0, 0} stops.
constexpr uint32_t kRegAcquisitionControl = 0x700;
constexpr uint32_t kAcquisitionStart = 0x80000000;
constexpr uint32_t kAcquisitionStartMode = 5;

// Device ready, 8-bit.
constexpr uint32_t kRegDeviceReady = 0x73C;
constexpr uint8_t kDeviceReadyBit = 0x01;

// CAN channel disable: bit n set turns channel n off.
constexpr uint32_t kRegChannelDisable = 0x420;
constexpr uint32_t kChannelDisableMask = 0xFF;

// Termination resistors off: bit n for channels 0-3, bit n + 4 for channels 4-7 (bits 8-11).
constexpr uint32_t kRegTermResistorsOff = 0xE00;
constexpr uint32_t kTermResistorsMask = 0x0F0F;
constexpr uint32_t TermResistorBits(uint32_t channels) { return (channels & 0x0F) | ((channels & 0xF0) << 4); }

// Waveform input enable, 8-bit, four-input variant: bits 2w and 2w + 1 for record w (the
// second only with both inputs of the record in use).
constexpr uint32_t kRegInputEnable = 0x728;
constexpr uint8_t InputEnableOneBit(unsigned record) { return static_cast<uint8_t>(1u << (2 * record)); }
constexpr uint8_t InputEnableBothBits(unsigned record) { return static_cast<uint8_t>(3u << (2 * record)); }

// Waveform input mode, 8-bit or 32-bit; four bits per input pair p (records 2p and 2p + 1):
// the low two for a pair joined into one record, the high two for the pair's second record on
// its own inputs.
constexpr uint32_t kRegInputMode = 0x1000;
constexpr uint8_t InputModeJoinedBits(unsigned pair) { return static_cast<uint8_t>(0x03u << (4 * pair)); }
constexpr uint8_t InputModeSecondBits(unsigned pair) { return static_cast<uint8_t>(0x0Cu << (4 * pair)); }

// Frame FIFO status, 12-byte read (see FrameFifo::Status); the ring size is written here at reset.
constexpr uint32_t kRegFrameStatus = 0x100;
// Frame FIFO taken: the bytes just read out of the ring.
constexpr uint32_t kRegFrameTaken = 0x10C;

// Bit timing of the selected channels: the bus timing word in bits 0-15, kBitTimingLoad to
// take it.
constexpr uint32_t kRegBitTiming = 0x400;
constexpr uint32_t kBitTimingLoad = 0x10000;
// Bit timing status: kBitTimingBusy while the word is being taken.
constexpr uint32_t kRegBitTimingStatus = 0x414;
constexpr uint32_t kBitTimingBusy = 1u << 30;
// Channel select for kRegBitTiming: bit n clear selects channel n.
constexpr uint32_t kRegChannelSelect = 0x41C;

// Measured bit period of channel n at kRegBitPeriod + 16 n: kBitPeriodValid once measured,
// the period in ticks of the kBitPeriodClockHz clock in the kBitPeriodMask bits.
constexpr uint32_t kRegBitPeriod = 0xF00;
constexpr uint32_t kBitPeriodValid = 0x80000000;
constexpr uint32_t kBitPeriodMask = 0xFFFFFF;
constexpr uint32_t kBitPeriodClockHz = 100000000;
