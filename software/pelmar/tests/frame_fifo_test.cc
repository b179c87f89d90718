/*
 * Tests FrameFifo's ring reads against a fake DAQ board. The board's status register at 0x100
 * reports waiting bytes and an overflow flag, its acknowledgement write at 0x10C takes bytes off
 * that count, and its DMA writes each frame's ring number into the frame's first word. The cases
 * trace wrap-around splits, the largest transfer size, caps on the count, failed transfers,
 * overrun reporting, the bit-rate period counter and the busy wait of bit-timing writes. Each test
 * gets a fresh FrameFifo through the fixture's reset.
 */
#include "pelmar/frame_fifo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pelmar/board_ports.h"
#include "pelmar/tests/fake_board.h"
#include "platform/base/logging.h"

namespace {

constexpr uint32_t kRing = FrameFifo::kRingBytes;
constexpr uint32_t kFrame = FrameFifo::kFrameBytes;

// A ring whose frame at byte offset p carries the number p / 40 in its first word; the status
// reports `waiting` bytes, less whatever the host acknowledged at 0x10C.
class FrameFifoTest : public fake::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    daq_.on_read = [this](const RegisterAccess& a, uint32_t size, void* data) {
      // Only a 12-byte read of 0x100 is answered: its words are 0, the waiting byte count, then
      // the overflow flag.
      if (a.Id != kBarRegisters || a.Addr != 0x100 || size != 12) return false;
      uint32_t status[3] = {0, NextWaiting(), overflow};
      std::memcpy(data, status, 12);
      return true;
    };
    daq_.on_write = [this](const RegisterAccess& a, uint32_t, const void* data) {
      // Acknowledged bytes come off waiting, so a later ReadFrames sees only what earlier ones did
      // not take.
      if (a.Addr == 0x10C) waiting -= *static_cast<const uint32_t*>(data);
    };
    daq_.on_dma_read = [this](const DmaRequest& r, uint32_t size, void* buffer) {
      // A transfer starting at fail_dma_at_addr returns kTvTimeout without filling the buffer; -1
      // matches no address.
      if (fail_dma_at_addr == static_cast<int64_t>(r.Addr)) return static_cast<uint32_t>(kTvTimeout);
      for (uint32_t off = 0; off < size; off += kFrame) {
        // The frame number is the ring byte offset divided by kFrame, so the buffer shows which
        // ring frames arrived and in what order.
        uint32_t number = (r.Addr + off) / kFrame;
        std::memcpy(static_cast<uint8_t*>(buffer) + off, &number, 4);
      }
      return static_cast<uint32_t>(kTvSuccess);
    };
  }

  uint32_t NextWaiting() {
    // Values in second_status are handed out once each, in order, before the steady `waiting`
    // value.
    if (!second_status.empty()) {
      uint32_t v = second_status.front();
      second_status.erase(second_status.begin());
      return v;
    }
    return waiting;
  }

  static uint32_t Number(const std::vector<uint8_t>& buffer, size_t i) {
    uint32_t n;
    std::memcpy(&n, buffer.data() + i * kFrame, 4);
    return n;
  }

  FrameFifo* fifo() { return GetFrameFifo(); }

  uint32_t waiting = 0;
  uint32_t overflow = 0;
  std::vector<uint32_t> second_status;  // status values to report before `waiting`
  int64_t fail_dma_at_addr = -1;
};

TEST_F(FrameFifoTest, ResetEmptiesTheRingAndStartsAcquisition) {
  fifo()->SetReadPositionForTesting(400);
  fifo()->Reset();
  EXPECT_EQ(fifo()->read_position(), 0u);
  // Reset writes kRing once to 0x100, then writes to 0x700 with 0x80000000 and 5 in its first two
  // words; nothing else is written.
  EXPECT_EQ(daq_.WritesTo(0x100), std::vector<uint32_t>{kRing});
  std::vector<fake::Access> writes = daq_.Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].addr, 0x700u);
  EXPECT_EQ(writes[1].Word(0), 0x80000000u);
  EXPECT_EQ(writes[1].Word(1), 5u);
}

