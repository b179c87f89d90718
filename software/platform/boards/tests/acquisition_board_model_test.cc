// The simulated acquisition board's frame ring and EEPROM, driven as the board's users drive
// them through BAR 2.
#include "platform/boards/acquisition_board_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/boards/acq/fifo_regs.h"
#include "platform/boards/acq/link_regs.h"

namespace boards {
namespace {

using namespace acq;

std::vector<uint8_t> Frames(size_t count, uint8_t seed) {
  std::vector<uint8_t> out(count * 40);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(seed + i * 3);
  return out;
}

TEST(AcquisitionBoardModelTest, TheFrameRingWrapsCountsAndOverflows) {
  AcquisitionBoardModel board;
  board.WriteRegister(2, kFifoStatus, 4, static_cast<uint32_t>(kRingSize));
  // Three frames written across the end of the ring.
  board.SetRingPositionForTesting(kRingSize - 40);
  auto frames = Frames(3, 1);
  board.PushFrames(frames.data(), frames.size());
  EXPECT_EQ(board.ReadRegister(2, kFifoWaiting, 4), 120u);
  std::vector<uint8_t> tail(40), head(80);
  board.ReadMemory(kRingSize - 40, tail.data(), tail.size());
  board.ReadMemory(0, head.data(), head.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), frames.begin()));
  EXPECT_TRUE(std::equal(head.begin(), head.end(), frames.begin() + 40));
  board.WriteRegister(2, kFifoTaken, 4, 80);
  EXPECT_EQ(board.ReadRegister(2, kFifoWaiting, 4), 40u);
  EXPECT_EQ(board.ReadRegister(2, kFifoOverflow, 4), 0u);
  // More than the ring holds: nothing taken, overflow reported until the ring is emptied.
  // (refused before a byte is read, so the short buffer is never overrun)
  board.PushFrames(frames.data(), kRingSize);
  EXPECT_EQ(board.ReadRegister(2, kFifoWaiting, 4), 40u);
  EXPECT_EQ(board.ReadRegister(2, kFifoOverflow, 4), 1u);
  board.WriteRegister(2, kFifoStatus, 4, static_cast<uint32_t>(kRingSize));
  EXPECT_EQ(board.ReadRegister(2, kFifoWaiting, 4), 0u);
  EXPECT_EQ(board.ReadRegister(2, kFifoOverflow, 4), 0u);
}

TEST(AcquisitionBoardModelTest, TheEepromAnswersRandomReads) {
  AcquisitionBoardModel board;
  const uint8_t info[] = {0x11, 0x22, 0x33};
  board.SetEeprom(128, info, sizeof(info));
  for (uint32_t i = 0; i < 3; ++i) {
    board.WriteRegister(2, kI2cData, 4, kI2cSlaveWrite);
    board.WriteRegister(2, kI2cCommand, 4, kI2cStartWrite);
    board.WriteRegister(2, kI2cData, 4, 128 + i);
    board.WriteRegister(2, kI2cCommand, 4, kI2cWrite);
    board.WriteRegister(2, kI2cData, 4, kI2cSlaveRead);
    board.WriteRegister(2, kI2cCommand, 4, kI2cStartWrite);
    board.WriteRegister(2, kI2cCommand, 4, kI2cStopReadNack);
    EXPECT_EQ(board.ReadRegister(2, kI2cCommand, 4), 0u);
    EXPECT_EQ(board.ReadRegister(2, kI2cData, 4), info[i]);
  }
  EXPECT_EQ(board.ReadRegister(2, kReady, 1) & 1, 1u);
  EXPECT_EQ(board.ReadRegister(2, kFpgaVersion, 4), AcquisitionBoardModel::Options{}.fpga_version);
}

TEST(AcquisitionBoardModelTest, TheGeneratorFillsTheRingWhileAcquisitionRuns) {
  int64_t now = 1000;
  AcquisitionBoardModel::Options options;
  options.frame_rate = 1000;
  options.clock = [&now] { return now; };
  AcquisitionBoardModel board(options);
  now += 100000;  // 10 ms before the start: nothing
  EXPECT_EQ(board.ReadRegister(2, kFifoWaiting, 4), 0u);
  board.WriteRegister(2, kAcquisitionControl, 4, kAcquisitionStartBit);
  now += 100000;
  EXPECT_EQ(board.ReadRegister(2, kFifoWaiting, 4), 10 * kFrameBytes);
  std::vector<uint8_t> frames(10 * kFrameBytes);
  board.ReadMemory(0, frames.data(), frames.size());
  for (uint32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(frames[i * kFrameBytes + 8], i % 8) << i;  // channels in turn
    // Stamped in 10 ns units: the clock's 20.1 ms.
    uint64_t stamp = 0;
    memcpy(&stamp, frames.data() + i * kFrameBytes, sizeof(stamp));
    EXPECT_EQ(uint64_t{201000} * 10, stamp) << i;
  }
  board.WriteRegister(2, kAcquisitionControl, 4, 0);
  now += 100000;
  EXPECT_EQ(board.ReadRegister(2, kFifoWaiting, 4), 10 * kFrameBytes);
}

}  // namespace
}  // namespace boards
