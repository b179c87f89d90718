// Acquisition board, BAR 2: the frame FIFO, the I2C master of the serial EEPROM, the FPGA
// version and the ready bit.
#pragma once

#include <cstdint>

namespace boards::acq {

// Frame FIFO: status {unused, bytes waiting, overflow} at 0x100 (the ring size written there
// empties the ring); the bytes taken out of the ring are written to 0x10C.
inline constexpr uint32_t kFifoStatus = 0x100;
inline constexpr uint32_t kFifoWaiting = 0x104;
inline constexpr uint32_t kFifoOverflow = 0x108;
inline constexpr uint32_t kFifoTaken = 0x10C;

inline constexpr uint32_t kFpgaVersion = 0x80;
inline constexpr uint32_t kReady = 0x73C;  // 8-bit, bit 0
// Acquisition control: bit 31 of its first word runs the acquisition.
inline constexpr uint32_t kAcquisitionControl = 0x700;
inline constexpr uint32_t kAcquisitionStartBit = 0x80000000;
inline constexpr uint32_t kFrameBytes = 40;

// I2C master: prescale 0x40/0x44, control 0x48, data 0x4C (transmit/receive), command/status
// 0x50.
inline constexpr uint32_t kI2cData = 0x4C;
inline constexpr uint32_t kI2cCommand = 0x50;
inline constexpr uint32_t kI2cStartWrite = 0x90;
inline constexpr uint32_t kI2cWrite = 0x10;
inline constexpr uint32_t kI2cStopReadNack = 0x68;
inline constexpr uint32_t kI2cSlaveWrite = 0x80;
inline constexpr uint32_t kI2cSlaveRead = 0x81;
inline constexpr uint32_t kEepromSize = 256;

}  // namespace boards::acq