TEST_F(FrameFifoTest, ReadThatWrapsSplitsIntoTwoTransfers) {
  // Ten frames before the ring end: the 30-frame read takes 10 up to the end, then 20 from offset
  // 0, and acknowledges all 30 in one write.
  fifo()->SetReadPositionForTesting(kRing - 10 * kFrame);
  waiting = 30 * kFrame;
  std::vector<uint8_t> buffer(30 * kFrame);
  ASSERT_EQ(fifo()->ReadFrames(30, buffer.data()), 30u);
  std::vector<fake::Dma> dmas = daq_.Dmas();
  ASSERT_EQ(dmas.size(), 2u);
  EXPECT_EQ(dmas[0].addr, kRing - 10 * kFrame);
  EXPECT_EQ(dmas[0].size, 10 * kFrame);
  // Each transfer is expected to carry a timeout of 1000.
  EXPECT_EQ(dmas[0].timeout, 1000u);
  EXPECT_EQ(dmas[1].addr, 0u);
  EXPECT_EQ(dmas[1].size, 20 * kFrame);
  EXPECT_EQ(fifo()->read_position(), 20 * kFrame);
  EXPECT_EQ(daq_.WritesTo(0x10C), std::vector<uint32_t>{30 * kFrame});
  // Ring order in the caller's buffer.
  EXPECT_EQ(Number(buffer, 0), FrameFifo::kRingFrames - 10);
  EXPECT_EQ(Number(buffer, 9), FrameFifo::kRingFrames - 1);
  EXPECT_EQ(Number(buffer, 10), 0u);
  EXPECT_EQ(Number(buffer, 29), 19u);
}

TEST_F(FrameFifoTest, ReadEndingExactlyAtTheRingEndNeedsNoSplit) {
  // 10 frames reach exactly kRing, so one transfer is enough and the position wraps to 0.
  fifo()->SetReadPositionForTesting(kRing - 10 * kFrame);
  waiting = 10 * kFrame;
  std::vector<uint8_t> buffer(10 * kFrame);
  ASSERT_EQ(fifo()->ReadFrames(10, buffer.data()), 10u);
  EXPECT_EQ(daq_.Dmas().size(), 1u);
  EXPECT_EQ(fifo()->read_position(), 0u);
}

TEST_F(FrameFifoTest, LargeReadsGoInChunksOfTheLargestTransfer) {
  waiting = 30000 * kFrame;
  std::vector<uint8_t> buffer(30000 * kFrame);
  ASSERT_EQ(fifo()->ReadFrames(30000, buffer.data()), 30000u);
  std::vector<fake::Dma> dmas = daq_.Dmas();
  ASSERT_EQ(dmas.size(), 2u);
  // 0xFFFF0 bytes is exactly 26214 frames of 40 bytes, so 30000 frames split into 26214 and 3786,
  // and each chunk is acknowledged on its own.
  EXPECT_EQ(dmas[0].size, 0xFFFF0u);
  EXPECT_EQ(dmas[1].addr, 0xFFFF0u);
  EXPECT_EQ(dmas[1].size, (30000 - 26214) * kFrame);
  EXPECT_EQ(daq_.WritesTo(0x10C), (std::vector<uint32_t>{0xFFFF0u, (30000 - 26214) * kFrame}));
  EXPECT_EQ(Number(buffer, 29999), 29999u);
}

TEST_F(FrameFifoTest, NeverMoreThanAskedOrWaiting) {
  // ReadFrames must ask for the status again after the first 5 frames and take only the 5 still
  // missing, although 1000 are reported; the 0xEE byte after ten frames must stay untouched.
  std::vector<uint8_t> buffer(10 * kFrame + 8, 0xEE);
  // Fewer waiting than asked; the second status read reports far more than the buffer holds.
  second_status = {5 * kFrame, 1000 * kFrame};
  waiting = 1000 * kFrame;
  ASSERT_EQ(fifo()->ReadFrames(10, buffer.data()), 10u);
  EXPECT_EQ(buffer[10 * kFrame], 0xEE);  // nothing beyond the buffer
  // Only the waiting frames.
  daq_.ClearLog();
  // These 3 frames are acknowledged, which brings waiting to 0, so the next calls find nothing.
  waiting = 3 * kFrame;
  EXPECT_EQ(fifo()->ReadFrames(10, buffer.data()), 3u);
  // Nothing to read: no transfer, no acknowledgement.
  daq_.ClearLog();
  EXPECT_EQ(fifo()->ReadFrames(10, buffer.data()), 0u);
  EXPECT_EQ(fifo()->ReadFrames(0, buffer.data()), 0u);
  EXPECT_TRUE(daq_.Dmas().empty());
  EXPECT_TRUE(daq_.WritesTo(0x10C).empty());
}

TEST_F(FrameFifoTest, FailedTransferIsNeitherCountedNorAcknowledged) {
  fifo()->SetReadPositionForTesting(kRing - 10 * kFrame);
  waiting = 30 * kFrame;
  // The 10 frames up to the ring end move and are acknowledged; the transfer from offset 0 fails,
  // so 10 is returned and the position stops at 0.
  fail_dma_at_addr = 0;  // the part after the wrap fails
  std::vector<uint8_t> buffer(30 * kFrame);
  EXPECT_EQ(fifo()->ReadFrames(30, buffer.data()), 10u);
  EXPECT_EQ(fifo()->read_position(), 0u);
  EXPECT_EQ(daq_.WritesTo(0x10C), std::vector<uint32_t>{10 * kFrame});
  // The next read picks up where the failed one stopped.
  fail_dma_at_addr = -1;
  daq_.ClearLog();
  // waiting is 20 frames now that 10 have been acknowledged; they come from offset 0 and leave the
  // position at 20 * kFrame.
  EXPECT_EQ(fifo()->ReadFrames(20, buffer.data()), 20u);
  EXPECT_EQ(Number(buffer, 0), 0u);
  // A failure before anything moved acknowledges nothing.
  fail_dma_at_addr = 20 * kFrame;
  daq_.ClearLog();
  waiting = 5 * kFrame;
  // The only transfer fails, so nothing is counted, acknowledged or moved.
  EXPECT_EQ(fifo()->ReadFrames(5, buffer.data()), 0u);
  EXPECT_TRUE(daq_.WritesTo(0x10C).empty());
  EXPECT_EQ(fifo()->read_position(), 20 * kFrame);
}

TEST_F(FrameFifoTest, OverrunIsReportedAndTheFramesStillRead) {
  logging::ScopedLogCapture log;
  waiting = 4 * kFrame;
  overflow = 1;
  std::vector<uint8_t> buffer(4 * kFrame);
  EXPECT_EQ(fifo()->FramesWaiting(), 4u);
  // A set overflow flag is logged when the count is read, and the frames are still read
  // afterwards.
  EXPECT_TRUE(log.Contains("报文溢出！！！"));
  EXPECT_EQ(fifo()->ReadFrames(4, buffer.data()), 4u);
  // A count beyond the ring is not believed.
  overflow = 0;
  waiting = 0xFFFFFFF0u;
  // A byte count beyond the ring is capped at kRingFrames.
  EXPECT_EQ(fifo()->FramesWaiting(), FrameFifo::kRingFrames);
}

// Bit 31 marks a valid measurement, and the rate is 100000000 divided by the period, so a period
// of 1000 gives 100000 and 200 gives 500000.
TEST_F(FrameFifoTest, BitRateFromThePeriodCounter) {
  struct Case {
    uint32_t reg;
    bool ok;
    unsigned rate;
  } cases[] = {
      {0x80000000u | 1000, true, 100000},
      {0x80000000u | 200, true, 500000},
      {1000, false, 0},         // no valid measurement
      {0x80000000u, false, 0},  // period 0
      {0xFF000001u, true, 100000000},
  };
  // Bits 24 to 30 are not part of the period: 0xFF000001 reads as period 1, rate 100000000.
  for (const Case& c : cases) {
    // Channel 3's period counter is at 0xF00 + 16 * 3.
    daq_.SetReg(0xF00 + 16 * 3, c.reg);
    unsigned rate = 0;
    EXPECT_EQ(fifo()->GetBitRate(3, &rate), c.ok) << std::hex << c.reg;
    if (c.ok) {
      EXPECT_EQ(rate, c.rate);
    }
  }
  unsigned rate = 0;
  // Channel 8 is refused.
  EXPECT_FALSE(fifo()->GetBitRate(8, &rate));
}

TEST_F(FrameFifoTest, BitTimingWriteSelectsTheChannelAndWaitsWhileBusy) {
  int busy_reads = 0;
  daq_.on_read = [&](const RegisterAccess& a, uint32_t, void* data) {
    // Bit 30 reads as busy for the first two polls and as clear on the third.
    if (a.Addr != 0x414) return false;
    *static_cast<uint32_t*>(data) = ++busy_reads < 3 ? 1u << 30 : 0;
    return true;
  };
  fifo()->WriteBitTiming(5, 0x1449);
  // Only bit 5 is clear in the channel-select word; the timing word goes out with bit 16 added, so
  // 0x1449 becomes 0x11449.
  EXPECT_EQ(daq_.WritesTo(0x41C), std::vector<uint32_t>{~(1u << 5)});
  EXPECT_EQ(daq_.WritesTo(0x400), std::vector<uint32_t>{0x11449u});
  EXPECT_EQ(busy_reads, 3);
}

}  // namespace
